// The test page: it answers the tests' commands through the real bridge and reports what it
// received with the command "test_report".
'use strict';
const log = (text) => {
  const li = document.createElement('li');
  li.textContent = text;
  document.getElementById('log').appendChild(li);
};

const got = [];
window.brelk.listen('test:event', (payload) => {
  got.push(payload);
  if (payload && payload.last) {
    window.brelk.invoke('test_report', { what: 'events', got });
  }
});

// The first state of the link the page hears of: it was sent before the page had loaded.
let heard = false;
window.brelk.listen('brelk:connection', (payload) => {
  if (heard) return;
  heard = true;
  window.brelk.invoke('test_report', { what: 'connection', first: payload });
});

// The link's state as the page last heard it, on screen (green while connected), and the
// daemon's projects and terminals as the page got them.
window.brelk.listen('brelk:connection', (payload) => {
  const state = (payload && payload.state) || 'unknown';
  const box = document.getElementById('link');
  box.textContent = 'link: ' + state;
  box.className = state;
});
window.brelk.listen('brelk:projects', (payload) => {
  const names = ((payload && payload.projects) || []).map((p) => p.name);
  log('projects: ' + (names.length ? names.join(', ') : 'none'));
});
window.brelk.listen('brelk:terminal', (payload) => {
  log('terminal ' + (payload && payload.id) + ' in ' + (payload && payload.folder));
});

// Channel bursts: the tests ask "test_burst" for `count` chunks on channel 7; the page checks
// that every chunk came whole and in order and reports the outcome.
let chunks = 0;
let bytes = 0;
let inOrder = true;
window.brelk.listen('test:burst-done', (payload) => {
  window.brelk.invoke('test_report', { what: 'burst', chunks, bytes, inOrder, expected: payload });
});
window.brelk.channel(7, (data) => {
  if (data === null) return;  // the channel's end
  // Each chunk starts with its number as 4 big-endian bytes, then filler.
  const n = (data[0] << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
  if (n !== chunks) inOrder = false;
  chunks += 1;
  bytes += data.length;
});

// A terminal's stream: the tests attach a terminal on channel 9; the page reports each message
// it receives as hexadecimal, in order (null for the channel's end).
const hex = (data) => Array.from(data, (b) => b.toString(16).padStart(2, '0')).join('');
let streamed = 0;
window.brelk.channel(9, (data) => {
  window.brelk.invoke('test_report', { what: 'stream', n: streamed++, hex: data === null ? null : hex(data) });
});

async function start() {
  const results = {};
  results.echo = await window.brelk.invoke('test_echo', { word: 'hello' });
  try {
    await window.brelk.invoke('test_fail', {});
    results.fail = 'answered';
  } catch (e) {
    results.fail = e;
  }
  try {
    await window.brelk.invoke('test_throw', {});
    results.thrown = 'answered';
  } catch (e) {
    results.thrown = e;
  }
  try {
    await window.brelk.invoke('no_such_command', {});
  } catch (e) {
    results.unknown = e;
  }
  results.after = await window.brelk.invoke('test_echo', { word: 'after' });
  document.getElementById('status').textContent = 'bridge ready: ' + results.echo.word;
  log(JSON.stringify(results));
  await window.brelk.invoke('test_report', { what: 'start', results });
}
start();
