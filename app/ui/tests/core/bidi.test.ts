import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isolated, isolatedIn } from '../../src/core/bidi.js';

// The explicit levels that are still open at the end of `text`, by the rules of the explicit
// embeddings, overrides and isolates: an initiator opens, PDF closes the last embedding or
// override unless an isolate is the last one open, PDI closes the last open isolate with all that
// was opened within it and does nothing while no isolate is open.
function openAtEnd(text: string): string[] {
  const stack: string[] = [];
  for (const c of text) {
    if ('\u202a\u202b\u202d\u202e'.includes(c)) stack.push(c);
    else if ('\u2066\u2067\u2068'.includes(c)) stack.push(c);
    else if (c === '\u202c') {
      if (stack.length > 0 && !'\u2066\u2067\u2068'.includes(stack[stack.length - 1]!)) stack.pop();
    } else if (c === '\u2069') {
      const at = stack.findLastIndex((s) => '\u2066\u2067\u2068'.includes(s));
      if (at >= 0) stack.length = at;
    }
  }
  return stack;
}

const hex = (s: string) => [...s].map((c) => c.codePointAt(0)!.toString(16)).join(' ');

test('a name isolated leaves no embedding, override or isolate open after it, whatever it holds', () => {
  const names = [
    '\u202Eevil', 'a\u202Bb\u202Dc', 'lib\u2067',
    // A stray closing isolate first: it must not end the isolate before the override that follows.
    '\u2069\u202Eevil', '\u2069\u2069\u202Bx\u202D',
    // An isolate of its own, left open.
    'a\u2066b', '\u2067\u2068\u202Ex',
    // Closed ones, and a closing of an embedding that is not open.
    '\u2066a\u2069\u202Eb', '\u202Ca\u202E',
  ];
  for (const name of names) {
    const shown = isolated(name);
    assert.ok(shown.includes(name), hex(name));
    assert.deepEqual(openAtEnd(`Brelk could not open ${shown}.`), [], hex(name));
    assert.deepEqual(openAtEnd(isolatedIn(`the path ${name} is not a folder`, name)), [], hex(name));
  }
  // A name without those controls stays as it is.
  assert.equal(isolated('shop \u200B<b>'), 'shop \u200B<b>');
  assert.equal(isolatedIn('the path /a is gone', '/a'), 'the path /a is gone');
});
