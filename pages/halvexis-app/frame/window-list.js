// A long list drawn as a window: the items near the screen, with empty blocks of the height of
// the items left out above and below them, so the list keeps its full height and any part of it
// is drawn as soon as it is scrolled to. The list is made of rows and headings (a day, an
// initial), each kind of one height, measured once the list is on screen and again after a
// resize. The first two items and the last one are always drawn, so that Tab into the list from
// the fields above or Shift+Tab from below reaches its first and last row as before; the row
// holding the focus stays drawn, and Tab on a row draws the next one (or the one before, with
// Shift) before the focus moves, wherever it lies.
//
// The screen keeps its own elements: `make(indices, previous)` gives the elements of those items,
// in that order (kept or made anew, as the screen sees fit; `previous` is whatever the screen
// passed to `draw` or `place`), and `drawn()` is called after each placement (to mark a row).
// A list not windowed is placed through the same `place`, whole or in parts, without spacers.

const WindowList = (() => {
  const AHEAD = 1000; // pixels drawn beyond the screen, above and below
  const MARGIN = 300; // the window is moved once the screen comes this close to its edges

  function create({ el, rowSelector, spacerClass, rowH, headH, isHead, make, drawn }) {
    const w = {
      count: 0, windowed: false,
      nodes: new Map(), // index → element
      indexOf: new Map(), // element → index
      headsBefore: null, // windowed: headsBefore[i] = headings among the items [0, i)
      rowH, headH, measured: false, // heights of a row and a heading, measured once drawn
      top: 0, bottom: 0, // windowed: the pixels of the list covered by the window
      pin: -1, // windowed: an item to draw besides the window (the row Tab goes to)
      shorter: false, // windowed: the list is shorter than it was drawn before (or was not windowed)
    };

    function offset(i) {
      const heads = w.headsBefore[i];
      return (i - heads) * w.rowH + heads * w.headH;
    }

    // The first item whose bottom is below `y` pixels from the top of the list.
    function itemAt(y) {
      let lo = 0;
      let hi = w.count - 1;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (offset(mid + 1) > y) hi = mid;
        else lo = mid + 1;
      }
      return lo;
    }

    function spacer(height) {
      const div = document.createElement('div');
      div.className = spacerClass;
      div.style.height = height + 'px';
      return div;
    }

    // The list now holds `count` items; a windowed one counts its headings for the spacers.
    function setItems(count, windowed) {
      const height = w.windowed ? offset(w.count) : Infinity;
      Object.assign(w, { count, windowed, pin: -1, headsBefore: null });
      if (!windowed) return;
      const heads = new Int32Array(count + 1);
      for (let i = 0; i < count; i++) heads[i + 1] = heads[i] + (isHead(i) ? 1 : 0);
      w.headsBefore = heads;
      w.shorter = offset(count) < height;
    }

    // The list's children were emptied by the screen: nothing is drawn any more.
    function forget() {
      w.nodes = new Map();
      w.indexOf = new Map();
    }

    // Makes the list hold the items of `ranges` ([from, to) pairs, sorted, apart), with a spacer
    // for each gap in a windowed list, keeping in place every element that stays.
    function place(ranges, previous) {
      const indices = [];
      for (const [from, to] of ranges) for (let i = from; i < to; i++) indices.push(i);
      const made = make(indices, previous);
      const nodes = new Map();
      const indexOf = new Map();
      const wanted = [];
      let end = 0;
      let k = 0;
      for (const [from, to] of ranges) {
        if (from > end) wanted.push(spacer(offset(from) - offset(end)));
        for (let i = from; i < to; i++, k++) {
          nodes.set(i, made[k]);
          indexOf.set(made[k], i);
          wanted.push(made[k]);
        }
        end = to;
      }
      if (w.windowed && end < w.count) wanted.push(spacer(offset(w.count) - offset(end)));
      const keep = new Set(wanted);
      for (let n = el.firstChild; n;) {
        const next = n.nextSibling;
        if (!keep.has(n)) el.removeChild(n);
        n = next;
      }
      let at = el.firstChild;
      for (const node of wanted) {
        if (node === at) at = at.nextSibling;
        else el.insertBefore(node, at);
      }
      w.nodes = nodes;
      w.indexOf = indexOf;
      if (drawn) drawn();
    }

    function focusedIndex() {
      const active = document.activeElement;
      const row = active && el.contains(active) ? active.closest(rowSelector) : null;
      const i = row ? w.indexOf.get(row) : undefined;
      return i === undefined ? -1 : i;
    }

    // The ranges a windowed list draws for the pixels [top, bottom) of the list.
    function windowRanges(top, bottom) {
      const n = w.count;
      const idx = [[0, 2], [itemAt(top), itemAt(bottom) + 1], [n - 1, n]];
      for (const i of [focusedIndex(), w.pin]) if (i >= 0 && i < n) idx.push([i, i + 1]);
      idx.sort((a, b) => a[0] - b[0]);
      const ranges = [];
      for (const [from, to] of idx) {
        const last = ranges[ranges.length - 1];
        if (last && from <= last[1]) last[1] = Math.max(last[1], to);
        else ranges.push([from, Math.min(to, n)]);
      }
      return ranges;
    }

    // The part of the list on screen, in pixels from its top; null while the page is hidden.
    function onScreen() {
      if (el.getClientRects().length === 0) return null;
      const top = el.getBoundingClientRect().top + el.clientTop;
      return [-top, window.innerHeight - top];
    }

    // Moves the window to the screen. `force` draws it again even when the screen is still
    // inside it; `previous` as for `place`.
    function move(force, previous) {
      const seen = onScreen();
      if (!seen && !force) return;
      const [from, to] = seen || [0, window.innerHeight];
      if (!force && from - MARGIN >= w.top && to + MARGIN <= w.bottom) return;
      w.top = Math.max(0, from - AHEAD);
      w.bottom = to + AHEAD;
      place(windowRanges(w.top, w.bottom), previous);
    }

    // The heights the spacers are made from, taken from the items drawn (the last row may have
    // no border).
    function measure() {
      let row = Infinity;
      let head = Infinity;
      for (const [i, node] of w.nodes) {
        if (node === el.lastElementChild) continue;
        const h = node.getBoundingClientRect().height;
        if (h <= 0) continue;
        if (isHead(i)) head = Math.min(head, h);
        else row = Math.min(row, h);
      }
      let changed = false;
      if (row !== Infinity && Math.abs(row - w.rowH) > 0.01) {
        w.rowH = row;
        changed = true;
      }
      if (head !== Infinity && Math.abs(head - w.headH) > 0.01) {
        w.headH = head;
        changed = true;
      }
      return changed;
    }

    // Draws a windowed list afresh, after `setItems`.
    function draw(previous) {
      move(true, previous);
      // The heights are taken once the list is on screen, and again after a resize.
      if (!w.measured && onScreen()) {
        w.measured = true;
        if (measure()) move(true);
      }
      // A list now shorter than the page was scrolled may have brought the page back to its
      // end: the window follows at once rather than a frame later.
      if (w.shorter) move(false);
    }

    // Scrolls the page so that the item `i` of a windowed list is in the middle of the screen,
    // drawn there.
    function reveal(i) {
      if (!w.windowed || i < 0 || i >= w.count) return;
      const seen = onScreen();
      if (!seen) return;
      window.scrollBy(0, Math.round(offset(i) - seen[0] - window.innerHeight / 2));
      move(true);
    }

    el.addEventListener('keydown', (e) => {
      if (e.key !== 'Tab' || !w.windowed || e.altKey || e.ctrlKey || e.metaKey) return;
      const row = e.target.closest(rowSelector);
      const i = row ? w.indexOf.get(row) : undefined;
      if (i === undefined) return;
      const step = e.shiftKey ? -1 : 1;
      let j = i + step;
      while (j >= 0 && j < w.count && isHead(j)) j += step;
      if (j < 0 || j >= w.count || w.nodes.has(j)) return;
      w.pin = j;
      place(windowRanges(w.top, w.bottom));
      w.pin = -1;
    });
    window.addEventListener('scroll', () => {
      if (w.windowed) move(false);
    }, { passive: true });
    // A new width (or zoom) may change the items' heights: they are taken again.
    window.addEventListener('resize', () => {
      w.measured = false;
      if (!w.windowed || !onScreen()) return;
      w.measured = true;
      move(true);
      if (measure()) move(true);
    });

    return {
      get windowed() { return w.windowed; },
      get nodes() { return w.nodes; },
      get indexOf() { return w.indexOf; },
      setItems, forget, place, draw, reveal,
    };
  }

  return { create };
})();
