import assert from 'node:assert/strict';
import { test } from 'node:test';
import { endedText, type EndedFacts } from '../../src/core/terminal/ended.js';

const base: EndedFacts = {
  cause: 'shell-exited', reason: null, path: null, mac_restarted: false,
  shown: '~/work/ada', name: 'ada', folder: null, code: null,
};
const missing = (cause: string) => ({ kind: 'missing', cause, near: '~/work', shown: '~/work/ada' });
const unreadable = (reason: string) => ({ kind: 'not-readable', reason, detail: 'denied' });

test('the ended texts by folder, failure code, cause and reason', () => {
  const cases: [string, Partial<EndedFacts>, string][] = [
    ['shell exited', {}, "The shell exited right after it started. Its output above is kept. Press Return to start a new shell in ~/work/ada."],
    ['not found with its program', { cause: 'shell-could-not-start', reason: 'not-found', path: '/bin/zsh' },
      'The shell could not start: /bin/zsh was not found. Press Return to start a new shell in ~/work/ada.'],
    ['not executable without a program', { cause: 'shell-could-not-start', reason: 'not-executable' },
      'The shell could not start: the shell is not executable. Press Return to start a new shell in ~/work/ada.'],
    ['spawn failed', { cause: 'shell-could-not-start', reason: 'spawn-failed', path: '/bin/sh' },
      'The shell could not start: /bin/sh did not start. Press Return to start a new shell in ~/work/ada.'],
    ['daemon stopped', { cause: 'daemon-stopped' },
      "The background process stopped, so this terminal's process ended. The scrollback above is kept. Press Return to start a new shell in ~/work/ada."],
    ['restarted computer', { cause: 'daemon-stopped', mac_restarted: true },
      "The computer restarted, so this terminal's process ended. The scrollback above is kept. Press Return to start a new shell in ~/work/ada."],
    ['other cause', { cause: 'other' }, "This terminal's process ended. The scrollback above is kept. Press Return to start a new shell in ~/work/ada."],
    ['folder gone', { folder: missing('gone') }, 'The shell cannot start, because ~/work/ada is not at its path. Move it back or relink ada, then press Return.'],
    ['drive unmounted', { folder: missing('unmounted'), shown: '/media/ada/disk/x', name: 'x' },
      'The shell cannot start, because the drive with /media/ada/disk/x is not connected. Connect the drive or relink x, then press Return.'],
    ['code not-found', { code: 'not-found' }, 'The shell cannot start, because ~/work/ada is not at its path. Move it back or relink ada, then press Return.'],
    ['unreadable folder wins over not-found', { folder: unreadable('permission'), code: 'not-found' },
      'The shell cannot start, because Brelk cannot read ~/work/ada. Press Return to try again.'],
    ['privacy reads as unreadable here', { folder: unreadable('privacy') },
      'The shell cannot start, because Brelk cannot read ~/work/ada. Press Return to try again.'],
    ['code not-readable', { code: 'not-readable' }, 'The shell cannot start, because Brelk cannot read ~/work/ada. Press Return to try again.'],
    ['other code changes nothing', { code: 'busy', cause: 'other' }, "This terminal's process ended. The scrollback above is kept. Press Return to start a new shell in ~/work/ada."],
  ];
  for (const [name, facts, want] of cases) assert.equal(endedText({ ...base, ...facts } as EndedFacts), want, name);
});
