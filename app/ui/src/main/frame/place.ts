// A place of the frame: an element that shows one mounted view at a time. Mounting replaces
// what the place showed; the function it returns takes the view out again, when it is still
// the one shown (a later mount is left alone).
export interface Place {
  readonly node: HTMLElement;
  mount(view: Node): () => void;
}

export function place(node: HTMLElement): Place {
  return {
    node,
    mount(view) {
      node.replaceChildren(view);
      return () => {
        if (view.parentNode === node) node.replaceChildren();
      };
    },
  };
}
