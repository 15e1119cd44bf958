// The markdown-it stage of the renderer, with hostile sources. DOMPurify needs a page: the whole
// renderer is checked in the page tests; here only that it refuses to run without one.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { markdownHtml, markdownHtmlWithImages, renderMarkdown, renderMarkdownWithImages, NO_SANITIZER, ALLOWED_TAGS } from '../../src/core/markdown.js';

// Every tag that stage 1 writes, with its attributes (each written as name="value", with any
// quote inside the value escaped: what is left over is a fault).
function tags(html: string): { name: string; attrs: Map<string, string>; rest: string }[] {
  return [...html.matchAll(/<([a-zA-Z][\w-]*)([^>]*)>/g)].map((m) => {
    const attrs = new Map<string, string>();
    const rest = m[2]!.replace(/\s([\w-]+)="([^"]*)"/g, (_, name: string, value: string) => {
      attrs.set(name.toLowerCase(), value);
      return '';
    });
    return { name: m[1]!.toLowerCase(), attrs, rest };
  });
}

const hostile: { name: string; source: string; text: string }[] = [
  { name: 'a script element', source: 'a <script>alert(1)</script> b', text: '&lt;script&gt;alert(1)&lt;/script&gt;' },
  { name: 'an image with an error handler', source: '<img src=x onerror="alert(1)">', text: '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;' },
  { name: 'a block of raw HTML', source: '<div onclick="x()">\n\n**bold**\n\n</div>', text: '&lt;div onclick=&quot;x()&quot;&gt;' },
  { name: 'an iframe', source: '<iframe src="https://evil.example/"></iframe>', text: '&lt;iframe' },
  { name: 'a style element', source: '<style>body{display:none}</style>', text: '&lt;style&gt;' },
  { name: 'an inline svg', source: 'x <svg onload=alert(1)><circle/></svg>', text: '&lt;svg onload=alert(1)&gt;' },
  { name: 'an HTML comment', source: '<!-- x --> text', text: '&lt;!-- x --&gt;' },
  { name: 'a javascript: link', source: '[click](javascript:alert(1))', text: '[click](javascript:alert(1))' },
  { name: 'a javascript: link in mixed case with blanks', source: '[c]( JaVaScRiPt:alert(1) )', text: '[c]( JaVaScRiPt:alert(1) )' },
  { name: 'an encoded javascript: link', source: '[c](&#106;avascript:alert(1))', text: '[c](' },
  { name: 'a javascript: autolink', source: '<javascript:alert(1)>', text: '&lt;javascript:alert(1)&gt;' },
  { name: 'a data: link', source: '[c](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)', text: '[c](data:text/html' },
  { name: 'a vbscript: link', source: '[c](vbscript:msgbox)', text: '[c](vbscript:msgbox)' },
  { name: 'a file: link', source: '[c](file:///etc/passwd)', text: '[c](file:///etc/passwd)' },
  { name: 'a relative link', source: '[c](../index.html)', text: '[c](../index.html)' },
  { name: 'a reference link to javascript:', source: '[c][x]\n\n[x]: javascript:alert(1)', text: '[c][x]' },
  { name: 'a link title that breaks out of its quotes', source: '[c](https://a.example "x\\" onmouseover=\\"alert(1)")', text: 'c' },
  { name: 'an image, which is not loaded', source: '![pixel](https://tracker.example/p.png)', text: 'pixel' },
  { name: 'a link with a user name and password', source: '[bank](https://bank.example:pw@evil.example/login)', text: ':pw@evil.example/login)' },
  { name: 'a link with a user name', source: '[bank](https://bank.example@evil.example/)', text: '@evil.example/)' },
  { name: 'an autolink with a user name', source: '<https://bank.example@evil.example/>', text: '@evil.example/&gt;' },
  { name: 'a reference link with a password', source: '[c][x]\n\n[x]: https://:pw@evil.example/', text: '[c][x]' },
];

