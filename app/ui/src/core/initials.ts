// The user's initials for the "You" marks of review threads, from the git name: the words of the
// name that hold a letter; the first letter of the first word (any characters before it that
// are not letters skipped), upper-cased, then, with two words or more, the first letter of the
// last word, upper-cased. "Y" when there is no name or no such word.
const LETTER = /\p{L}/u;

function firstLetter(word: string): string | undefined {
  return Array.from(word).find((c) => LETTER.test(c));
}

export function initials(name: unknown): string {
  if (typeof name !== 'string') return 'Y';
  const words = name.split(/\s+/u).filter((w) => LETTER.test(w));
  if (words.length === 0) return 'Y';
  const first = firstLetter(words[0]!)!.toUpperCase();
  return words.length >= 2 ? first + firstLetter(words[words.length - 1]!)!.toUpperCase() : first;
}

// The initials of the user of this computer: the answer of "git_user_name", or "Y" when it
// fails.
export async function readInitials(gitUserName: () => Promise<unknown>): Promise<string> {
  try {
    return initials(await gitUserName());
  } catch {
    return 'Y';
  }
}
