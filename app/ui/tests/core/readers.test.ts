import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as r from '../../src/core/ipc/readers.js';
import { readEmpty, readEntries, readAll, record, required, optional, defaulted, kept, oneOrElse } from '../../src/core/ipc/shape.js';
import { UNREADABLE, isString, type Reader } from '../../src/core/read.js';
import { recorder } from './fake.js';

const BAD = UNREADABLE;
const stamp = { mtime: '1', size: 3 };
const folder = { id: 'F1', role: 'home', path: '/w', shown: '~/w', linked_at: 5, state: { kind: 'reading' } };
const project = { id: 3, made_at: 1, active_at: 2, name: 'w', kind: 'in-place', state: 'active', group: 'idle', folders: [folder] };
const pull = { id: 'p', key: 'k', url: 'u', repo: 'r', number: 1, added_at: 2, source: 'you', state: 'open', other_branch: false };

// [reader, answer, what it reads to (BAD: unreadable)]
const rows: [string, Reader<unknown>, unknown, unknown][] = [
  ['kit: required, optional, defaulted, kept, fallback',
    record({ a: required(isString), b: optional(isString), c: defaulted(isString, 'x'), d: kept(isString), e: optional(oneOrElse(['y'], 'z')) }),
    { a: 'A', d: 1, e: 'q' }, { a: 'A', c: 'x', e: 'z' }],
  ['kit: a missing required field', record({ a: required(isString) }), {}, BAD],
  ['kit: an optional field of the wrong type', record({ b: optional(isString) }), { b: 1 }, BAD],
  ['kit: a defaulted field of the wrong type', record({ c: defaulted(isString, 'x') }), { c: 1 }, BAD],
  ['readEmpty null', readEmpty, null, undefined],
  ['readEmpty {}', readEmpty, {}, undefined],
  ['readEmpty with a key', readEmpty, { a: 1 }, BAD],
  ['filesList defaults', r.readFilesList, { entries: [{ name: 'a', kind: 'weird', marker: 'cargo' }, { name: 'b', kind: 'file', reason: 'x', marker: 'ant' }], total: 2 },
    { entries: [{ name: 'a', kind: 'other', ignored: false, lossy: false, marker: 'cargo' }, { name: 'b', kind: 'file', ignored: false, lossy: false, reason: 'error' }], total: 2, next: null, capped: false }],
  ['filesList bad total', r.readFilesList, { entries: [], total: -1 }, BAD],
  ['filesList bad entry', r.readFilesList, { entries: [{ name: 1, kind: 'file' }], total: 0 }, BAD],
  ['filesSearch', r.readFilesSearch, { total: 0, more: false, partial: false, capped: false, slow: [], files: [{ folder: 'F', path: 'a' }], gone: [] },
    { total: 0, more: false, partial: false, capped: false, slow: [], files: [{ folder: 'F', path: 'a' }], gone: [] }],
  ['filesSearch slow not strings', r.readFilesSearch, { total: 0, more: false, partial: false, capped: false, slow: [1], files: [], gone: [] }, BAD],
  ['textSearch', r.readTextSearch, {
    files: [{ project: 1, folder: 'F', path: 'a', hits: [{ line: 1, text: 'abc', from: 0, ranges: [[0, 3]] }], context: [] }],
    more: false, partial: false, capped: false, stopped: false, slow: [], large: 0, invalid: { field: 'query', message: 'm' }, cancelled: false,
  }, {
    files: [{ project: 1, folder: 'F', path: 'a', buffer: false, hits: [{ line: 1, text: 'abc', from: 0, ranges: [[0, 3]] }], context: [] }],
    more: false, partial: false, capped: false, stopped: false, slow: [], large: 0, invalid: { field: 'query', message: 'm', at: null }, cancelled: false,
  }],
  ['textSearch a range past the text', r.readTextSearch, {
    files: [{ project: 1, folder: 'F', path: 'a', hits: [{ line: 1, text: 'abc', from: 0, ranges: [[0, 4]] }], context: [] }],
    more: false, partial: false, capped: false, stopped: false, slow: [], large: 0, invalid: null, cancelled: false,
  }, BAD],
  ['textSearch an extra key', r.readTextSearch, {
    files: [], more: false, partial: false, capped: false, stopped: false, slow: [], large: 0, invalid: null, cancelled: false, extra: 1,
  }, BAD],
  ['terminalSearch', r.readTerminalSearch, { terminals: [{ terminal: 'T', count: 1, hits: [{ line: 0, text: 'a', from: 0, ranges: [], offset: 9 }] }], more: false, stopped: false, invalid: null, cancelled: false },
    { terminals: [{ terminal: 'T', count: 1, hits: [{ line: 0, text: 'a', from: 0, ranges: [], offset: 9 }] }], more: false, stopped: false, invalid: null, cancelled: false }],
  ['terminalSearch a hit without offset', r.readTerminalSearch, { terminals: [{ terminal: 'T', count: 1, hits: [{ line: 0, text: 'a', from: 0, ranges: [] }] }], more: false, stopped: false, invalid: null, cancelled: false }, BAD],
  ['lspSymbols an extra symbol key', r.readLspSymbols, { symbols: [{ project: 1, folder: 'F', path: 'a', name: 'n', kind: 1, container: '', line: 1, col: 1, x: 1 }], servers: 1, missed: [], outside: 0, more: false, stopped: false, cancelled: false }, BAD],
  ['fileRead text', r.readFileRead, { kind: 'text', text: 'a', lossy: false, stamp }, { kind: 'text', text: 'a', lossy: false, stamp }],
  ['fileRead special', r.readFileRead, { kind: 'special', type: 'door' }, { kind: 'special', type: 'other' }],
  ['fileRead unknown kind', r.readFileRead, { kind: 'video' }, BAD],
  ['fileRead bad stamp', r.readFileRead, { kind: 'text', text: 'a', lossy: false, stamp: { mtime: 1, size: 1 } }, BAD],
  ['fileReadImage other', r.readFileReadImage, 'x', { kind: 'unsupported' }],
  ['fileReadImage size', r.readFileReadImage, { size: 9 }, { kind: 'too-large', size: 9 }],
  ['gitDiff', r.readGitDiff, { head: { kind: 'missing' }, work: { kind: 'binary', size: 1 }, header: { kind: 'moved' }, against: 'yesterday' },
    { head: { kind: 'missing' }, work: { kind: 'binary', size: 1 }, header: { kind: 'other' } }],
  ['gitDiff bad side', r.readGitDiff, { head: { kind: 'gone' }, work: { kind: 'missing' }, header: { kind: 'added' } }, BAD],
  ['fileWrite', r.readWritten, { stamp, extra: 1 }, { stamp }],
  ['viewedList', r.readViewedList, { paths: ['a', 2] }, BAD],
  ['gitStage', r.readStaged, { refused: [{ path: 'a', reason: 'weird' }] }, { refused: [{ path: 'a', reason: 'other' }] }],
  ['threadList older', r.readThreadList, 'older', 'older'],
  ['threadList bad next', r.readThreadList, { epoch: 1, cursor: 1, next: -1, threads: [] }, BAD],
  ['pullAttach', r.readPull, { ...pull, review: 'approved' }, { ...pull, review: 'approved' }],
  ['pullAttach bad source', r.readPull, { ...pull, source: 'robot' }, BAD],
  ['pullList leaves a bad pull out', r.readPullList, { folders: [{ folder: 'F', pulls: [pull, { id: 1 }] }] }, [{ folder: 'F', pulls: [pull] }]],
  ['pullDetail defaults', r.readPullDetail, { pull: 'p', reviewers: [{ login: 'a', verdict: 'meh' }, {}], problem: 'odd' }, {
    pull: 'p', reviewers: [{ login: 'a', verdict: 'commented', kind: 'person' }], checks: [], labels: [], description: '',
    more: { threads: false, comments: false, reviews: false, checks: false }, additions: 0, deletions: 0, files: 0, commits: 0, locked: false, small: false,
  }],
  ['avatarsGet', r.readAvatars, { avatars: [{ login: 'Ann', mime: 'image/png', data: 'QUJD' }, { login: 'b', mime: 'image/bmp', data: 'QUJD' }, { login: 'c', mime: 'image/png', data: 'QUJ' }] },
    [{ login: 'ann', url: 'data:image/png;base64,QUJD' }]],
  ['briefGet bad band', r.readBrief, { band: 'years', sections: [] }, BAD],
  ['specsList defaults', r.readSpecsList, { specs: [{ id: 's', name: 'S', lead: 3 }] }, { specs: [{ id: 's', name: 'S', documents: [] }] }],
  ['specRows total', r.readSpecRows, { rows: [{ id: 'a', title: 't' }] }, { rows: [{ id: 'a', title: 't', owners: [] }], total: 1 }],
  ['specsLines whole', r.readSpecsLines, { rows: [], whole: 'no' }, { rows: [], whole: true }],
  ['taskStart', r.readTaskStart, { form: 'prompt' }, BAD],
  ['taskHand', r.readTaskHand, { delivery: 'waits' }, { delivery: 'waits' }],
  ['ideaStart defaults', r.readProject, project, { ...project, agents: [], terminals: [], pulls: [], threads: 0, unsent: 0 }],
  ['ideaStart first folder not home', r.readProject, { ...project, folders: [{ ...folder, role: 'attached' }] }, BAD],
  ['projectHolders', r.readProjectHolders, { holders: [{ project: 1 }, { project: 2, wrote_at: 5 }] }, [{ project: 1, wrote_at: null }, { project: 2, wrote_at: 5 }]],
  ['projectHolders bad wrote_at', r.readProjectHolders, { holders: [{ project: 1, wrote_at: 'x' }] }, BAD],
  ['projectFiles', r.readProjectFiles, [{ folder: 'F', image: '/i', changes: { kind: 'ok', files: [] } }], [{ folder: 'F', image: '/i', changes: { kind: 'ok', files: [] } }]],
  ['projectFiles changes not a record', r.readProjectFiles, [{ folder: 'F', image: '/i', changes: [{}] }], BAD],
  ['codeFonts', r.readStrings, ['a', 1], BAD],
  ['linkFolder linked', r.readLinked('linked'), { linked: folder }, { linked: folder }],
  ['relinkFolder wrong key', r.readLinked('relinked'), { linked: folder }, BAD],
  ['openFolderNew held', r.readOpenFolderNew, { held: { path: '/p', shown: 'p', projects: [] } }, BAD],
  ['taskWaits keeps only good lines', r.readTaskWaits, { lines: [{ project: 1, spec: 's', row: 'r', line: 2, title: 't', kind: 'review', counts: true, since: 3999 }, { spec: 's', line: 1, kind: 'later' }] },
    [{ project: 1, spec: 's', row: 'r', line: 2, title: 't', kind: 'review', raises: true, since: 3 }]],
];

test('each reader over its good and bad answers', () => {
  for (const [name, reader, answer, want] of rows) assert.deepEqual(reader(answer), want, name);
});

test('readEntries leaves a bad entry out with its line; readAll fails on it', () => {
  const { lines, log } = recorder();
  const str: Reader<string> = (v) => (isString(v) ? v : UNREADABLE);
  assert.deepEqual(readEntries(['a', 1, 'b'], str, log), ['a', 'b']);
  assert.deepEqual(lines, ['Brelk cannot read an entry, so it leaves it out: 1']);
  assert.equal(readAll(['a', 1], str), UNREADABLE);
  assert.equal(readEntries({}, str, log), UNREADABLE);
});
