// The page's side of the command bridge, put into every page of the app before its own
// scripts run. The shell calls this function with the label of the window whose view it is
// injected into (the label as JSON data, from the shell's own configuration). The native side
// calls __brelk_emit(name, payload) for each event and __brelk_batch(items) for channel chunks,
// always with JSON text as the argument; a chunk whose data is null is its channel's end.
((label) => {
  'use strict';
  const bridge = window.webkit.messageHandlers.brelk;
  const listeners = new Map();
  const channels = new Map();

  function answered(answer) {
    if (answer !== null && typeof answer === 'object' && Object.prototype.hasOwnProperty.call(answer, 'err')) {
      throw answer.err;
    }
    return answer === null || answer === undefined ? null : answer.ok;
  }

  function invoke(cmd, args) {
    return bridge.postMessage({ cmd, args: args === undefined ? {} : args }).then(answered);
  }

  // Shows the calling window: the bridge takes it itself, it is no command of the router.
  function showWindow() {
    return bridge.postMessage({ show: true }).then(answered);
  }

  function listen(name, callback) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(callback);
    return () => listeners.get(name).delete(callback);
  }

  // A channel with this id receives each chunk as a Uint8Array with its number, and its end
  // as (null, number).
  function channel(id, onmessage) {
    channels.set(id, { next: 0, onmessage });
    return { id, close: () => channels.delete(id) };
  }

  function decode(text) {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  Object.defineProperty(window, '__brelk_emit', {
    value: (name, payload) => {
      const value = JSON.parse(payload);
      for (const callback of listeners.get(name) || []) {
        try { callback(value); } catch (e) { console.error(e); }
      }
    },
  });

  Object.defineProperty(window, '__brelk_batch', {
    value: (items) => {
      for (const [id, seq, data] of JSON.parse(items)) {
        const ch = channels.get(id);
        if (!ch) continue;
        if (seq !== ch.next) console.error(`channel ${id}: chunk ${seq} came where ${ch.next} was due`);
        ch.next = seq + 1;
        if (data === null) channels.delete(id);
        try { ch.onmessage(data === null ? null : decode(data), seq); } catch (e) { console.error(e); }
      }
    },
  });

  Object.defineProperty(window, 'brelk', { value: Object.freeze({ label, invoke, listen, channel, showWindow }) });
})