test('raw HTML, script and unsafe addresses in the source come out as text', () => {
  for (const { name, source, text } of hostile) {
    const html = markdownHtml(source);
    assert.ok(html.includes(text), `${name}: ${html}`);
    for (const tag of tags(html)) {
      assert.ok(ALLOWED_TAGS.includes(tag.name), `${name}: the tag ${tag.name} in ${html}`);
      assert.equal(tag.rest.trim(), '', `${name}: ${html}`);
      for (const attr of tag.attrs.keys()) assert.ok(['href', 'title', 'class', 'start'].includes(attr), `${name}: ${html}`);
      const href = tag.attrs.get('href');
      if (href !== undefined) assert.match(href, /^https?:\/\//, `${name}: ${html}`);
    }
    assert.doesNotMatch(html, /<(script|img|iframe|style|svg|div)\b/i, `${name}: ${html}`);
  }
});

test('text, code and links are kept', () => {
  const html = markdownHtml([
    '# Title', '', 'Some *emphasis*, **strength**, `inline <b>code</b>` and a [link](https://example.com/a?b=1&c=2 "tip").',
    '', '```ts', 'const a = "<script>";', '```', '', '- one', '- two', '', 'See https://example.org/x and <https://example.net/>.',
  ].join('\n'));
  assert.match(html, /<h1>Title<\/h1>/);
  assert.match(html, /<em>emphasis<\/em>/);
  assert.match(html, /<strong>strength<\/strong>/);
  assert.match(html, /<code>inline &lt;b&gt;code&lt;\/b&gt;<\/code>/);
  assert.match(html, /<a href="https:\/\/example.com\/a\?b=1&amp;c=2" title="tip">link<\/a>/);
  assert.match(html, /<pre><code class="language-ts">const a = &quot;&lt;script&gt;&quot;;\n<\/code><\/pre>/);
  assert.match(html, /<li>one<\/li>/);
  assert.match(html, /<a href="https:\/\/example.org\/x">https:\/\/example.org\/x<\/a>/);
  assert.match(html, /<a href="https:\/\/example.net\/">https:\/\/example.net\/<\/a>/);
});

test('without a page to sanitise in, the renderer refuses rather than hand on unsanitised HTML', () => {
  assert.throws(() => renderMarkdown('<b>x</b>'), { message: NO_SANITIZER });
});

test('the preview\'s images are placeholders without an address; links keep only http and https', () => {
  const html = markdownHtmlWithImages([
    '![local *pic*](img/a.png "t")', '![far](https://tracker.example/p.png)', '![bad](javascript:alert(1))',
    '![q](x.png" onerror="alert(1))', '[rel](other.md) [web](https://example.com/) [js](javascript:alert(1))', '<img src=x>',
  ].join('\n\n'));
  assert.match(html, /<img data-src="img\/a.png" alt="local pic">/);
  assert.match(html, /<img data-src="https:\/\/tracker.example\/p.png" alt="far">/);
  assert.doesNotMatch(html, /data-src="javascript/);
  assert.match(html, /<a>rel<\/a>/);
  assert.match(html, /<a href="https:\/\/example.com\/">web<\/a>/);
  for (const tag of tags(html)) {
    assert.equal(tag.rest.trim(), '', html);
    for (const attr of tag.attrs.keys()) assert.ok(['href', 'data-src', 'alt'].includes(attr), `${attr} in ${html}`);
  }
  assert.throws(() => renderMarkdownWithImages('![a](b.png)'), { message: NO_SANITIZER });
});

test('an address with a user name or password is neither a link nor an image of a preview', () => {
  for (const source of ['[a](https://u:p@evil.example/x)', '[b](https:////u@evil.example/x)', '[c](https:\\\\u@evil.example/)', '![a](https://u@evil.example/i.png)', 'see https://u:p@evil.example/x']) {
    for (const html of [markdownHtml(source), markdownHtmlWithImages(source)]) {
      assert.doesNotMatch(html, /(href|data-src)="[^"]*@/, `${source}: ${html}`);
    }
  }
  // An @ after the host is no user information.
  assert.match(markdownHtml('[a](https://example.com/@user)'), /href="https:\/\/example\.com\/@user"/);
});
