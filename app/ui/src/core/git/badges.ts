// The words of a changed file's badge and the folder name shown above a folder's rows, for the
// lists of changes that the Files tab shows (the Changed Files list and the Git panel).

export const BADGE_TITLES: Record<string, string> = {
  M: 'Modified', A: 'Added', D: 'Deleted', R: 'Renamed', '?': 'Not tracked', plain: 'Not an ordinary file',
};

// The last part of a folder record's shown path (or of its path, when it has no shown one).
export function shownFolderName(f: Record<string, unknown>): string {
  const shown = typeof f.shown === 'string' ? f.shown : String(f.path ?? '');
  return shown.split('/').filter(Boolean).pop() ?? shown;
}
