// Shows the calling window once the page's first render is done. The window is hidden until
// then, and a hidden window paints no frame (requestAnimationFrame would wait for ever), so the
// show waits only for the layout of what the start built: the task after it.
export function showAfterFirstRender(show: () => Promise<void>): Promise<void> {
  return new Promise<void>((resolve) => setTimeout(resolve, 0))
    .then(() => { void document.body.offsetHeight; })
    .then(show)
    .catch((failure: unknown) => console.error('Brelk cannot show its window:', failure));
}
