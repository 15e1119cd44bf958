// The window's file access with documents of task lists in it: a "spec:" folder reaches the task
// list commands (`specRead`, `specWrite`, `specClose`), any other folder keeps the file commands,
// and the files-changed listener also hears the changes of an open task list's files, as
// files-changed events of its "spec:" folder. The editor saves through this like any file: the
// stamps and the save rules are the file viewer's.
import type { Obj } from '../read.js';
import { specFolder, specOfFolder } from './documents.js';

type Call = (args: Obj) => Promise<unknown>;

export interface FileAccess {
  fileRead: Call;
  fileWrite: Call;
  filesClose: Call;
  onFilesChanged(h: (event: { project: number; folder: string; paths: string[] }) => void): () => void;
}

export interface SpecCalls extends FileAccess {
  specRead: Call;
  specWrite: Call;
  specClose: Call;
  onSpecFileChanged(h: (event: Obj) => void): () => void;
}

// The client with the four file operations routed; every other method is the client's own, looked
// up at each call (so a method replaced on the client later is the one used).
export function withSpecs<C extends SpecCalls>(client: C): C {
  const route = (spec: () => Call, file: () => Call, keys: readonly string[]) => (args: Obj) => {
    const id = specOfFolder(args.folder as string);
    if (id === null) return file()(args);
    const sent: Obj = { project: args.project, spec: id };
    for (const k of keys) if (args[k] !== undefined) sent[k] = args[k];
    return spec()(sent);
  };
  const routed: FileAccess = {
    fileRead: route(() => client.specRead, () => client.fileRead, ['path', 'via']),
    fileWrite: route(() => client.specWrite, () => client.fileWrite, ['path', 'text', 'stamp']),
    filesClose: route(() => client.specClose, () => client.filesClose, ['path']),
    onFilesChanged(h) {
      const files = client.onFilesChanged(h);
      const specs = client.onSpecFileChanged((e) => {
        h({ project: e.project as number, folder: specFolder(String(e.spec)), paths: (e.paths as unknown[]).map(String) });
      });
      return () => { files(); specs(); };
    },
  };
  return Object.assign(Object.create(client) as C, routed);
}
