// The tour layer on a small page of its own: where the bubble and its arrow go, targets that
// come late or never, scrolling, keys, the click trap and questions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { launch } from './lib/browser.mjs';
import { waitUntil } from './app-support.mjs';

const W = 1000;
const H = 700;
let browser;
let engine;
let sheet;

before(async () => {
  browser = await launch();
  // The layer's scripts in their page order, joined as one.
  const pieces = ['layout.js', 'tour.js'].map((name) => readFile('pages/halvexis-app/tours/' + name, 'utf8'));
  engine = (await Promise.all(pieces)).join('\n');
  sheet = await readFile('pages/halvexis-app/tours/style.css', 'utf8');
});
after(async () => browser && browser.close());

// A page with the layer's script and style, a few page colours, and `body` as its markup.
async function fixture(body = '') {
  const page = await browser.newPage({ viewport: { width: W, height: H } });
  page.warnings = [];
  page.on('console', (m) => m.type() === 'warning' && page.warnings.push(m.text()));
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  await page.setContent(`<!doctype html><html><head><style>
    :root { --primary: #4A90E2; --primary-dark: #357ABD; --primary-light: #EBF4FF; --border: #E5E5EA; --text: #1D1D1F; }
    body { margin: 0; font-family: sans-serif; }
    .box { position: fixed; background: #ccc; }
  </style></head><body>${body}</body></html>`);
  await page.addStyleTag({ content: sheet });
  await page.addScriptTag({ content: engine });
  await page.evaluate(() => {
    window.__log = [];
    window.__opts = {
      onStep: (i) => window.__log.push(['step', i]),
      onFinish: (finished, reached) => window.__log.push(['finish', finished, reached]),
    };
  });
  return page;
}

async function closePage(page) {
  assert.deepEqual(page.errors, []);
  await page.close();
}

const shown = (page) => page.waitForSelector('#tvtour-bubble.in');
const log = (page) => page.evaluate(() => window.__log);
const title = (page) => page.textContent('#tvtour-title');

// Where the layer put its pieces (their own positions, not the rectangles of the animation
// on its way there).
async function layout(page) {
  return page.evaluate(() => {
    const box = (id) => {
      const el = document.getElementById(id);
      const left = parseFloat(el.style.left);
      const top = parseFloat(el.style.top);
      const width = id === 'tvtour-spot' ? parseFloat(el.style.width) : el.offsetWidth;
      const height = id === 'tvtour-spot' ? parseFloat(el.style.height) : el.offsetHeight;
      return { left, top, width, height, right: left + width, bottom: top + height };
    };
    const arrow = document.getElementById('tvtour-arrow');
    return {
      bubble: box('tvtour-bubble'),
      spot: box('tvtour-spot'),
      arrow: arrow.className,
      arrowLeft: parseFloat(arrow.style.left),
      arrowTop: parseFloat(arrow.style.top),
      veiled: document.getElementById('tvtour-root').classList.contains('veiled'),
      flat: document.getElementById('tvtour-spot').classList.contains('flat'),
    };
  });
}

test('the bubble takes the first side that fits, stays in the window, and its arrow points at the hole', async () => {
  const cases = [
    // [what, target box (left, top, width, height), side, arrow]
    ['near the top left corner: below, arrow held off the corner', [4, 4, 40, 30], 'below', 'up'],
    ['near the bottom right corner: above', [930, 640, 50, 40], 'above', 'down'],
    ['tall, along the right edge: to its left', [900, 10, 90, 680], 'left', 'right'],
    ['tall, along the left edge: to its right', [10, 10, 90, 680], 'right', 'left'],
    ['as large as the window: centred', [0, 0, W, H], 'centre', 'none'],
  ];
  for (const [what, [x, y, w, h], side, arrow] of cases) {
    const page = await fixture(`<div id="t" class="box" style="left:${x}px;top:${y}px;width:${w}px;height:${h}px"></div>`);
    await page.evaluate(() => TVTour.start([{ el: '#t', title: 'A', text: 'B' }], window.__opts));
    await shown(page);
    const l = await layout(page);
    const b = l.bubble;
    // The hole is the target grown by the default padding of 8.
    assert.deepEqual([l.spot.left, l.spot.top, l.spot.width, l.spot.height], [x - 8, y - 8, w + 16, h + 16], what);
    assert.equal(l.flat, false, what);
    assert.equal(l.veiled, false, what);
    assert.equal(l.arrow, arrow, what);
    assert.ok(b.left >= 12 && b.top >= 12 && b.right <= W - 12 && b.bottom <= H - 12, what + ': ' + JSON.stringify(b));
    const hole = { left: x - 8, top: y - 8, right: x + w + 8, bottom: y + h + 8 };
    const cx = (hole.left + hole.right) / 2;
    const cy = (hole.top + hole.bottom) / 2;
    if (side === 'below') assert.equal(b.top, hole.bottom + 16, what);
    if (side === 'above') assert.equal(b.bottom, hole.top - 16, what);
    if (side === 'left') assert.equal(b.right, hole.left - 16, what);
    if (side === 'right') assert.equal(b.left, hole.right + 16, what);
    if (arrow === 'up' || arrow === 'down') {
      const want = Math.round(Math.min(Math.max(cx - b.left - 9, 16), b.width - 34));
      assert.equal(l.arrowLeft, want, what);
      assert.ok(l.arrowLeft >= 16 && l.arrowLeft <= b.width - 34, what);
    }
    if (arrow === 'left' || arrow === 'right') assert.equal(l.arrowTop, Math.round(cy - b.top - 9), what);
    if (side === 'centre') {
      assert.equal(b.left, Math.round((W - b.width) / 2), what);
      assert.equal(b.top, Math.round((H - b.height) / 2), what);
    }
    await closePage(page);
  }
});

