// Shared pieces of the login page tests: a fresh test host and browser per test file, an account
// made through the native side, and the page opened with its clock under the test's control.
import assert from 'node:assert/strict';
import { startHost } from './lib/host.mjs';
import { launch } from './lib/browser.mjs';

export const PIN = '482915';
export const APP_PAGE = /\/halvexis-app\.html(\?|#|$)/;

// Resolves when the page's own frame asks for the application page. Call it before the action
// that hands over; the request is what counts, whatever the application page then does.
export function handOver(page) {
  return page.waitForRequest(
    (r) => APP_PAGE.test(r.url()) && r.isNavigationRequest() && r.frame() === page.mainFrame(),
    { timeout: 60000 },
  );
}

// A host with its browser; `close` stops both.
export async function startBench(hostOptions = {}) {
  const host = await startHost(hostOptions);
  const browser = await launch();
  return {
    host,
    browser,
    async close() {
      await browser.close();
      await host.stop();
    },
  };
}

// Creates the account on the native side and locks the session again, as after a restart.
export async function makeAccount(host, pin = PIN) {
  const code = await host.invoke('create_account', { password: pin });
  assert.match(code, /^[0-9A-F]{4}(-[0-9A-F]{4}){3}$/);
  await host.invoke('lock_session');
  return code;
}

// Opens the login page in a fresh context and waits until one panel is shown. With `clock`, the
// page's timers are frozen once it has started, so messages and countdowns move only when the
// test runs the clock.
export async function openLogin(bench, { clock = false, context = {} } = {}) {
  const ctx = await bench.browser.newContext(context);
  const page = await ctx.newPage();
  page.on('pageerror', (e) => console.error('[page error]', e.message));
  if (clock) await page.clock.install({ time: new Date('2025-03-03T09:00:00') });
  await page.goto(bench.host.loginUrl);
  await page.waitForSelector('.panel.active');
  if (clock) await page.clock.pauseAt(new Date('2025-03-03T09:05:00'));
  return page;
}

export async function typePin(page, digits) {
  await page.locator('.pin-box').first().focus();
  await page.keyboard.type(digits);
}

export async function pasteInto(locator, text) {
  const page = locator.page();
  await page.evaluate((t) => navigator.clipboard.writeText(t), text);
  await locator.focus();
  await page.keyboard.press('Control+V');
}

// Waits until the element's text is exactly `expected`; fails with the text it last had.
export async function waitText(page, selector, expected, timeout = 60000) {
  try {
    await page.waitForFunction(
      ([s, t]) => {
        const el = document.querySelector(s);
        return el !== null && el.textContent.trim() === t;
      },
      [selector, expected],
      { timeout, polling: 50 },
    );
  } catch {
    const actual = await page.locator(selector).textContent().catch(() => null);
    assert.fail(`${selector}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}
