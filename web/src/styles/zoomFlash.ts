// The small "<n>%" pill that confirms a zoom step. One element, created on
// first use and reused; it stays visible until 1200 ms after the last step.

const HIDE_AFTER_MS = 1200;
let hideTimer: ReturnType<typeof setTimeout> | undefined;

function flashElement(): HTMLElement {
  let el = document.getElementById('zoom-flash');
  if (!el) {
    el = document.createElement('div');
    el.id = 'zoom-flash';
    el.setAttribute('role', 'status');
    document.body.appendChild(el);
  }
  return el;
}

/** Shows the new zoom (1 = 100 %) and restarts the hide timer. */
export function showZoomFlash(scale: number): void {
  const el = flashElement();
  el.textContent = `${Math.round(scale * 100)}%`;
  el.setAttribute('data-show', '');
  if (hideTimer !== undefined) clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    hideTimer = undefined;
    el.removeAttribute('data-show');
  }, HIDE_AFTER_MS);
}
