// The window's backdrop, each of its three gradients drawn only over the box where it shows,
// looks as the three gradients over the whole window do: at two window sizes, with and
// without a page long enough to scroll, in both themes.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { launch } from './lib/browser.mjs';
import { screenshotDifference } from './lib/pixels.mjs';

const theme = await readFile(new URL('../../pages/shared/theme.css', import.meta.url), 'utf8');

// The look the backdrop is to keep, over the theme's own rules.
const WHOLE_WINDOW = `
body {
  background-size: auto; background-position: 0 0; background-repeat: repeat;
  background-image:
    radial-gradient(ellipse 80% 60% at 10% 8%, rgba(74,144,226,.08), transparent 55%),
    radial-gradient(ellipse 70% 50% at 88% 88%, rgba(52,199,89,.06), transparent 55%),
    radial-gradient(ellipse 60% 40% at 55% 0%, rgba(175,82,222,.05), transparent 50%);
}
body.dark {
  background-image:
    radial-gradient(ellipse 80% 60% at 10% 8%, rgba(90,200,250,.06), transparent 55%),
    radial-gradient(ellipse 70% 50% at 88% 88%, rgba(52,199,89,.04), transparent 55%),
    radial-gradient(ellipse 60% 40% at 55% 0%, rgba(175,82,222,.05), transparent 50%);
}`;

let browser;
let page;
before(async () => {
  browser = await launch();
  page = await browser.newPage();
});
after(async () => browser?.close());

async function shot(css, { dark, tall }) {
  await page.setContent(`<!doctype html><style>${css}</style><body class="${dark ? 'dark' : ''}">` +
    `<div style="height:${tall ? 3000 : 10}px"></div></body>`);
  return (await page.screenshot()).toString('base64');
}

test('the backdrop drawn box by box looks as the gradients over the whole window', async () => {
  for (const size of [{ width: 1280, height: 800 }, { width: 900, height: 1000 }]) {
    await page.setViewportSize(size);
    for (const dark of [false, true]) {
      for (const tall of [false, true]) {
        const drawn = await shot(theme, { dark, tall });
        const expected = await shot(theme + WHOLE_WINDOW, { dark, tall });
        const { peak, differing, same } = await screenshotDifference((fn, arg) => page.evaluate(fn, arg), drawn, expected);
        const where = `${size.width}x${size.height}${dark ? ', dark' : ''}${tall ? ', scrolling' : ''}`;
        assert.ok(same, `${where}: screenshots of different sizes`);
        // One level of a channel is the gradients' rounding; a box out of place differs by more.
        assert.ok(peak <= 1, `${where}: a pixel differs by ${peak} levels (${differing} pixels differ)`);
      }
    }
  }
});