test('a target that appears late is lit; one that never appears gives a centred step and a warning', async () => {
  const page = await fixture();
  // The page clock: the element comes 600 ms in, well inside the 1500 ms the search lasts,
  // however busy the machine is.
  await page.clock.install();
  await page.evaluate(() => {
    setTimeout(() => {
      document.body.insertAdjacentHTML('beforeend', '<div id="late" class="box" style="left:300px;top:200px;width:120px;height:40px"></div>');
    }, 600);
    TVTour.start([{ el: '#late', title: 'Tard' }, { el: '#nowhere', title: 'Absent' }], window.__opts);
  });
  await page.clock.runFor(1000);
  await shown(page);
  let l = await layout(page);
  assert.deepEqual([l.spot.left, l.spot.top], [292, 192]);
  assert.equal(l.arrow, 'up');

  await page.click('#tvtour-next');
  await page.clock.runFor(2500);
  await page.waitForFunction(() => document.getElementById('tvtour-title').textContent === 'Absent' &&
    document.getElementById('tvtour-bubble').classList.contains('in'));
  l = await layout(page);
  assert.equal(l.veiled, true);
  assert.equal(l.flat, true);
  assert.equal(l.arrow, 'none');
  assert.equal(l.spot.width, 0);
  assert.equal(l.bubble.left, Math.round((W - l.bubble.width) / 2));
  assert.ok(page.warnings.some((w) => w.includes('#nowhere')), page.warnings.join('\n'));
  await closePage(page);
});

test('a target below the visible area is scrolled to the middle before the bubble is placed next to it', async () => {
  const page = await fixture('<div style="height:3000px"></div><div id="far" style="height:40px;width:200px;background:#ccc"></div><div style="height:2000px"></div>');
  await page.evaluate(() => TVTour.start([{ el: '#far', title: 'Loin' }], window.__opts));
  await shown(page);
  // A smooth scroll may still run when the bubble shows: the layer follows it to the end. Wait
  // until the page has stood still for a few frames, then read the target and the layer together.
  await page.waitForFunction(() => {
    const y = window.scrollY;
    window.__still = y === window.__lastY ? (window.__still || 0) + 1 : 0;
    window.__lastY = y;
    return window.__still >= 5;
  }, null, { polling: 'raf' });
  const far = await page.evaluate(() => document.getElementById('far').getBoundingClientRect().toJSON());
  const l = await layout(page);
  assert.ok(Math.abs(far.top + far.height / 2 - H / 2) < 30, JSON.stringify(far));
  assert.equal(l.spot.top, far.top - 8);
  assert.equal(l.bubble.top, far.bottom + 8 + 16);
  await closePage(page);
});

test('start begins at the step asked for only when it is one of the steps', async () => {
  const page = await fixture();
  for (const [from, want] of [[2, '3'], [3, '1'], [0, '1'], [-1, '1'], [1.5, '1'], ['2', '1']]) {
    await page.evaluate((from) => TVTour.start([{ title: '1' }, { title: '2' }, { title: '3' }], window.__opts, from), from);
    await shown(page);
    assert.equal(await title(page), want, 'fromStep ' + from);
    assert.equal(await page.textContent('#tvtour-stepno'), want + ' / 3');
  }
  // Nothing to show: no tour.
  await page.evaluate(() => TVTour.stop(false));
  await page.evaluate(() => { TVTour.start([], window.__opts); TVTour.start('x', window.__opts); });
  assert.equal(await page.evaluate(() => TVTour.isRunning()), false);
  await closePage(page);
});

