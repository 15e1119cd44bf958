// The checks of the hostile-text page tests, given the page runner of app.mjs: a recorder on a
// local port whose address the forms try to load (it counts every request), the page's
// content-security policy reports from the moment watchPolicy is called, and clean(what, css):
// in the whole page the canary the forms try to set stays unset and no element with the forms'
// mark is there; in the place's node no attribute handles an event, no link has an address that
// is not http or https or that holds a user name or password, no loading attribute names the recorder, no element of the forms' tags
// is there; the policy reported nothing and the recorder was asked nothing.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { TAGS } from './corpus.mjs';

export function hostileChecks(inPage) {
  const loads = [];
  let sink = '';
  const recorder = createServer((request, response) => {
    loads.push(request.url);
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end('<script>parent.__hostile = "loaded"</script>');
  });

  const findings = (css) => inPage(`
    const [css, tags, sink] = args;
    const place = document.querySelector(css);
    const found = [];
    if (window.__hostile !== undefined) found.push('canary set to ' + String(window.__hostile));
    for (const n of document.querySelectorAll('[hostile]')) found.push('marked element ' + n.outerHTML.slice(0, 120));
    if (place) {
      for (const n of place.querySelectorAll('*')) {
        const tag = n.localName;
        for (const a of n.attributes) {
          const v = a.value.trim();
          if (/^on/i.test(a.name)) found.push('handler ' + a.name + ' on ' + tag);
          if (/(^|:)href$/i.test(a.name) && !/^https?:\\/\\//i.test(v) && !/^#/.test(v) && v !== '') found.push('address ' + v.slice(0, 60) + ' on ' + tag);
          if (/(^|:)href$|^data-src$/i.test(a.name) && /^[a-z][a-z0-9+.-]*:\\/\\/[^/?#]*@/i.test(v)) found.push('user information ' + v.slice(0, 60) + ' on ' + tag);
          if (/^(src|srcset|data|poster|background|action|formaction|style)$/i.test(a.name) && v.includes(sink)) found.push('load ' + a.name + ' on ' + tag);
        }
        if (['script', 'iframe', 'object', 'embed', 'base', 'meta', 'link', 'form', 'template', 'noscript', 'math'].includes(tag) &&
            tags.includes(tag)) found.push('element ' + tag);
      }
    }
    for (const v of window.__violations ?? []) found.push('policy violation ' + v);
    return { found, place: place !== null };`, css, TAGS, sink);

  return {
    // Starts the recorder; answers its address, which the forms are made with.
    async listen() {
      await new Promise((resolve) => recorder.listen(0, '127.0.0.1', resolve));
      sink = `http://127.0.0.1:${recorder.address().port}`;
      return sink;
    },
    close: () => recorder.close(),
    watchPolicy: () => inPage(`
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) =>
        window.__violations.push(e.violatedDirective + ' ' + e.blockedURI + ' ' + (e.sourceFile || '') + ':' + e.lineNumber));`),
    async clean(what, css) {
      // A load or a handler would run at once, but give the engine a moment.
      await new Promise((r) => setTimeout(r, 500));
      const got = await findings(css);
      assert.ok(got.place, `${what}: the place ${css} is in the page`);
      assert.deepEqual(got.found, [], what);
      assert.deepEqual(loads, [], `${what}: the recorder was asked`);
    },
  };
}
