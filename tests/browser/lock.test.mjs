// Locking the application page: the inactivity timer on the page clock (a wall-clock jump as
// after sleep included), the warning and its button, the lock button hiding everything while
// the native lock is held, and the auto-lock switch.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PIN, appEnv, RECORD, heapHolds, measurePng, openApp, patientRecordText, storeRecord, viewPatientRecord, waitUntil } from './app-support.mjs';
import { openPage } from './lib/browser.mjs';

const MIN = 60 * 1000;
const T0 = new Date('2025-06-02T09:00:00');

// The app page on a page clock that stands still, the last activity at a known instant.
async function idleApp(env) {
  const page = await openPage(env.browser);
  await page.clock.install({ time: T0 });
  await openApp(env, { page });
  await page.waitForFunction(() => typeof Lock !== 'undefined' && typeof Lock.lockSession === 'function');
  await page.clock.pauseAt(new Date(T0.getTime() + MIN));
  await page.mouse.move(5, 300);
  return page;
}

const warning = (page) =>
  page.evaluate(() => ({
    shown: getComputedStyle(document.getElementById('lock-warning')).display !== 'none',
    count: document.getElementById('lock-countdown').textContent,
  }));

async function waitForLogin(page) {
  await page.waitForURL(/halvexis-login\.html$/);
}

