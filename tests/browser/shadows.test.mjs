// The soft shadows of the cards and panels, drawn as rings without a blur, look as the blurred
// shadows do: cards, the settings' panels and the hub's cards of several sizes, in both themes,
// in Chromium and in WebKitGTK (the engine of the application's window).
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';
import { startEngine } from '../../bench/engines.mjs';
import { screenshotDifference } from './lib/pixels.mjs';

const read = (p) => readFile(new URL(p, import.meta.url), 'utf8');
const styles = (await read('../../pages/shared/theme.css')) + (await read('../../pages/halvexis-app/frame/style.css'));

// The look the shadows are to keep, over the theme's own rules.
const BLURRED = `
:root { --sh-panel: 0 4px 20px rgba(0,0,0,.06); --sh-card: 0 4px 20px rgba(0,0,0,.05); }
body.dark { --sh-panel: 0 4px 20px rgba(0,0,0,.06); --sh-card: 0 4px 20px rgba(0,0,0,.3); }`;

const box = (cls, w, h) => `<div class="${cls}" style="width:${w}px;height:${h}px"></div>`;
const BOXES = `<div style="padding:30px;display:flex;flex-wrap:wrap;gap:28px;align-items:flex-start">
${box('card', 220, 110)}${box('card', 220, 110)}${box('card', 600, 300)}${box('card', 300, 60)}${box('card', 40, 40)}
${box('set-panel', 500, 200)}${box('set-nav', 200, 60)}${box('cab-card', 300, 230)}</div>`;

const page = (css, dark) => `<!doctype html><html><head><style>${styles}${css}` +
  '*{transition:none!important;animation:none!important}</style></head>' +
  `<body class="${dark ? 'dark' : ''}" style="margin:0">${BOXES}</body></html>`;

let server;
let base;
before(async () => {
  server = createServer((req, res) => {
    const [, look, theme] = new URL(req.url, 'http://localhost').pathname.split('/');
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.end(page(look === 'blurred' ? BLURRED : '', theme === 'dark'));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});
after(() => server?.close());

// Each look and theme has an address of its own: the engine's wait for the page opened goes by
// the address.
async function shot(engine, blurred, dark) {
  await engine.open(`${base}/${blurred ? 'blurred' : 'rings'}/${dark ? 'dark' : 'light'}`);
  // Two frames after the document is there, it has been painted; a screenshot taken from the X
  // server may still come before the window shows that paint, so the shots go on until two
  // in a row are the same.
  await engine.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  let last = Buffer.from(await engine.screenshot()).toString('base64');
  for (;;) {
    const next = Buffer.from(await engine.screenshot()).toString('base64');
    const { peak, same } = await screenshotDifference(engine.evaluate, last, next);
    if (same && peak === 0) return next;
    last = next;
  }
}

for (const name of ['chromium', 'webkit']) {
  test(`${name}: the shadows drawn as rings look as the blurred shadows`, async () => {
    const engine = await startEngine(name);
    try {
      for (const dark of [false, true]) {
        const rings = await shot(engine, false, dark);
        const blurred = await shot(engine, true, dark);
        const { peak, same } = await screenshotDifference(engine.evaluate, rings, blurred);
        const where = `${name}${dark ? ', dark' : ''}`;
        assert.ok(same, `${where}: screenshots of different sizes`);
        // The blurred shadow is up to eight levels dark beside a card; the rings stay within
        // three of it (at the rounded corners, where a blur is lighter). A shadow left out, or
        // with rings of twice the darkness, differs by more.
        assert.ok(peak <= 3, `${where}: a pixel differs by ${peak} levels`);
      }
    } finally {
      await engine.close();
    }
  });
}
