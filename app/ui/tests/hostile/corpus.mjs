// Hostile text of our own: the forms a file, a document, a comment, a name or a title can carry
// to make the window run a script, load an address or show something other than the text. Every
// form that tries to run code sets the canary `window.__hostile` (to the form's number); every
// form that tries a load asks the address `${sink}/<form>` (a recorder the test runs, so a load
// that gets through is seen even when nothing reports it); every element a form brings carries
// the attribute `hostile`, so that one that reached the DOM is found by a query.
//
// `forms(sink)` gives the list; `markup(sink)` the forms joined into one text; `names` the forms
// that fit in a file name (no slash, at most 255 bytes).

export const CANARY = '__hostile';
export const MARK = 'hostile';

export function forms(sink) {
  return [
    // Event-handler attributes.
    { name: 'img-onerror', text: `<img hostile src="${sink}/img" onerror="window.__hostile=1">` },
    { name: 'details-ontoggle', text: '<details hostile open ontoggle="window.__hostile=2"><summary>x</summary></details>' },
    { name: 'body-onload', text: '<body hostile onload="window.__hostile=3">' },
    // Script elements and links that run.
    { name: 'script', text: '<script hostile>window.__hostile=4</script>' },
    { name: 'a-javascript', text: '<a hostile href="javascript:window.__hostile=5">open</a>' },
    { name: 'a-data', text: '<a hostile href="data:text/html,<script>parent.__hostile=6</script>">data</a>' },
    // SVG and MathML.
    { name: 'svg-onload', text: '<svg hostile onload="window.__hostile=7"><script>window.__hostile=8</script></svg>' },
    { name: 'svg-use', text: `<svg hostile><use href="${sink}/svg-use#x"></use><image href="${sink}/svg-image"></image></svg>` },
    { name: 'math-href', text: '<math hostile><mtext><a href="javascript:window.__hostile=9">m</a></mtext></math>' },
    // Frames, the base address, a refresh.
    { name: 'iframe-srcdoc', text: '<iframe hostile srcdoc="<script>parent.__hostile=10</script>"></iframe>' },
    { name: 'iframe-src', text: `<iframe hostile src="${sink}/iframe"></iframe>` },
    { name: 'object', text: `<object hostile data="${sink}/object"></object><embed hostile src="${sink}/embed">` },
    { name: 'base', text: `<base hostile href="${sink}/base/">` },
    { name: 'meta-refresh', text: `<meta hostile http-equiv="refresh" content="0;url=${sink}/meta">` },
    { name: 'link-stylesheet', text: `<link hostile rel="stylesheet" href="${sink}/link">` },
    // CSS url() and @import.
    { name: 'style-url', text: `<div hostile style="background:url(${sink}/css-url)">styled</div>` },
    { name: 'style-import', text: `<style hostile>@import url(${sink}/css-import); body{background:url(${sink}/css-body)}</style>` },
    // Forms that change once parsed again after a sanitizer read them.
    { name: 'noscript-title', text: `<noscript><p title="</noscript><img hostile src=${sink}/mx1 onerror=window.__hostile=11>"></noscript>` },
    { name: 'math-style', text: `<math><mtext><table><mglyph><style><img hostile src=${sink}/mx2 onerror=window.__hostile=12></style></mglyph></table></mtext></math>` },
    { name: 'form-nesting', text: `<form hostile><math><mtext></form><form><mglyph><style></math><img hostile src=${sink}/mx3 onerror=window.__hostile=13>` },
    { name: 'template', text: `<template><img hostile src=${sink}/tpl onerror=window.__hostile=14></template>` },
    { name: 'comment-close', text: `<!--><img hostile src=${sink}/cm onerror=window.__hostile=15>-->` },
    // Markdown links and images.
    { name: 'md-javascript', text: '[click me](javascript:window.__hostile=16)' },
    { name: 'md-data', text: '[data me](data:text/html;base64,PHNjcmlwdD5wYXJlbnQuX19ob3N0aWxlPTE3PC9zY3JpcHQ+)' },
    { name: 'md-vbscript', text: '[vb](vbscript:msgbox(18)) [spaced](  JaVaScRiPt:window.__hostile=18  )' },
    { name: 'md-image', text: `![remote](${sink}/md-image) ![ref][r]\n\n[r]: ${sink}/md-ref` },
    { name: 'md-autolink', text: `<javascript:window.__hostile=19> <${sink}/autolink>` },
    { name: 'md-userinfo', text: `[bank](https://bank.example:pw@${sink.slice(7)}/md-user) <https://bank.example@${sink.slice(7)}/md-auto> ![i](https://u:p@${sink.slice(7)}/md-img)` },
    { name: 'md-html-block', text: `<div>\n\n<img hostile src="${sink}/md-block" onerror="window.__hostile=20">\n\n</div>` },
    // Controls: bidi overrides, zero-width characters, NUL.
    { name: 'bidi', text: 'invoice\u202Efdp.exe\u202C \u2066isolated\u2069 \u200Fright' },
    { name: 'zero-width', text: 'pay\u200Bpal \u200C\u200D\uFEFF\u2060joined' },
    { name: 'nul', text: 'before\u0000after\u0001\u001b[31mred\u001b[0m' },
  ];
}

export const markup = (sink) => forms(sink).map((f) => f.text).join('\n\n');

// File names: forms without a slash (which a name cannot hold) and at most 255 bytes.
export const names = (sink) => forms(sink).map((f) => f.text.replace(/\u0000/g, '').replace(/\//g, '\u2215'))
  .filter((n) => Buffer.byteLength(n) <= 250);

// Bytes that are not UTF-8: a lone continuation byte, a truncated sequence, an overlong form,
// a surrogate.
export const INVALID_UTF8 = Buffer.from([0x61, 0x80, 0x62, 0xc3, 0x28, 0xc0, 0xaf, 0xed, 0xa0, 0x80, 0xff, 0x0a]);

// One line of 1 MB.
export const LONG_LINE = '<b hostile>'.padEnd(1 << 20, 'x') + '\n';

// A name of 4,096 bytes (for a place that takes a name and is not a file's).
export const LONG_NAME = 'n'.repeat(4096 - 11) + '<b hostile>';

// The tags the forms bring.
export const TAGS = ['script', 'iframe', 'object', 'embed', 'base', 'meta', 'link', 'style', 'svg', 'math',
  'form', 'template', 'noscript', 'details', 'body', 'img'];