describe('auto-lock', () => {
  let env;
  before(async () => {
    env = await appEnv();
  });
  after(async () => env?.close());

  test('ten idle minutes show the warning; activity does not stop it, "Je suis là" does; the next one locks', async () => {
    const page = await idleApp(env);
    await page.clock.runFor(10 * MIN - 1000);
    assert.deepEqual(await warning(page), { shown: false, count: '30' });
    await page.clock.runFor(1000);
    assert.deepEqual(await warning(page), { shown: true, count: '30' });
    await page.clock.runFor(10 * 1000);
    assert.deepEqual(await warning(page), { shown: true, count: '20' });

    // Moving and typing while the warning is shown change nothing.
    await page.mouse.move(200, 200);
    await page.keyboard.press('a');
    await page.clock.runFor(1000);
    assert.deepEqual(await warning(page), { shown: true, count: '19' });
    // Whatever lies open, the warning is on top: the click reaches its button.
    await page.evaluate(() => Dialogs.openModal('shortcutsModal'));
    await page.click('#lock-warning .btn-stay');
    assert.equal((await warning(page)).shown, false);

    // A new ten-minute period starts from that click.
    await page.clock.runFor(10 * MIN - 1000);
    assert.equal((await warning(page)).shown, false);
    await page.clock.runFor(1000);
    assert.equal((await warning(page)).shown, true);
    assert.equal(await env.host.invoke('is_session_active'), true);
    await page.clock.runFor(30 * 1000);
    await waitForLogin(page);
    assert.equal(await env.host.invoke('is_session_active'), false);
    await page.close();
    await env.host.invoke('verify_password', { password: PIN });
  });

  test('the warning lies above a running tour: its button takes the click and Enter, the tour stays where it was', async () => {
    const page = await idleApp(env);
    const tourAt = () => page.evaluate(() => (TVTour.isRunning() ? document.getElementById('tvtour-stepno').textContent : null));
    // A step read with Enter and the arrows, then one that waits for a click on the top bar.
    await page.evaluate(() => TVTour.start([
      { title: 'Bienvenue', text: 'Une visite rapide.' },
      { el: '#mainNav', title: 'Navigation', text: 'Cliquez ici.', clickable: true },
    ]));
    for (const step of ['1 / 2', '2 / 2']) {
      await page.clock.runFor(500);
      assert.equal(await page.evaluate(() => document.getElementById('tvtour-bubble').classList.contains('in')), true, step);
      assert.equal(await tourAt(), step);
      await page.clock.runFor(10 * MIN);
      assert.equal((await warning(page)).shown, true, step);
      const top = await page.evaluate(() => {
        const r = document.querySelector('#lock-warning .btn-stay').getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('.btn-stay') !== null;
      });
      assert.equal(top, true, step);
      if (step === '1 / 2') await page.keyboard.press('Enter');
      else await page.click('#lock-warning .btn-stay');
      assert.equal((await warning(page)).shown, false, step);
      assert.equal(await tourAt(), step);
      // The countdown is over: 30 seconds on, the session is still open.
      await page.clock.runFor(31 * 1000);
      assert.equal(await env.host.invoke('is_session_active'), true, step);
      if (step === '1 / 2') await page.click('#tvtour-next');
    }
    await page.evaluate(() => TVTour.stop(false));
    await page.close();
  });

  // The machine slept: no timer ran, but the wall clock moved on.
  for (const [jump, expected] of [
    [60 * MIN, 'locks'],
    [10 * MIN + 10 * 1000, { shown: true, count: '19' }],
  ]) {
    test(`the wall clock moving ${jump / 1000} s ahead is seen at the next tick`, async () => {
      const page = await idleApp(env);
      await page.clock.setSystemTime(new Date(T0.getTime() + MIN + jump));
      assert.equal((await warning(page)).shown, false);
      await page.clock.runFor(1000);
      if (expected === 'locks') {
        await waitForLogin(page);
        assert.equal(await env.host.invoke('is_session_active'), false);
        await env.host.invoke('verify_password', { password: PIN });
      } else {
        assert.deepEqual(await warning(page), expected);
      }
      await page.close();
    });
  }

  test('the switch, by mouse or keyboard, stops and restarts the timer and is read back at load', async () => {
    const page = await idleApp(env);
    await page.click('#gearBtn');
    await page.click('.set-nav-item[data-set="securite"]');
    const sw = () =>
      page.$eval('#sec-autolock', (b) => ({ on: b.classList.contains('on'), aria: b.getAttribute('aria-checked') }));
    assert.deepEqual(await sw(), { on: true, aria: 'true' });
    await page.click('#sec-autolock');
    assert.deepEqual(await sw(), { on: false, aria: 'false' });
    await page.locator('.toast', { hasText: 'Verrouillage automatique désactivé' }).waitFor();
    assert.deepEqual(await env.host.invoke('get_setting', { keyName: 'halvexis_security' }), { autoLockEnabled: false });

    await page.reload();
    await page.waitForFunction(() => document.documentElement.style.visibility === '');
    await page.waitForLoadState('networkidle');
    assert.deepEqual(await sw(), { on: false, aria: 'false' });
    await page.clock.runFor(15 * MIN);
    assert.equal((await warning(page)).shown, false);
    assert.match(page.url(), /halvexis-app\.html$/);

    // Space and Enter toggle it like a click.
    await page.click('#gearBtn');
    await page.click('.set-nav-item[data-set="securite"]');
    await page.focus('#sec-autolock');
    await page.keyboard.press('Space');
    assert.deepEqual(await sw(), { on: true, aria: 'true' });
    await waitUntil(async () =>
      (await env.host.invoke('get_setting', { keyName: 'halvexis_security' }))?.autoLockEnabled === true);
    await page.keyboard.press('Enter');
    assert.deepEqual(await sw(), { on: false, aria: 'false' });
    await page.keyboard.press('Enter');
    assert.deepEqual(await sw(), { on: true, aria: 'true' });
    await page.clock.runFor(10 * MIN);
    assert.equal((await warning(page)).shown, true);
    await page.close();
  });

  test('a stored value that is not a boolean leaves auto-lock on', async () => {
    const cases = [
      [null, true],
      [{ autoLockEnabled: 'false' }, true],
      [[false], true],
      [{ autoLockEnabled: false }, false],
    ];
    const page = await openPage(env.browser);
    for (const [stored, on] of cases) {
      await env.host.invoke('save_setting', { keyName: 'halvexis_security', value: stored });
      await openApp(env, { page });
      assert.equal(await page.$eval('#sec-autolock', (b) => b.classList.contains('on')), on, JSON.stringify(stored));
    }
    await env.host.invoke('save_setting', { keyName: 'halvexis_security', value: null });
    await page.close();
  });
});

