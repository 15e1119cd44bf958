// The module that both windows share, loaded by the entry script beside the window's module:
// what the views of the two windows have in common.
export { el } from './dom.js';
export { ConnectionLine } from './connection.js';
export { showAfterFirstRender } from './show.js';
// The page's list of harnesses, as the entry script read it.
export { firstHarness, harness, harnesses, launchName } from '../core/harnesses.js';
