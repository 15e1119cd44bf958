// The text an ended terminal pane shows: why the shell is not running and what Return does.
import type { EndCause, FolderState, StartFailure } from '../checks.js';

export interface EndedFacts {
  cause: EndCause | null;
  reason: StartFailure | null;
  // The program that failed to start, when the record names it.
  path: string | null;
  mac_restarted: boolean;
  // The folder's shown path ("~/…" under the home folder) and its name.
  shown: string;
  name: string;
  // The folder's state as the daemon reports it, when known.
  folder: FolderState | null;
  // The failure code of the last new shell, when it was one the pane shows.
  code: string | null;
}

// On Linux the system never denies a read for privacy's sake, so every unreadable folder gets
// the same text.
export function endedText(f: EndedFacts): string {
  const kind = f.folder?.kind;
  const missing = kind === 'missing' || (kind !== 'not-readable' && f.code === 'not-found');
  if (missing) {
    if (kind === 'missing' && f.folder!.cause === 'unmounted') {
      return `The shell cannot start, because the drive with ${f.shown} is not connected. Connect the drive or relink ${f.name}, then press Return.`;
    }
    return `The shell cannot start, because ${f.shown} is not at its path. Move it back or relink ${f.name}, then press Return.`;
  }
  if (kind === 'not-readable' || f.code === 'not-readable') {
    return `The shell cannot start, because Brelk cannot read ${f.shown}. Press Return to try again.`;
  }
  return `${causeText(f)}Press Return to start a new shell in ${f.shown}.`;
}

function causeText(f: EndedFacts): string {
  switch (f.cause) {
    case 'shell-exited':
      return 'The shell exited right after it started. Its output above is kept. ';
    case 'shell-could-not-start': {
      const program = f.path ?? 'the shell';
      const what = f.reason === 'not-found' ? `${program} was not found.`
        : f.reason === 'not-executable' ? `${program} is not executable.` : `${program} did not start.`;
      return `The shell could not start: ${what} `;
    }
    case 'daemon-stopped':
      return f.mac_restarted
        ? "The computer restarted, so this terminal's process ended. The scrollback above is kept. "
        : "The background process stopped, so this terminal's process ended. The scrollback above is kept. ";
    default:
      return "This terminal's process ended. The scrollback above is kept. ";
  }
}
