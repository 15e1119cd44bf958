// A block of markdown from outside (a comment body, a pull request description, a document),
// rendered by the one renderer of src/core/markdown.ts. Its links never navigate the page: a
// click on one, with the first or the middle button, or Enter on it, hands the address to
// openLink (the main window client's openLink: the command open_link, which opens it in the
// user's browser); the engine's own menu and dragging of a link are held back.
import './markdown.css';
import { renderMarkdown } from '../core/markdown.js';

// `render` gives the renderer's HTML of the source: a view that keeps renderings (the rendered
// comment bodies) hands in its cache over the same renderer.
export function markdownBlock(source: string, openLink: (url: string) => void,
  render: (source: string) => string = renderMarkdown): HTMLElement {
  const node = document.createElement('div');
  node.className = 'markdown';
  try {
    node.innerHTML = render(source);
  } catch (failure) {
    // Nothing sanitised: the source as text.
    console.error('Brelk cannot render markdown:', failure);
    node.classList.add('unrendered');
    node.textContent = source;
  }
  const follow = (event: MouseEvent) => {
    const link = event.target instanceof Element ? event.target.closest('a') : null;
    if (!link || !node.contains(link)) return;
    event.preventDefault();
    const address = link.getAttribute('href');
    if (event.type === 'click' || event.button === 1) {
      if (address) openLink(address);
    }
  };
  node.addEventListener('click', follow);
  node.addEventListener('auxclick', follow);
  // A dragged link would navigate the page it is dropped on, and the engine's own menu of a
  // link offers to open it in the page.
  const keep = (event: Event) => {
    if (event.target instanceof Element && event.target.closest('a')) event.preventDefault();
  };
  node.addEventListener('dragstart', keep);
  node.addEventListener('contextmenu', keep);
  return node;
}
