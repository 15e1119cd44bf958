// The one renderer of markdown that comes from outside: comment bodies, pull request
// descriptions, and the task lists and markdown documents of a repository. Such text is written by
// anyone who can comment or push, and it is shown in a page that holds the bridge, so two
// stages stand between it and the page:
//
//   1. markdown-it with html:false: raw HTML in the source is text, never markup; links and
//      autolinks are kept only for http and https addresses (any other address stays as its
//      text); images are not loaded (a remote image tells its server who reads), they stay as
//      links to the image.
//   2. DOMPurify over the result, with an allow list of the tags and attributes that stage 1
//      makes: nothing else reaches the page even if stage 1 had a fault.
//
// A link in the result is never followed by the page: the view that shows it hands a click to
// open_link (src/shared/markdown.ts).
import MarkdownIt from 'markdown-it';
import DOMPurify from 'dompurify';

// The only addresses a rendered link keeps.
const LINK = /^https?:\/\//i;

const parser = new MarkdownIt({ html: false, linkify: true, typographer: false });
parser.disable('image');
parser.validateLink = (url: string) => LINK.test(url.trim());

// The tags that stage 1 makes from markdown (images disabled), and their attributes.
export const ALLOWED_TAGS = [
  'a', 'blockquote', 'br', 'code', 'del', 'em', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'li', 'ol', 'p',
  'pre', 's', 'strong', 'table', 'tbody', 'td', 'th', 'thead', 'tr', 'ul',
];
export const ALLOWED_ATTR = ['href', 'title', 'start'];

const PURIFY = {
  ALLOWED_TAGS,
  ALLOWED_ATTR,
  ALLOWED_URI_REGEXP: LINK,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOW_UNKNOWN_PROTOCOLS: false,
  KEEP_CONTENT: true,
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