describe('the lock button', () => {
  let env;
  before(async () => {
    env = await appEnv();
    await env.host.invoke('save_patient_data', { patient: { id: 'p1', name: 'Alice Martin', age: 40 } });
  });
  after(async () => env?.close());

  test('hides the whole page at once and empties memory while lock_session is held; a failed lock still leaves', async () => {
    const page = await openApp(env);
    await page.click('#mainNav [data-page="cabinet"]');
    await page.click('.cab-card[data-go="patients"]');
    await page.locator('.pat-row', { hasText: 'Alice Martin' }).click();
    await page.locator('#patientModal').waitFor();
    await page.evaluate(() => Frame.notify('Alice Martin enregistrée', 'success'));
    await page.waitForFunction(() => typeof Meds === 'undefined' || Meds.MEDICAMENTS.length > 0);

    // The native side really locks, but the page is told it failed.
    const { reached, release } = await holdLockSession(page, async (route) => {
      await route.fetch();
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'Échec simulé' }) });
    });
    await page.click('#btn-lock-session');
    await reached;

    const shot = await page.screenshot();
    const seen = await page.evaluate(() => ({
      bodyShown: getComputedStyle(document.body).display !== 'none',
      anythingVisible: [...document.querySelectorAll('body *')].some((el) => el.checkVisibility()),
      listed: document.getElementById('patientsList').textContent.includes('Alice'),
      lists: [Frame.PATIENTS.length, Frame.CONSULTS.length, Frame.APPTS.length, Frame.__ordCache.length, Object.keys(Frame.__profilCache).length,
        typeof Meds === 'undefined' ? 0 : Meds.MEDICAMENTS.length],
      overlayOpen: document.getElementById('overlay').classList.contains('open'),
      toasts: document.getElementById('toast-container').children.length,
    }));
    assert.deepEqual(seen, { bodyShown: false, anythingVisible: false, listed: false, lists: [0, 0, 0, 0, 0, 0], overlayOpen: false, toasts: 0 });
    assert.equal(await distinctColours(env.browser, shot), 1, 'the screenshot is one plain colour');

    release();
    await waitForLogin(page);
    assert.equal(await env.host.invoke('is_session_active'), false);
    await page.close();
  });

  test('the hidden patient record is emptied, in the document and in the script heap', async () => {
    await env.host.invoke('verify_password', { password: PIN });
    await storeRecord(env.host, 'p2');
    const page = await openApp(env);
    assert.equal(await viewPatientRecord(page, 'p2'), true);

    const { reached, release } = await holdLockSession(page);
    await page.focus('#btn-lock-session');
    await page.keyboard.press('Enter');
    await reached;
    assert.deepEqual(await patientRecordText(page), ['', '', '']);
    assert.deepEqual(await heapHolds(page, Object.values(RECORD)), []);
    release();
    await waitForLogin(page);
    await page.close();
  });
});

// Holds the page's lock_session until release() is called, then answers it through `answer`;
// `reached` settles once the page has sent it, the page's memory being emptied by then.
async function holdLockSession(page, answer = (route) => route.continue()) {
  let release;
  const held = new Promise((r) => (release = r));
  let sent;
  const reached = new Promise((r) => (sent = r));
  await page.route('**/_shell/invoke', async (route) => {
    if (JSON.parse(route.request().postData()).cmd !== 'lock_session') return route.continue();
    sent();
    await held;
    await answer(route);
  });
  return { reached, release };
}

// Number of distinct pixel colours of a PNG.
function distinctColours(browser, png) {
  return measurePng(browser, png, (d) => {
    const colours = new Set();
    for (let i = 0; i < d.length; i += 4) colours.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
    return colours.size;
  });
}