test('the keys move through the steps, Escape skips, and the focus stays in the bubble', async () => {
  const page = await fixture('<button id="outside">dehors</button>');
  await page.evaluate(() => TVTour.start([
    { title: 'Un', text: '<b>gras</b>' },
    { title: 'Deux', nextLabel: 'Allons-y' },
    { title: 'Trois' },
  ], window.__opts));
  await shown(page);
  // Texts are shown as they are, never read as markup.
  assert.equal(await page.textContent('#tvtour-text'), '<b>gras</b>');
  assert.equal(await page.isVisible('#tvtour-prev'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tvtour-next');

  const seen = async (want, next) => {
    await page.waitForFunction((w) => document.getElementById('tvtour-title').textContent === w &&
      document.getElementById('tvtour-bubble').classList.contains('in'), want);
    if (next !== undefined) assert.equal(await page.textContent('#tvtour-next'), next);
  };
  await page.keyboard.press('ArrowRight');
  await seen('Deux', 'Allons-y');
  await page.keyboard.press('Enter');
  await seen('Trois', 'Terminer');
  await page.keyboard.press('ArrowLeft');
  await seen('Deux');

  // Tab goes round the skip, back and forward buttons only.
  const ring = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    ring.push(await page.evaluate(() => document.activeElement.id));
  }
  assert.deepEqual(ring, ['tvtour-skip', 'tvtour-prev', 'tvtour-next', 'tvtour-skip']);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tvtour-next');

  await page.keyboard.press('Escape');
  await waitUntil(async () => (await log(page)).some((e) => e[0] === 'finish'));
  assert.deepEqual((await log(page)).filter((e) => e[0] === 'finish'), [['finish', false, 1]]);
  await page.waitForFunction(() => !document.getElementById('tvtour-root').classList.contains('on'));

  // With onSkip, Escape and the skip button call it in place of the stop.
  await page.evaluate(() => TVTour.start([{ title: 'A' }, { title: 'B' }], { onSkip: (i) => window.__log.push(['skip', i]) }, 1));
  await shown(page);
  await page.keyboard.press('Escape');
  await page.click('#tvtour-skip');
  assert.deepEqual((await log(page)).filter((e) => e[0] === 'skip'), [['skip', 1], ['skip', 1]]);
  assert.equal(await page.evaluate(() => TVTour.isRunning()), true);
  await closePage(page);
});

test('pressing "Suivant" quickly moves one step: a bubble on its way in takes no press', async () => {
  const page = await fixture();
  await page.evaluate(() => TVTour.start([{ title: '1' }, { title: '2' }, { title: '3' }, { title: '4' }], window.__opts));
  await shown(page);
  await page.evaluate(() => {
    for (let i = 0; i < 5; i++) document.getElementById('tvtour-next').click();
  });
  await shown(page);
  assert.equal(await title(page), '2');
  assert.deepEqual(await log(page), [['step', 0], ['step', 1]]);
  // Steps changed before their bubble showed: only the last one is drawn.
  await page.evaluate(() => { TVTour.goTo(2); TVTour.goTo(3); TVTour.goTo(0); });
  await shown(page);
  assert.equal(await title(page), '1');
  assert.deepEqual((await log(page)).slice(2), [['step', 0]]);
  await closePage(page);
});

test('an interactive step lets through only clicks on its target and the bubble, and the trap goes with the step', async () => {
  const page = await fixture(`<div id="t" class="box" style="left:100px;top:100px;width:120px;height:40px"></div>
    <button id="other" style="position:fixed;left:600px;top:500px">autre</button>`);
  await page.evaluate(() => {
    window.__clicks = [];
    document.addEventListener('click', (e) => window.__clicks.push(e.target.id));
    window.__ready = false;
    TVTour.start([
      { el: '#t', title: 'Cliquez', clickable: true },
      { el: '#t', title: 'Attendez', advanceWhen: () => window.__ready },
      { title: 'Fin' },
    ], window.__opts);
  });
  await shown(page);
  assert.equal(await page.isVisible('#tvtour-next'), false);
  await page.click('#other');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  assert.equal(await title(page), 'Cliquez');
  assert.deepEqual(await page.evaluate(() => window.__clicks), []);

  await page.click('#t');
  await page.waitForFunction(() => document.getElementById('tvtour-title').textContent === 'Attendez');
  // The poller decides here: a click on the target moves nothing.
  await shown(page);
  await page.click('#t');
  await page.evaluate(() => (window.__ready = true));
  await page.waitForFunction(() => document.getElementById('tvtour-title').textContent === 'Fin');
  assert.deepEqual(await page.evaluate(() => window.__clicks), ['t', 't']);

  // Back on an interactive step, then Escape: the page takes clicks again.
  await shown(page);
  await page.evaluate(() => TVTour.goTo(0));
  await shown(page);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('tvtour-root').classList.contains('on'));
  await page.click('#other');
  // A question during an interactive step ends the trap too.
  await page.evaluate(() => TVTour.start([{ el: '#t', title: 'Cliquez', clickable: true }], window.__opts));
  await shown(page);
  await page.evaluate(() => TVTour.ask({ title: 'Q', actions: [{ label: 'OK', fn: () => window.__clicks.push('ok') }] }));
  await shown(page);
  await page.click('.tvtour-ask button');
  await page.waitForFunction(() => !document.getElementById('tvtour-root').classList.contains('on'));
  await page.click('#other');
  assert.deepEqual(await page.evaluate(() => window.__clicks), ['t', 't', 'other', 'ok', '', 'other']);
  await closePage(page);
});

