// The one renderer of markdown that comes from outside: comment bodies, pull request
// descriptions, and the task lists and markdown documents of a repository. Such text is written by
// anyone who can comment or push, and it is shown in a page that holds the bridge, so two
// stages stand between it and the page:
//
//   1. markdown-it with html:false: raw HTML in the source is text, never markup; links and
//      autolinks are kept only for http and https addresses without a user name or password
//      (any other address stays as its text); images are not loaded (a remote image tells its server who reads), they stay as
//      links to the image.
//   2. DOMPurify over the result, with an allow list of the tags and attributes that stage 1
//      makes: nothing else reaches the page even if stage 1 had a fault.
//
// A link in the result is never followed by the page: the view that shows it hands a click to
// open_link (src/shared/markdown.ts).
//
// The preview of a repository's own Markdown file renders its images as placeholders instead:
// an <img> with no address, its source in data-src, which the preview resolves inside the file's
// folder and fills only with a data: address of the bytes `file_read_image` gave
// (src/core/files/images.ts); nothing is ever loaded from the source itself.
import MarkdownIt from 'markdown-it';
import DOMPurify from 'dompurify';

// The only addresses a rendered link keeps: http and https, with no user information before the
// host ("https://user:pw@host/"), which can show a trusted name in front of another host. As a
// web address is read, the slashes after the scheme are skipped, tabs and line ends dropped, and
// the host part runs to the first "/", "?", "#" or "\": an "@" in it is user information.
const LINK = /^https?:\/\//i;
const NO_USER = /^https?:(?![/\\]*[^/?#\\]*@)/i;
function linkKept(url: string): boolean {
  const text = url.trim().replace(/[\t\n\r]/g, '');
  return LINK.test(text) && NO_USER.test(text);
}

const parser = new MarkdownIt({ html: false, linkify: true, typographer: false });
parser.disable('image');
parser.validateLink = linkKept;

// The same parser with images, each an <img data-src alt> without an address. Links are checked
// as above; any image source parses (it is only ever resolved in the file's folder).
const withImages = new MarkdownIt({ html: false, linkify: true, typographer: false });
withImages.validateLink = (url: string) => linkKept(url) || (!LINK.test(url.trim()) && !/^[A-Za-z][A-Za-z0-9+.-]*:/.test(url.trim()));
withImages.renderer.rules.image = (tokens, at) => {
  const token = tokens[at]!;
  const source = String(token.attrGet('src') ?? '');
  const alt = withImages.renderer.renderInlineAsText(token.children ?? [], withImages.options, {});
  const attr = (text: string) => withImages.utils.escapeHtml(text);
  return `<img data-src="${attr(source)}" alt="${attr(alt)}">`;
};
// A relative link parses here (for the images' sake) but keeps no address: only http and https.
withImages.renderer.rules.link_open = (tokens, at, options, _env, self) => {
  const token = tokens[at]!;
  if (!linkKept(String(token.attrGet('href') ?? ''))) token.attrs = (token.attrs ?? []).filter(([name]) => name !== 'href');
  return self.renderToken(tokens, at, options);
};

// The tags that stage 1 makes from markdown (images disabled), and their attributes.
export const ALLOWED_TAGS = [
  'a', 'blockquote', 'br', 'code', 'del', 'em', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'li', 'ol', 'p',
  'pre', 's', 'strong', 'table', 'tbody', 'td', 'th', 'thead', 'tr', 'ul',
];
export const ALLOWED_ATTR = ['href', 'title', 'start'];

const PURIFY = {
  ALLOWED_TAGS,
  ALLOWED_ATTR,
  ALLOWED_URI_REGEXP: NO_USER,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOW_UNKNOWN_PROTOCOLS: false,
  KEEP_CONTENT: true,
};

// With images: <img> and its two attributes more. data-src is never an address the page loads;
// DOMPurify is told to keep it as text whatever it holds.
const PURIFY_IMAGES = {
  ...PURIFY,
  ALLOWED_TAGS: [...ALLOWED_TAGS, 'img'],
  ALLOWED_ATTR: [...ALLOWED_ATTR, 'alt', 'data-src'],
  ADD_URI_SAFE_ATTR: ['data-src'],
};

export const NO_SANITIZER = 'Brelk cannot render markdown here: there is no page to sanitise it in';

// Stage 1 alone: the HTML that markdown-it makes of the source.
export function markdownHtml(source: string): string {
  return parser.render(source);
}

// Both stages: HTML that may go into the page. Without a page DOMPurify would hand its input
// back unchanged, so the renderer refuses instead.
export function renderMarkdown(source: string): string {
  if (!DOMPurify.isSupported) throw new Error(NO_SANITIZER);
  return DOMPurify.sanitize(markdownHtml(source), PURIFY);
}

// Stage 1 with images as placeholders.
export function markdownHtmlWithImages(source: string): string {
  return withImages.render(source);
}

// Both stages, with images as placeholders (see above): for the preview of a Markdown file.
export function renderMarkdownWithImages(source: string): string {
  if (!DOMPurify.isSupported) throw new Error(NO_SANITIZER);
  return DOMPurify.sanitize(markdownHtmlWithImages(source), PURIFY_IMAGES);
}
