// Shared set-up of the medication catalogue's browser tests.
import { after, before } from 'node:test';
import { PIN, waitUntil } from './app-support.mjs';
import { launch, openPage } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';

export const MEDS_KEY = 'halvexis_meds';

// One browser and one fresh native side with an open session for the whole test file (the
// hooks are registered here); env.page and env.host are there once the file's tests run.
// env.load(settings) stores the settings (null removes a list, as after a reset) and loads the
// application page again, until its start-up has run (which seeds the catalogue when no list is
// stored).
export function catalogueApp() {
  let browser;
  const env = {
    host: null,
    page: null,
    async load(settings = {}) {
      for (const [keyName, value] of Object.entries(settings)) await env.host.invoke('save_setting', { keyName, value });
      await env.page.goto(env.host.url + 'halvexis-app.html');
      await env.page.waitForFunction(() => document.documentElement.style.visibility === '');
      await env.page.waitForLoadState('networkidle');
    },
    stored: () => env.host.invoke('get_setting', { keyName: MEDS_KEY }),
  };
  before(async () => {
    browser = await launch();
    env.host = await startHost();
    await env.host.invoke('create_account', { password: PIN });
    env.page = await openPage(browser);
  });
  after(async () => {
    await browser?.close();
    await env.host?.stop();
  });
  return env;
}

export async function showCatalogue(page) {
  await page.click('#mainNav [data-page="cabinet"]');
  await page.click('.cab-card[data-go="medicaments"]');
  await page.waitForSelector('#page-medicaments.active');
}

export async function cardNames(page) {
  return page.$$eval('#med-list .med-card-name', (els) => els.map((e) => e.textContent));
}

export async function storedWhen(env, check) {
  return waitUntil(async () => {
    const meds = await env.stored();
    return Array.isArray(meds) && check(meds) ? meds : null;
  });
}

export function med(name, dosage = '', forme = '') {
  return { name, dosage, forme };
}
