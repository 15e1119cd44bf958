// The one helper for making elements: outside text goes in with textContent only, never as
// markup.
type Child = Node | string | null | undefined | false;

export function el<K extends keyof HTMLElementTagNameMap>(tag: K,
  props: { className?: string; text?: string; attrs?: Record<string, string> } = {},
  ...children: Child[]): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (props.className) node.className = props.className;
  if (props.text !== undefined) node.textContent = props.text;
  for (const [name, value] of Object.entries(props.attrs ?? {})) node.setAttribute(name, value);
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return node;
}

// Puts `nodes` in `parent` in their order, keeping where it stands each shown child that `same`
// takes for its new node (by default one drawn the same): a view drawn again between the press of
// a button and its release would otherwise take the button away, and the click with it. A kept
// child's handlers must do what the new node's would. Returns the children now shown.
export function drawChildren(parent: Element, nodes: Element[],
  same: (shown: Element, node: Element) => boolean = (shown, node) => shown.isEqualNode(node)): Element[] {
  const shown = [...parent.children];
  const out = nodes.map((node, i) => {
    const was = shown[i];
    if (!was) {
      parent.append(node);
      return node;
    }
    if (same(was, node)) return was;
    parent.replaceChild(node, was);
    return node;
  });
  for (const extra of shown.slice(nodes.length)) extra.remove();
  return out;
}
