// The style values of the settings' code and terminal fonts, for a page to set on its root:
// family (the font's name quoted, then the generic monospace), size in px, line height and
// ligatures ("normal" or "none"). A member that is missing or of the wrong type gives no value.
const quoted = (family: string) => `"${family.replace(/["\\]/g, '\\$&')}", monospace`;

export function fontStyles(settings: Record<string, unknown>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const kind of ['code', 'terminal'] as const) {
    const family = settings[`${kind}_family`];
    if (typeof family === 'string') out[`--${kind}-font-family`] = quoted(family);
    else if (family === null) out[`--${kind}-font-family`] = 'monospace';
    const size = settings[`${kind}_size`];
    if (typeof size === 'number' && Number.isFinite(size)) out[`--${kind}-font-size`] = `${size}px`;
    const height = settings[`${kind}_line_height`];
    if (typeof height === 'number' && Number.isFinite(height)) out[`--${kind}-line-height`] = String(height);
    const ligatures = settings[`${kind}_ligatures`];
    if (typeof ligatures === 'boolean') out[`--${kind}-ligatures`] = ligatures ? 'normal' : 'none';
  }
  return out;
}
