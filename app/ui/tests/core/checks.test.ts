import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isConnectionState, isFolderState } from '../../src/core/checks.js';

test('each connection state requires exactly its typed fields', () => {
  const cases: [unknown, boolean][] = [
    [{ state: 'starting' }, true],
    [{ state: 'connected', build: 'same' }, true],
    [{ state: 'connected' }, false],
    [{ state: 'otherProtocol', age: 'older' }, true],
    [{ state: 'hung', pid: 12 }, true],
    [{ state: 'hung', pid: null }, true],
    [{ state: 'hung', pid: '12' }, false],
    [{ state: 'refused', path: '/s' }, true],
    [{ state: 'crashLimit', log: '/l' }, true],
    [{ state: 'cannotStart', reason: 'socketPathTooLong', path: '/p', bytes: 120 }, true],
    [{ state: 'cannotStart', reason: 'socketPathTooLong', path: '/p' }, false],
    [{ state: 'cannotStart', reason: 'newerSchema', found: 3, known: 2 }, true],
    [{ state: 'cannotStart', reason: 'newerSchema', found: '3', known: 2 }, false],
    [{ state: 'cannotStart', reason: 'stateDoesNotOpen', path: '/db' }, true],
    [{ state: 'cannotStart', reason: 'bored' }, false],
    [{ state: 'cannotStart' }, false],
    [{ state: 'stopping', stop: 'quit' }, true],
    [{ state: 'stopTimeout', stop: 1 }, false],
    [{ state: 'afterShutdown' }, true],
    [{ state: 'stateInUse' }, true],
    [{ state: 'toString' }, false],
    [{ state: 'sleeping' }, false],
    ['connected', false],
    [null, false],
  ];
  for (const [value, ok] of cases) assert.equal(isConnectionState(value), ok, JSON.stringify(value));
});

test('a folder state carries what its kind selects', () => {
  const cases: [unknown, boolean][] = [
    [{ kind: 'reading' }, true],
    [{ kind: 'branch', name: 'main', unborn: true, repository: '/r', workdir: '/w' }, true],
    [{ kind: 'branch', name: 'main', unborn: true, repository: '/r', commit: 5 }, false],
    [{ kind: 'detached', commit: 'abc', repository: '/r' }, true],
    [{ kind: 'no-git' }, true],
    [{ kind: 'no-git', found: { repositories: [{ path: 'a', state: { kind: 'reading' } }], more: 0, cut: false } }, true],
    [{ kind: 'no-git', found: { repositories: [{ path: 'a', state: { kind: 'missing', cause: 'gone', near: '', shown: '' } }], more: 0, cut: false } }, false],
    [{ kind: 'no-git', found: { repositories: [], more: -1, cut: false } }, false],
    [{ kind: 'git-not-readable', reason: 'owner', detail: 'd' }, true],
    [{ kind: 'git-not-supported', reason: 'sha256', detail: 'd' }, true],
    [{ kind: 'git-not-supported', reason: 'sha1', detail: 'd' }, false],
    [{ kind: 'missing', cause: 'unmounted', near: '/m', shown: '~/m' }, true],
    [{ kind: 'not-readable', reason: 'privacy', detail: 'd' }, true],
    [{ kind: 'not-readable', reason: 'privacy' }, false],
    [{ kind: 'elsewhere' }, false],
  ];
  for (const [value, ok] of cases) assert.equal(isFolderState(value), ok, JSON.stringify(value));
});
