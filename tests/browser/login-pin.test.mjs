// The PIN panel against the real native side: the six boxes, unlocking, wrong PINs and the
// lock-out. The tests share one host and run in order: the native failure count carries over.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBench, makeAccount, openLogin, typePin, pasteInto, waitText, PIN, handOver } from './login-helpers.mjs';

let bench;
before(async () => {
  bench = await startBench();
  await makeAccount(bench.host);
});
after(async () => bench && bench.close());

const boxValues = (page) => page.$$eval('.pin-box', (bs) => bs.map((b) => b.value));
const filledFlags = (page) => page.$$eval('.pin-box', (bs) => bs.map((b) => b.classList.contains('filled')));
const msgShown = (page) => page.locator('#pinMsg').isVisible();
const focusedBox = (page) => page.evaluate(() => [...document.querySelectorAll('.pin-box')].indexOf(document.activeElement));

test('digits typed as soon as the panel shows stay in their boxes when its first box takes the focus', async () => {
  const ctx = await bench.browser.newContext();
  const page = await ctx.newPage();
  // Page timers held from the start: the panel's own focus step waits until the clock runs.
  await page.clock.install({ time: new Date('2025-03-03T09:00:00') });
  await page.clock.pauseAt(new Date('2025-03-03T09:00:01'));
  await page.goto(bench.host.loginUrl);
  await page.waitForSelector('#pinPanel.active');
  await typePin(page, '482');
  await page.clock.runFor(200);
  await page.keyboard.type('91');
  assert.deepEqual(await boxValues(page), ['4', '8', '2', '9', '1', '']);
  assert.equal(await focusedBox(page), 5);
  await ctx.close();
});

test('the boxes take digits only, move on, step back and spread a short paste', async () => {
  const page = await openLogin(bench, { context: { permissions: ['clipboard-read', 'clipboard-write'] } });
  await page.locator('.pin-box').first().focus();

  await page.keyboard.type('a');
  assert.deepEqual(await boxValues(page), ['', '', '', '', '', '']);
  assert.equal(await focusedBox(page), 0);

  await page.keyboard.type('4x8');
  assert.deepEqual(await boxValues(page), ['4', '8', '', '', '', '']);
  assert.deepEqual(await filledFlags(page), [true, true, false, false, false, false]);
  assert.equal(await focusedBox(page), 2);

  // Backspace in an empty box empties the one before and goes there.
  await page.keyboard.press('Backspace');
  assert.deepEqual(await boxValues(page), ['4', '', '', '', '', '']);
  assert.deepEqual(await filledFlags(page), [true, false, false, false, false, false]);
  assert.equal(await focusedBox(page), 1);

  // Three digits pasted into the fifth box fill the boxes from the first one on.
  await pasteInto(page.locator('.pin-box').nth(4), 'n° 7-3 9');
  assert.deepEqual(await boxValues(page), ['7', '3', '9', '', '', '']);
  assert.equal(await focusedBox(page), 3);
  await page.context().close();
});

test('a pasted text with six digits among other characters unlocks and hands over', async () => {
  const page = await openLogin(bench, { context: { permissions: ['clipboard-read', 'clipboard-write'] } });
  const handedOver = handOver(page);
  // The digits of PIN with a letter, a blank and a hyphen among them.
  await pasteInto(page.locator('.pin-box').nth(2), '48a2 91-5');
  await waitText(page, '#pinMsg', 'Accès autorisé…');
  assert.equal(await page.locator('#pinBtn').isDisabled(), true);
  await handedOver;
  assert.equal(await bench.host.invoke('is_session_active'), true);
  await bench.host.invoke('lock_session');
  await page.context().close();
});

