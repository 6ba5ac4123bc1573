// What the page's elements belong to, counted in the page: the timeline's rows
// by kind and by the part of a row they sit in, and what lies outside the list
// by its region. Shared by run.ts (the real shell) and dom.ts (Chromium).

/**
 * A function expression that returns, in the page, the element counts of the
 * document split by where they are. `list` is the message list's selector.
 * A row is one item the list draws (its wrapper included); a message row's
 * part is the child of the row's own element the element sits in (its class
 * name without the module's hash), and the avatar, icons and toolbar also by
 * themselves, wherever they sit.
 */
export function domPartsFunction(list: string): string {
  return `() => {
    const all = document.getElementsByTagName('*');
    const scroller = document.querySelector(${JSON.stringify(list)});
    const inner = scroller?.firstElementChild ?? null;
    const local = (el) => {
      const c = [...el.classList][0];
      if (!c) return el.getAttribute('role') || el.tagName.toLowerCase();
      return c.replace(/^_/, '').replace(/_[a-z0-9]{5}_\\d+$/, '');
    };
    const kindOf = (item) => {
      if (item.querySelector('[data-message-id]')) return 'message';
      if (item.querySelector('[data-nonce]')) return 'pending';
      const sep = item.querySelector('[role="separator"]');
      if (sep) return sep.getAttribute('aria-label') === 'New messages' ? 'new divider' : 'day divider';
      if (item.querySelector('[role="status"], svg')) return 'loading';
      if (item.querySelector('h2')) return 'intro';
      return 'end or other';
    };
    const rows = {};
    const parts = {};
    const also = { avatar: 0, svg: 0, toolbar: 0 };
    const outside = {};
    let mountedPx = 0;
    // Rows drawn but not measured yet: the list hides them and places them by its estimate.
    let unmeasured = 0;
    const estimates = [];
    const heights = [];
    const items = inner ? [...inner.children] : [];
    for (const item of items) {
      const kind = kindOf(item);
      const n = 1 + item.getElementsByTagName('*').length;
      const r = (rows[kind] ??= { rows: 0, elements: 0 });
      r.rows++;
      r.elements += n;
      mountedPx += item.getBoundingClientRect().height;
      if (item.style.visibility === 'hidden') {
        unmeasured++;
        const next = item.nextElementSibling;
        if (next) estimates.push(parseFloat(next.style.top) - parseFloat(item.style.top));
      } else heights.push(item.getBoundingClientRect().height);
      const row = item.querySelector('[data-message-id]');
      if (!row) continue;
      parts['(wrapper and row)'] = (parts['(wrapper and row)'] ?? 0) + 1 + (item === row ? 0 : 1);
      for (const child of row.children) {
        const k = local(child);
        parts[k] = (parts[k] ?? 0) + 1 + child.getElementsByTagName('*').length;
      }
      for (const t of row.querySelectorAll('[role="toolbar"]')) also.toolbar += 1 + t.getElementsByTagName('*').length;
      for (const s of row.querySelectorAll('svg')) also.svg += 1 + s.getElementsByTagName('*').length;
      for (const a of row.querySelectorAll('[class*="avatar"]')) if (!a.parentElement.closest('[class*="avatar"]')) also.avatar += 1 + a.getElementsByTagName('*').length;
    }
    const listElements = scroller ? 1 + scroller.getElementsByTagName('*').length : 0;
    for (const el of all) {
      if (scroller && scroller.contains(el)) continue;
      const region = el.closest('[aria-label], [data-region], [role="dialog"]');
      const k = region ? (region.getAttribute('data-region') || region.getAttribute('aria-label')).slice(0, 40) : 'document';
      outside[k] = (outside[k] ?? 0) + 1;
    }
    const top = Object.fromEntries(Object.entries(outside).sort((a, b) => b[1] - a[1]).slice(0, 12));
    return {
      total: all.length,
      list: listElements,
      items: items.length,
      unmeasured,
      // The list's estimate for a row not measured, and the measured rows' median and mean.
      estimatePx: estimates.length ? Math.round(estimates.sort((a, b) => a - b)[estimates.length >> 1]) : null,
      measuredMedianPx: heights.length ? Math.round(heights.sort((a, b) => a - b)[heights.length >> 1]) : null,
      measuredMeanPx: heights.length ? Math.round(heights.reduce((a, b) => a + b, 0) / heights.length) : null,
      mountedPx: Math.round(mountedPx),
      viewportPx: scroller ? scroller.clientHeight : 0,
      rows,
      messageRowParts: parts,
      messageRowsAlso: also,
      outsideTop: top,
    };
  }`;
}

/** The same, evaluated at once. */
export function domPartsScript(list: string): string {
  return `(${domPartsFunction(list)})()`;
}
