// What a long list shows on screen, for the tests of the lists drawn as a window: the items
// (rows and headings) on screen, top to bottom, as lines ("# " and a heading's text, or a row's
// name), and whether they leave no gap on screen.
function seenOnScreen({ list, rows, heads, name }) {
  const el = document.getElementById(list);
  const box = el.getBoundingClientRect();
  const seen = [];
  for (const e of el.querySelectorAll(rows + ', ' + heads)) {
    const r = e.getBoundingClientRect();
    if (r.bottom <= 0 || r.top >= innerHeight) continue;
    seen.push({ line: e.matches(heads) ? '# ' + e.textContent : e.querySelector(name).textContent, top: r.top, bottom: r.bottom });
  }
  let whole = seen.length > 0 && seen[0].top <= Math.max(0, box.top + 1) + 0.5 &&
    seen[seen.length - 1].bottom >= Math.min(innerHeight, box.bottom - 1) - 0.5;
  for (let k = 1; k < seen.length; k++) whole = whole && Math.abs(seen[k].top - seen[k - 1].bottom) < 0.5;
  return { lines: seen.map((s) => s.line), whole };
}

// The expression that gives { lines, whole } in the page for the list described by `list` (its
// id), `rows` and `heads` (their selectors) and `name` (the selector of a row's text).
export function seenExpression(described) {
  return `(${seenOnScreen})(${JSON.stringify(described)})`;
}

// Scrolls the page to `where` (a fraction of its height, or 'end'), then waits for the rows of
// the new place: drawn on the scroll event.
export async function scrollPage(page, seen, where) {
  await page.evaluate((where) => {
    const max = document.documentElement.scrollHeight - innerHeight;
    window.scrollTo(0, where === 'end' ? max : Math.round(max * where));
  }, where);
  await page.waitForFunction(`${seen}.whole`);
}