test('a question ends a running tour without its onFinish, and one asked right after a tour keeps the dark layer on', async () => {
  const page = await fixture();
  await page.evaluate(() => TVTour.start([{ title: 'A' }, { title: 'B' }], window.__opts));
  await shown(page);
  await page.evaluate(() => {
    window.__offs = 0;
    const root = document.getElementById('tvtour-root');
    new MutationObserver(() => {
      if (!root.classList.contains('on')) window.__offs++;
    }).observe(root, { attributes: true, attributeFilter: ['class'] });
    window.__asked = [];
    TVTour.stop(true);
    TVTour.hold();
    setTimeout(() => TVTour.ask({
      title: 'Encore ?',
      text: 'Texte',
      badge: 'Nouveau',
      actions: [
        { label: 'Oui', kind: 'primary', fn: () => window.__asked.push('oui') },
        { label: 'Non', kind: 'ghost', fn: () => { throw new Error('refusé'); } },
      ],
    }), 200);
  });
  await page.waitForFunction(() => document.querySelectorAll('.tvtour-ask button').length === 2 &&
    document.getElementById('tvtour-bubble').classList.contains('in'));
  assert.equal(await page.evaluate(() => window.__offs), 0);
  assert.deepEqual(await log(page), [['step', 0], ['finish', true, 0]]);
  const q = await page.evaluate(() => ({
    badge: document.getElementById('tvtour-stepno').hidden ? null : document.getElementById('tvtour-stepno').textContent,
    skip: document.getElementById('tvtour-skip').hidden,
    foot: document.getElementById('tvtour-foot').hidden,
    buttons: Array.from(document.querySelectorAll('.tvtour-ask button')).map((b) => [b.textContent, b.className]),
    focus: document.activeElement.textContent,
  }));
  assert.deepEqual(q, {
    badge: 'Nouveau', skip: true, foot: true,
    buttons: [['Oui', 'tvtour-btn primary'], ['Non', 'tvtour-btn ghost']], focus: 'Oui',
  });
  // Escape answers nothing; a question is closed by its buttons.
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('.tvtour-ask button'), true);

  // A question over a running tour: the tour ends without onFinish. An action that throws
  // still closes the question.
  await page.evaluate(() => TVTour.start([{ title: 'A' }], window.__opts));
  await shown(page);
  await page.evaluate(() => TVTour.ask({ title: 'Sans badge', actions: [{ label: 'Non', kind: 'ghost', fn: () => { throw new Error('x'); } }] }));
  await shown(page);
  assert.equal(await page.isVisible('#tvtour-stepno'), false);
  assert.equal(await page.evaluate(() => TVTour.isRunning()), false);
  await page.click('.tvtour-ask button');
  await page.waitForFunction(() => !document.getElementById('tvtour-root').classList.contains('on'));
  assert.deepEqual((await log(page)).filter((e) => e[0] === 'finish'), [['finish', true, 0]]);
  await closePage(page);
});

test('the progress dots stay on one line beside the buttons, on the last step too', async () => {
  const page = await fixture();
  const steps = Array.from({ length: 12 }, (_, k) => ({ title: 'Étape ' + (k + 1), text: 'Texte' }));
  for (const from of [1, 6, 12]) {
    await page.evaluate(([steps, from]) => TVTour.start(steps, window.__opts, from), [steps, from]);
    await shown(page);
    await page.waitForFunction(() => document.querySelector('#tvtour-dots span.on').offsetWidth === 16);
    const rows = await page.evaluate(() => ({
      dots: new Set([...document.querySelectorAll('#tvtour-dots span')].map((d) => d.getBoundingClientRect().top)).size,
      foot: document.querySelector('.tvtour-foot').getBoundingClientRect().height <= 40,
    }));
    assert.deepEqual(rows, { dots: 1, foot: true }, 'step ' + from);
  }
  await page.evaluate(() => TVTour.stop(false));
  await closePage(page);
});
