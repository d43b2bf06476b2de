// What the login page does as it loads: the theme and the page's local keys, and a native side
// that fails to answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startBench, makeAccount, openLogin, waitText } from './login-helpers.mjs';

let bench;
before(async () => {
  bench = await startBench();
  await makeAccount(bench.host);
});
after(async () => bench && bench.close());

const state = (page) => page.evaluate(() => ({
  dark: document.body.classList.contains('dark'),
  icon: document.getElementById('loginThemeIcon').querySelector('circle') ? 'sun' : 'moon',
  prefs: localStorage.getItem('halvexis_prefs'),
}));

async function reloadWith(page, items) {
  await page.evaluate((kv) => {
    for (const [k, v] of Object.entries(kv)) localStorage.setItem(k, v);
  }, items);
  await page.reload();
  await page.waitForSelector('.panel.active');
}

test('the chosen theme outlives a reload and the other preferences survive its write', async () => {
  const page = await openLogin(bench, { context: { colorScheme: 'dark' } });
  await reloadWith(page, {
    halvexis_prefs: JSON.stringify({ sound: false, zoom: 110 }),
    halvexis_password: 'old',
    halvexis_session: 'old',
  });
  // No theme stored: the system's dark preference.
  assert.deepEqual(await state(page), { dark: true, icon: 'sun', prefs: '{"sound":false,"zoom":110}' });
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('halvexis_password'), localStorage.getItem('halvexis_session')]), [null, null]);

  await page.click('#loginThemeBtn');
  assert.deepEqual(await state(page), { dark: false, icon: 'moon', prefs: '{"sound":false,"zoom":110,"theme":"clair"}' });
  await page.reload();
  await page.waitForSelector('.panel.active');
  assert.equal((await state(page)).dark, false);

  await page.click('#loginThemeBtn');
  assert.deepEqual(await state(page), { dark: true, icon: 'sun', prefs: '{"sound":false,"zoom":110,"theme":"sombre"}' });

  // An unreadable value is replaced by one holding only the theme.
  await reloadWith(page, { halvexis_prefs: '{"theme":' });
  assert.equal((await state(page)).dark, true);
  await page.click('#loginThemeBtn');
  assert.deepEqual(await state(page), { dark: false, icon: 'moon', prefs: '{"theme":"clair"}' });
  await page.context().close();
});

test('a native side that cannot answer shows the PIN panel with the back-end error', async () => {
  // The account check reads the settings table; take it away under the running host.
  execFileSync('sqlite3', [bench.host.dbPath, 'DROP TABLE settings;']);
  const page = await openLogin(bench);
  assert.equal(await page.locator('#pinPanel').isVisible(), true);
  await waitText(page, '#pinMsg', "Erreur backend. Redémarrez l'application.");
  assert.match(await page.locator('#pinMsg').getAttribute('class'), /\berror\b/);
  await page.context().close();
});
