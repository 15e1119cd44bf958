// Outside names put into the window's own sentences. A name that carries a bidirectional
// embedding or override (or an isolate) would go on reordering the words after it to the end of
// the paragraph: "Brelk could not open ‮evil is not a folder" reads backwards past the name. Such
// a name goes inside a first-strong isolate, whose closing mark ends whatever the name opened.
const CONTROLS = /[\u202a-\u202e\u2066-\u2069]/;

export const isolated = (name: string): string => (CONTROLS.test(name) ? `\u2068${name}\u2069` : name);

// `text` with each occurrence of `name` in it isolated (a reason that quotes the name).
export const isolatedIn = (text: string, name: string): string =>
  name !== '' && CONTROLS.test(name) ? text.split(name).join(isolated(name)) : text;