test('wrong PINs count to the lock-out, whose countdown a new lock-out answer replaces', async () => {
  await bench.host.invoke('lock_session');
  const page = await openLogin(bench, { clock: true });
  const btn = page.locator('#pinBtn');

  const sent = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.postDataJSON()?.cmd === 'verify_password') sent.push(r.postDataJSON().args);
  });

  // Enter right after the sixth digit: the PIN is already on its way and must count once.
  await typePin(page, '975310');
  await page.keyboard.press('Enter');
  await waitText(page, '#pinMsg', 'Code incorrect. Tentative 1/3.');
  assert.deepEqual(sent, [{ password: '975310' }]);
  assert.deepEqual(await boxValues(page), ['', '', '', '', '', '']);
  assert.equal(await btn.textContent(), 'Déverrouiller');
  assert.equal(await btn.isDisabled(), false);

  // Had the Enter been counted, the native side would lock out here already.
  await page.clock.runFor(2500);
  await typePin(page, '975310');
  await waitText(page, '#pinMsg', 'Code incorrect. Tentative 2/3.');
  assert.equal(await page.locator('#pinHelpBox').isVisible(), false);
  // The first message's 5 s are over, the second's are not: it is still shown.
  await page.clock.runFor(2500);
  assert.equal(await msgShown(page), true, 'a newer message was hidden by an older one');

  await typePin(page, '975310');
  await waitText(page, '#pinMsg', 'Trop de tentatives. Réessayez dans 30s.');
  assert.equal(await btn.textContent(), 'Verrouillé');
  assert.equal(await btn.isDisabled(), true);
  assert.equal(await page.locator('#pinHelpBox').isVisible(), true);
  // The file to delete as a last resort is the real one.
  await waitText(page, '#pinHelpDbPath', bench.host.dbPath);
  // The support address is the build's, the one the about panel gives.
  const app = await (await fetch(bench.host.url + 'halvexis-app.html')).text();
  const support = /class="sp-text about-support">Support : <a href="mailto:([^"]+)"/.exec(app)[1];
  assert.equal(await page.getAttribute('#pinHelpMail', 'href'), 'mailto:' + support);
  assert.equal(await page.textContent('#pinHelpMail'), support);

  await page.clock.runFor(1000);
  await waitText(page, '#pinMsg', 'Trop de tentatives. Réessayez dans 29s.');
  // The countdown stays in sight: neither the message before it nor its own first second
  // hide it.
  await page.clock.runFor(1500);
  await waitText(page, '#pinMsg', 'Trop de tentatives. Réessayez dans 28s.');
  assert.equal(await msgShown(page), true, 'countdown hidden after 2.5 s');
  await page.clock.runFor(12500);
  await waitText(page, '#pinMsg', 'Trop de tentatives. Réessayez dans 15s.');
  assert.equal(await msgShown(page), true, 'countdown hidden after 15 s');

  // The boxes stay usable; the native lock-out still holds, even for the right PIN, and
  // answers the real seconds left, which are more than the 15 the page still counts.
  await typePin(page, PIN);
  await page.waitForFunction(() => document.getElementById('pinBtn').textContent === 'Verrouillé');
  const left = Number(/(\d+)s\./.exec(await page.locator('#pinMsg').textContent())[1]);
  assert.ok(left > 15 && left <= 30, `seconds left: ${left}`);
  assert.equal(await btn.textContent(), 'Verrouillé');

  // When the first countdown would have ended, the button stays locked.
  await page.clock.runFor(15000);
  assert.equal(await btn.textContent(), 'Verrouillé');
  assert.equal(await btn.isDisabled(), true);

  await page.clock.runFor((left - 15) * 1000);
  await waitText(page, '#pinMsg', 'Vous pouvez réessayer.');
  assert.equal(await msgShown(page), true, 'the end of the lock-out was not shown');
  assert.equal(await btn.textContent(), 'Déverrouiller');
  assert.equal(await btn.isDisabled(), false);
  // Once the countdown is over, messages hide after their 5 s again.
  await page.clock.runFor(4900);
  assert.equal(await msgShown(page), true);
  await page.clock.runFor(200);
  assert.equal(await msgShown(page), false);

  await page.getByText('Utiliser le code de récupération').click();
  await page.waitForSelector('#recoveryPanel.active');
  await page.context().close();
});
