// Attaching task lists to a project: every entry of a folder the user chooses, or one entry by
// its name from the homes the project's sheet lists (for a search result, or for a project just
// started for a pointer). The notices are the user's; the other failures go to the console.
import type { Log } from '../log.js';
import { isObject, isString, type Obj } from '../read.js';

// The word the window's texts use for one task list.
export const SPEC_WORD = 'spec';
export const HOLDS_NO_SPEC = 'This folder holds no spec.';
export const SPEC_LIMIT = 20;
export const AT_LIMIT = `Your project holds ${SPEC_LIMIT} specs, so Brelk attaches no more. Detach a spec first.`;
export const SPEC_GONE = 'A spec is gone, so Brelk did not attach it.';
export const CANNOT_ATTACH = `Brelk cannot attach the ${SPEC_WORD}.`;
export const CANNOT_ATTACH_FOLDER = `Brelk cannot attach the ${SPEC_WORD} from a folder.`;
export const CANNOT_ATTACH_NEW = `Brelk cannot attach the ${SPEC_WORD} to the new project.`;
export const NOT_IN_PROJECT = {
  text: 'Brelk could not change the holders of the task.',
  detail: `Brelk started the project, but the ${SPEC_WORD} is not in it. Attach the ${SPEC_WORD} with Attach Spec from Folder….`,
};

export interface Notify {
  (text: string, detail?: string): void;
}

export interface AttachCalls {
  chooseSpecFolder(args: { project: number; ticket: string }): Promise<unknown>;
  specAttach(args: { project: number; ticket: string; picks: Obj[] }): Promise<unknown>;
  specsSheet(args: { project: number }): Promise<unknown>;
}

const codeOf = (e: unknown) => (isObject(e) && isString(e.code) ? e.code : 'error');
const resultsOf = (answer: unknown): string[] => {
  const results = isObject(answer) && Array.isArray(answer.results) ? answer.results : [];
  return results.map((r) => (isString(r) ? r : isObject(r) && isString(r.result) ? r.result : isObject(r) ? String(Object.keys(r)[0] ?? '') : String(r)));
};

export type FolderAttach = 'none' | 'empty' | 'limit' | 'gone' | 'attached' | 'failed';

// The background process takes a chosen folder only into a sheet it prepared (a ticket it made
// itself), so the ticket comes from the project's sheet rather than from the window.
export async function attachFromFolder(calls: AttachCalls, project: number, notify: Notify, log: Log): Promise<FolderAttach> {
  try {
    const sheet = await calls.specsSheet({ project });
    const ticket = String((sheet as Obj).ticket);
    const home = await calls.chooseSpecFolder({ project, ticket });
    if (!isObject(home)) return 'none';
    const entries = Array.isArray(home.entries) ? home.entries.filter(isObject) : [];
    if (entries.length === 0) {
      notify(HOLDS_NO_SPEC);
      return 'empty';
    }
    const picks = entries.map((e) => ({ home: home.id, name: e.name, format: e.format }));
    const results = resultsOf(await calls.specAttach({ project, ticket, picks }));
    if (results.includes('limit')) {
      notify(AT_LIMIT);
      return 'limit';
    }
    if (results.includes('gone')) {
      notify(SPEC_GONE);
      return 'gone';
    }
    return 'attached';
  } catch (failure) {
    if (codeOf(failure) === 'not-found') return 'none';
    log(CANNOT_ATTACH_FOLDER, failure);
    notify(CANNOT_ATTACH);
    return 'failed';
  }
}

type Home = Obj & { id: unknown; kind?: unknown; name?: unknown; entries?: unknown };

const holds = (home: Home, name: string, format: string) =>
  Array.isArray(home.entries) && home.entries.some((e) => isObject(e) && e.name === name && e.format === format);
const homesOf = (sheet: unknown): Home[] => (isObject(sheet) && Array.isArray(sheet.homes) ? sheet.homes.filter(isObject) as Home[] : []);

// Attach by name: the first home of the sheet that holds the entry.
export async function attachByName(calls: AttachCalls, project: number, name: string, initiative: boolean,
  notify: Notify, log: Log): Promise<boolean> {
  const format = initiative ? 'initiative' : 'openspec';
  try {
    const sheet = await calls.specsSheet({ project });
    const home = homesOf(sheet).find((h) => holds(h, name, format));
    if (!home) {
      notify(NOT_IN_PROJECT.text, NOT_IN_PROJECT.detail);
      return false;
    }
    await calls.specAttach({ project, ticket: String((sheet as Obj).ticket), picks: [{ home: home.id, name, format }] });
    return true;
  } catch (failure) {
    log(CANNOT_ATTACH, failure);
    return false;
  }
}

export interface Pointer {
  id: string;
  kind?: string;
  home?: string;
  in_start?: boolean;
}

// After a project was started for a pointer: its entry from the new project's homes; the homes
// named like the pointer's home when it names one; a store first, or a repository for a pointer
// marked "in_start".
export async function attachPointer(calls: AttachCalls, project: number, pointer: Pointer,
  notify: Notify, log: Log): Promise<boolean> {
  const format = pointer.kind === 'initiative' ? 'initiative' : 'openspec';
  const failed = () => {
    notify(NOT_IN_PROJECT.text, NOT_IN_PROJECT.detail);
    return false;
  };
  try {
    const sheet = await calls.specsSheet({ project });
    const holding = homesOf(sheet).filter((h) => holds(h, pointer.id, format));
    const named = pointer.home ? holding.filter((h) => h.name === pointer.home) : holding;
    let home: Home | undefined;
    if (pointer.in_start) home = (named.length > 0 ? named : holding).find((h) => h.kind === 'repo');
    else home = named.find((h) => h.kind === 'store') ?? named[0];
    if (!home) return failed();
    const answer = await calls.specAttach({ project, ticket: String((sheet as Obj).ticket), picks: [{ home: home.id, name: pointer.id, format }] });
    const results = resultsOf(answer);
    if (results.every((r) => r === 'ok' || r === 'unchanged')) return true;
    return failed();
  } catch (failure) {
    log(CANNOT_ATTACH_NEW, failure);
    return failed();
  }
}
