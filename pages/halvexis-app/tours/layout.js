// Where the guided tour's pieces go in the window: the hole lit around the target, the speech
// bubble next to it and the bubble's arrow. It only measures and sets positions: tour.js, which
// loads after it, owns the layer's nodes and its steps and calls it with them.

var TVTourLayout = (function () {
  const GAP = 16;
  const MARGIN = 12;
  const ARROW_HALF = 9;
  const ARROW_EDGE = 16;

  function _viewport() {
    return { vw: window.innerWidth, vh: window.innerHeight };
  }

  // The bubble in the middle of the window, over an even veil, with no hole and no arrow.
  function centred(ui) {
    const { vw, vh } = _viewport();
    ui.root.classList.add('veiled');
    ui.spot.classList.add('flat');
    Object.assign(ui.spot.style, { left: vw / 2 + 'px', top: vh / 2 + 'px', width: '0px', height: '0px' });
    ui.arrow.className = 'none';
    ui.arrow.style.left = '';
    ui.arrow.style.top = '';
    const w = ui.bubble.offsetWidth;
    const h = ui.bubble.offsetHeight;
    ui.bubble.style.left = Math.round((vw - w) / 2) + 'px';
    ui.bubble.style.top = Math.round((vh - h) / 2) + 'px';
  }

  function _clamp(v, lo, hi) {
    return Math.max(lo, Math.min(v, hi));
  }

  // The hole around the target and the bubble beside it, on the first side where it fits, its
  // arrow pointing at the target; centred when the target is missing or has no size.
  function place(ui, target, step) {
    const r = target && target.isConnected ? target.getBoundingClientRect() : null;
    if (!r || (r.width === 0 && r.height === 0)) {
      centred(ui);
      return;
    }
    const shown = step || {};
    const pad = Number.isFinite(shown.padding) ? shown.padding : 8;
    const radius = Number.isFinite(shown.radius) ? shown.radius : 14;
    ui.root.classList.remove('veiled');
    ui.spot.classList.remove('flat');
    const hole = { left: r.left - pad, top: r.top - pad, right: r.right + pad, bottom: r.bottom + pad };
    Object.assign(ui.spot.style, {
      left: hole.left + 'px',
      top: hole.top + 'px',
      width: hole.right - hole.left + 'px',
      height: hole.bottom - hole.top + 'px',
      borderRadius: radius + 'px',
    });

    const { vw, vh } = _viewport();
    const w = ui.bubble.offsetWidth;
    const h = ui.bubble.offsetHeight;
    const cx = (hole.left + hole.right) / 2;
    const cy = (hole.top + hole.bottom) / 2;
    let side;
    if (hole.bottom + GAP + h <= vh - MARGIN) side = 'below';
    else if (hole.top - GAP - h >= MARGIN) side = 'above';
    else if (hole.right + GAP + w <= vw - MARGIN) side = 'right';
    else if (hole.left - GAP - w >= MARGIN) side = 'left';
    else side = 'centre';

    let left;
    let top;
    if (side === 'below' || side === 'above') {
      left = cx - w / 2;
      top = side === 'below' ? hole.bottom + GAP : hole.top - GAP - h;
    } else if (side === 'right' || side === 'left') {
      top = cy - h / 2;
      left = side === 'right' ? hole.right + GAP : hole.left - GAP - w;
    } else {
      left = (vw - w) / 2;
      top = (vh - h) / 2;
    }
    left = Math.round(_clamp(left, MARGIN, vw - w - MARGIN));
    top = Math.round(_clamp(top, MARGIN, vh - h - MARGIN));
    ui.bubble.style.left = left + 'px';
    ui.bubble.style.top = top + 'px';

    const arrowClass = { below: 'up', above: 'down', right: 'left', left: 'right', centre: 'none' }[side];
    ui.arrow.className = arrowClass;
    ui.arrow.style.left = '';
    ui.arrow.style.top = '';
    if (arrowClass === 'up' || arrowClass === 'down') {
      ui.arrow.style.left = Math.round(_clamp(cx - left - ARROW_HALF, ARROW_EDGE, w - 34)) + 'px';
    } else if (arrowClass === 'left' || arrowClass === 'right') {
      ui.arrow.style.top = Math.round(_clamp(cy - top - ARROW_HALF, ARROW_EDGE, h - 34)) + 'px';
    }
  }

  return { centred, place };
})();
