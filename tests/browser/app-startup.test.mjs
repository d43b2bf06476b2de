// Start-up of the application page against the real native side: the working copy and its
// date repair, the stored preferences, legacy drafts, a start-up whose reads fail, and the
// reload after the native side reports a restored database.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openPage } from './lib/browser.mjs';
import { PIN, appEnv, openApp, sql, waitUntil } from './app-support.mjs';

const LOGIN = /\/halvexis-login\.html$/;
// Row times are whole seconds of the wall clock: waits until it is past the given one, so that a
// row written from now on shows a later time.
const pastSecond = (ts) => waitUntil(() => Math.floor(Date.now() / 1000) > Number(ts), { interval: 20 });
const latestTs = (env) => sql(env, 'SELECT max(ts) FROM consultations');

describe('start-up', () => {
  let env;
  before(async () => {
    env = await appEnv();
  });
  after(async () => env?.close());

  test('consultation dates kept as DD/MM/YYYY are stored as ISO once, ISO ones are not saved again', async () => {
    await env.host.invoke('save_consultation', { consult: { id: 'c-fr', patient: 'Amel Haddad', date: '05/03/2024' } });
    await env.host.invoke('save_consultation', { consult: { id: 'c-iso', patient: 'Amel Haddad', date: '2024-03-05' } });
    await env.host.invoke('save_consultation', { consult: { id: 'c-text', patient: 'Amel Haddad', date: 'hier' } });
    const before = Object.fromEntries(sql(env, 'SELECT id, ts FROM consultations').split('\n').map((l) => l.split('|')));
    await pastSecond(latestTs(env));

    const page = await openApp(env);
    const rows = await waitUntil(async () => {
      const list = await env.host.invoke('get_all_consultations');
      return list.find((c) => c.id === 'c-fr').date === '2024-03-05' && list;
    });
    assert.equal(rows.find((c) => c.id === 'c-iso').date, '2024-03-05');
    assert.equal(rows.find((c) => c.id === 'c-text').date, 'hier');
    assert.equal(
      await page.evaluate(() => Frame.CONSULTS.map((c) => c.id + '=' + c.date).sort().join(',')),
      'c-fr=2024-03-05,c-iso=2024-03-05,c-text=hier',
    );

    await page.waitForLoadState('networkidle');
    const afterLoad = Object.fromEntries(sql(env, 'SELECT id, ts FROM consultations').split('\n').map((l) => l.split('|')));
    assert.ok(Number(afterLoad['c-fr']) > Number(before['c-fr']), 'the repaired consultation is written again');
    assert.equal(afterLoad['c-iso'], before['c-iso']);
    assert.equal(afterLoad['c-text'], before['c-text']);

    // The next load finds nothing left to repair.
    await pastSecond(latestTs(env));
    await page.reload();
    await page.waitForLoadState('networkidle');
    assert.equal(sql(env, "SELECT ts FROM consultations WHERE id = 'c-fr'"), afterLoad['c-fr']);
    await page.close();
  });

  test('stored preferences set the theme and the sound switch; none leaves both alone', async () => {
    const cases = [
      // stored value, dark theme?, icon drawn, "halvexis_sound" afterwards (from "true" before)
      { prefs: null, dark: false, icon: 'moon', sound: 'true' },
      { prefs: { theme: 'sombre', sound: false }, dark: true, icon: 'sun', sound: 'false' },
      { prefs: { sound: true }, dark: false, icon: 'moon', sound: 'true' },
      { prefs: { theme: 'clair', sound: false }, dark: false, icon: 'moon', sound: 'false' },
    ];
    const page = await openApp(env);
    for (const c of cases) {
      await env.host.invoke('save_setting', { keyName: 'halvexis_prefs', value: c.prefs });
      await page.evaluate(() => localStorage.setItem('halvexis_sound', 'true'));
      await page.reload();
      await page.waitForFunction(() => document.documentElement.style.visibility === '');
      await page.waitForLoadState('networkidle');
      const seen = await page.evaluate(() => ({
        dark: document.body.classList.contains('dark'),
        icon: document.querySelector('#themeIcon circle[r="5"]') ? 'sun' : 'moon',
        sound: localStorage.getItem('halvexis_sound'),
      }));
      assert.deepEqual(seen, { dark: c.dark, icon: c.icon, sound: c.sound }, JSON.stringify(c.prefs));
    }
    await page.close();
  });

  test('legacy draft keys are removed at start, other keys are kept', async () => {
    const page = await openApp(env);
    await page.evaluate(() => {
      localStorage.setItem('halv_draft_con-motif', 'toux');
      localStorage.setItem('halv_draft_con-obs', 'RAS');
      localStorage.setItem('last_export_date', '1700000000000');
      localStorage.setItem('halv_draftless', 'x');
    });
    await page.reload();
    await page.waitForLoadState('networkidle');
    const keys = await page.evaluate(() => Object.keys(localStorage).sort());
    assert.ok(!keys.some((k) => k.startsWith('halv_draft_')), keys.join(','));
    assert.ok(keys.includes('last_export_date') && keys.includes('halv_draftless'), keys.join(','));
    await page.close();
  });

  test('"db-restored" from the native side shows its toast and reloads the page 1.5 s later', async () => {
    const page = await openApp(env);
    await page.evaluate(() => {
      window.__beforeReload = true;
    });
    const shownAt = page
      .waitForSelector('.toast.success:has-text("Base restaurée. Rechargement en cours…")')
      .then(() => Date.now());
    const reloadedAt = page.waitForEvent('load').then(() => Date.now());
    await env.host.emit('db-restored');
    const [shown, reloaded] = await Promise.all([shownAt, reloadedAt]);
    assert.ok(reloaded - shown >= 1400, `reloaded ${reloaded - shown} ms after the toast`);
    assert.equal(await page.evaluate(() => window.__beforeReload), undefined);
    // The session is still open, so the reloaded page passes its guard.
    await page.waitForFunction(() => document.documentElement.style.visibility === '');
    assert.match(page.url(), /\/halvexis-app\.html$/);
    await page.close();
  });

  test('a record that cannot be read sends the page to the login page once, with the session closed', async () => {
    await env.host.invoke('save_patient_data', { patient: { id: 'p-bad', name: 'Karim Saidi' } });
    // One stored record no longer decrypts: every later load of the patients fails.
    sql(env, "UPDATE patients SET data = randomblob(48) WHERE id = 'p-bad'");

    const page = await openPage(env.browser);
    let appLoads = 0;
    page.on('framenavigated', (f) => {
      if (f === page.mainFrame() && /\/halvexis-app\.html$/.test(f.url())) appLoads++;
    });
    await page.goto(env.appUrl);
    await page.waitForURL(LOGIN);
    await page.waitForSelector('#pinPanel.active');
    const message = page.locator('#pinMsg');
    await message.waitFor({ state: 'visible' });
    assert.equal(await message.textContent(), "Les données du cabinet n'ont pas pu être chargées. La session a été fermée.");
    assert.equal(await env.host.invoke('is_session_active'), false);
    assert.ok(page.consoleLines.some((l) => l.includes('[Tarnovelle] Chargement initial impossible :')));

    // No hand-back: the login page shows its panel only once the session answered closed, so
    // it stays; and it says it only once.
    assert.equal(appLoads, 1);
    assert.match(page.url(), LOGIN);
    await page.reload();
    await page.waitForSelector('#pinPanel.active');
    assert.equal(await message.isVisible(), false);

    // Unlocking again meets the same record: the same single round, never a loop.
    for (const [i, digit] of [...PIN].entries()) await page.locator('.pin-box').nth(i).fill(digit);
    // Two key derivations and a page load: a busy machine takes its time.
    await waitUntil(() => appLoads === 2, { timeout: 120000 });
    await page.waitForURL(LOGIN);
    await page.waitForFunction(() => document.getElementById('pinMsg').textContent.startsWith('Les données du cabinet'));
    assert.equal(appLoads, 2);
    assert.equal(await env.host.invoke('is_session_active'), false);
    await page.close();
  });
});
