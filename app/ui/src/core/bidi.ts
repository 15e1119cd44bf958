// Outside names put into the window's own sentences. A name that carries a bidirectional
// embedding or override (or an isolate) would go on reordering the words after it to the end of
// the paragraph: "Brelk could not open ‮evil is not a folder" reads backwards past the name. Such
// a name goes inside a first-strong isolate, whose closing mark ends whatever the name opened.
// The name's own isolate marks count: a closing one with nothing open before it would end that
// isolate early (and the override after it would run on), and an isolate it leaves open would
// take the closing mark for its own; so the name gets one more opening mark for each such
// closing one and one more closing mark for each isolate it leaves open.
const CONTROLS = /[\u202a-\u202e\u2066-\u2069]/;
const OPENS = '\u2066\u2067\u2068';
const CLOSES = '\u2069';

export function isolated(name: string): string {
  if (!CONTROLS.test(name)) return name;
  let open = 0;
  let stray = 0;
  for (const c of name) {
    if (OPENS.includes(c)) open += 1;
    else if (c === CLOSES) {
      if (open > 0) open -= 1;
      else stray += 1;
    }
  }
  return `${'\u2068'.repeat(stray + 1)}${name}${CLOSES.repeat(open + 1)}`;
}

// `text` with each occurrence of `name` in it isolated (a reason that quotes the name).
export const isolatedIn = (text: string, name: string): string =>
  name !== '' && CONTROLS.test(name) ? text.split(name).join(isolated(name)) : text;
