// What the editor does around a save of a dirty buffer through `file_write`: the stamp it sends,
// and after the outcome the buffer's new state, the message of a failure and whether the file is
// read again.
//
//   stampToSend(read, gone)      the stamp the write carries: the one the buffer was read with, or
//                                null when the buffer knows the file is gone (the write recreates it).
//   saveMessage(failure, name, folder)
//                                the message of a failed save, or null for "conflict" (no message).
//   afterWrite(outcome, buffer)  what to do once `file_write` settled, see `AfterWrite`.
//
// Stamps come from the daemon and are never computed here; `mtime` is compared as text.
import { isObject, isString } from '../read.js';

export interface Stamp {
  mtime: string;
  size: number;
}

// A failed call as the client throws it ({code, reason}); anything else reads as "error".
export interface SaveFailure {
  code: string;
  reason: string;
}

// The reason the daemon gives when a folder stops answering (a network volume, for example).
export const NOT_ANSWERING = 'the folder does not answer';

export function stampToSend(read: Stamp | null, gone: boolean): Stamp | null {
  return gone ? null : read;
}

export function saveMessage(failure: SaveFailure, name: string, folder: string): string | null {
  const cannot = (why: string) => `Brelk cannot save ${name}: ${why}.`;
  switch (failure.code) {
    case 'conflict': return null;
    case 'link': return cannot('the path goes through a link');
    case 'not-allowed':
      return failure.reason === 'another user owns it' ? cannot('another user owns it') : cannot('it is not a regular file');
    case 'not-readable': return cannot('the system or the file mode does not let it write here');
    case 'disk-full': return cannot('the disk is full');
    case 'too-large': return `Brelk saves files up to 5 MB. ${name} is too large to save.`;
    case 'not-found': return cannot('its folder is not there');
    case 'error':
      if (failure.reason === NOT_ANSWERING) {
        return `${folder} does not answer, so Brelk does not know whether the save worked. Read the file again before you save.`;
      }
      return `Brelk cannot save ${name}.`;
    default: return `Brelk cannot save ${name}.`;
  }
}

// Reads what `fileWrite` threw as a `SaveFailure`.
export function asSaveFailure(e: unknown): SaveFailure {
  if (isObject(e) && isString(e.code) && isString(e.reason)) return { code: e.code, reason: e.reason };
  return { code: 'error', reason: e instanceof Error ? e.message : String(e) };
}

// The buffer as the save left it and as it stands now.
export interface SavedBuffer {
  name: string;      // the file's name, as messages show it
  folder: string;    // the folder's shown name
  sent: string;      // the text the write carried
  current: string;   // the buffer's text now (edits made during the save count)
  shown: boolean;    // whether a tab shows the buffer
}

export type WriteOutcome = { stamp: Stamp } | { failure: SaveFailure };

export type AfterWrite =
  // The buffer takes `stamp` as its disk stamp, tells the language server of `sent`, and is clean
  // unless it was edited during the save.
  | { saved: true; stamp: Stamp; clean: boolean }
  // The buffer is dirty again. `show`: the message to show now (shown buffers); `notice`: the
  // message to keep for when the buffer shows again (buffers no tab shows); `reread`: read the file
  // again from disk without a message of its own (the changed-on-disk guard then shows);
  // `notAnswering`: mark the folder as not answering.
  | { saved: false; show: string | null; notice: string | null; reread: boolean; notAnswering: boolean };

export function afterWrite(outcome: WriteOutcome, buffer: SavedBuffer): AfterWrite {
  if ('stamp' in outcome) return { saved: true, stamp: outcome.stamp, clean: buffer.current === buffer.sent };
  const { failure } = outcome;
  const message = saveMessage(failure, buffer.name, buffer.folder);
  if (!buffer.shown) return { saved: false, show: null, notice: message, reread: false, notAnswering: false };
  const conflict = failure.code === 'conflict';
  const notAnswering = failure.code === 'error' && failure.reason === NOT_ANSWERING;
  return { saved: false, show: message, notice: null, reread: conflict || notAnswering, notAnswering };
}
