// Creating the account from the registration panel, against the real native side.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBench, openLogin, waitText, PIN, handOver } from './login-helpers.mjs';

let bench;
before(async () => {
  bench = await startBench();
});
after(async () => bench && bench.close());

async function fillForm(page, f) {
  for (const [id, v] of Object.entries(f)) await page.fill('#' + id, v);
}

test('the PIN field keeps digits only and its meter follows them', async () => {
  const page = await openLogin(bench);
  const steps = [
    ['4', '4', 'Encore 5 chiffres…', '1/6'],
    ['8a2', '482', 'Encore 3 chiffres…', '3/6'],
    ['91', '48291', 'Encore 1 chiffre…', '5/6'],
    ['5', '482915', '✓ Code complet — vous pouvez créer votre compte.', '6/6'],
  ];
  const pin = page.locator('#reg-pin');
  for (const [typed, value, hint, counter] of steps) {
    await pin.pressSequentially(typed);
    assert.equal(await pin.inputValue(), value);
    assert.equal(await page.locator('#pin-hint').textContent(), hint);
    assert.equal(await page.locator('#pin-counter').textContent(), counter);
  }
  const dots = await page.$$eval('.pm-dot', (ds) => ds.map((d) => d.className));
  assert.deepEqual(dots, Array(6).fill('pm-dot complete'));
  await pin.fill('');
  assert.equal(await page.locator('#pin-hint').textContent(),
    'Ce code vous sera demandé à chaque ouverture. Choisissez 6 chiffres dont vous vous souviendrez.');
  await page.context().close();
});

test('the specialty suggestions take typed text literally', async () => {
  const page = await openLogin(bench);
  const spec = page.locator('#reg-spec');
  const items = () => page.$$eval('.spec-item', (xs) => xs.map((x) => [x.dataset.spec, x.innerHTML]));

  await spec.pressSequentially('GUE');
  const hits = await items();
  assert.ok(hits.length > 3);
  assert.deepEqual(hits[0], ['Cardiologue', 'Cardiolo<b>gue</b>']);
  assert.ok(hits.every(([name]) => name.toLowerCase().includes('gue')));

  // Characters that mean something in a pattern or in markup are only text.
  for (const [typed, expected] of [['.', []], ['<b>', []], ['l (oto', [['ORL (Oto-rhino-laryngologue)', 'OR<b>L (Oto</b>-rhino-laryngologue)']]]]) {
    await spec.fill('');
    await spec.pressSequentially(typed);
    assert.deepEqual(await items(), expected, typed);
    assert.equal(await page.locator('#spec-suggestions').isVisible(), expected.length > 0, typed);
  }
  await page.context().close();
});

test('the specialty suggestions follow the arrow keys; Enter takes one, Escape none', async () => {
  const page = await openLogin(bench);
  const spec = page.locator('#reg-spec');
  await spec.pressSequentially('chirurgien');
  const names = await page.$$eval('.spec-item', (xs) => xs.map((x) => x.dataset.spec));
  assert.ok(names.length > 3);
  const active = () => page.$$eval('.spec-item.active', (xs) => xs.map((x) => x.dataset.spec));
  for (const [key, expected] of [['ArrowDown', names[0]], ['ArrowDown', names[1]], ['ArrowDown', names[2]], ['ArrowUp', names[1]]]) {
    await page.keyboard.press(key);
    assert.deepEqual(await active(), [expected], key);
  }
  assert.equal(await spec.getAttribute('aria-activedescendant'), await page.getAttribute('.spec-item.active', 'id'));
  await page.keyboard.press('Enter');
  assert.equal(await spec.inputValue(), names[1]);
  assert.equal(await page.locator('#spec-suggestions').isVisible(), false);

  await spec.fill('');
  await spec.pressSequentially('neuro');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#spec-suggestions').isVisible(), false);
  await page.keyboard.press('Enter');
  assert.equal(await spec.inputValue(), 'neuro');
  assert.equal(await page.locator('#regMsg').isVisible(), false, 'Enter in the field submitted the form');
  await page.context().close();
});

test('registration creates the account, shows the recovery code once and hands over', async () => {
  const page = await openLogin(bench);
  assert.equal(await page.locator('#registerPanel').isVisible(), true);
  assert.equal(await page.locator('#authSubtitle').textContent(), 'Création de votre cabinet local');
  const regMsg = '#regMsg';

  await fillForm(page, { 'reg-firstname': 'Dr. Amina', 'reg-lastname': 'Drissi', 'reg-cab': 'Cabinet des Pins' });
  await page.click('#regBtn');
  await waitText(page, regMsg, 'Tous les champs sont requis');

  // The specialty is picked from the suggestions.
  await page.locator('#reg-spec').pressSequentially('rhino');
  await page.locator('.spec-item', { hasText: 'ORL' }).dispatchEvent('mousedown');
  assert.equal(await page.locator('#reg-spec').inputValue(), 'ORL (Oto-rhino-laryngologue)');
  assert.equal(await page.locator('#spec-suggestions').isVisible(), false);

  await fillForm(page, { 'reg-pin': '48291' });
  await page.click('#regBtn');
  await waitText(page, regMsg, 'Le code doit contenir exactement 6 chiffres');

  // A PIN the native policy refuses keeps the form as it was.
  await fillForm(page, { 'reg-pin': '111111' });
  await page.click('#regBtn');
  await waitText(page, regMsg, 'Code PIN trop faible. Choisissez un code moins prévisible.');
  assert.equal(await page.locator('#regBtn').textContent(), 'Créer le compte');
  assert.equal(await page.locator('#regBtn').isDisabled(), false);
  assert.equal(await page.locator('#reg-firstname').inputValue(), 'Dr. Amina');
  assert.equal(await bench.host.invoke('check_account_exists'), false);

  await fillForm(page, { 'reg-pin': PIN });
  await page.click('#regBtn');
  const modal = page.locator('#recoveryCodeModal');
  await modal.waitFor({ state: 'visible' });
  const code = (await page.locator('#recoveryCodeDisplay').textContent()).trim();
  assert.match(code, /^[0-9A-F]{4}(-[0-9A-F]{4}){3}$/);
  assert.equal(await page.locator('#regBtn').isDisabled(), true);

  // The modal holds the focus: on its box while the button is off, then round both.
  const focusedId = () => page.evaluate(() => document.activeElement.id);
  assert.equal(await page.getAttribute('#recoveryCodeModal', 'role'), 'dialog');
  assert.equal(await focusedId(), 'recovery-confirm-check');
  await page.keyboard.press('Tab');
  assert.equal(await focusedId(), 'recovery-confirm-check');
  await page.keyboard.press('Space');
  for (const [key, id] of [['Tab', 'recovery-confirm-btn'], ['Tab', 'recovery-confirm-check'], ['Shift+Tab', 'recovery-confirm-btn']]) {
    await page.keyboard.press(key);
    assert.equal(await focusedId(), id, key);
  }
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Space');

  // Only the ticked box lets the user on.
  const go = page.locator('#recovery-confirm-btn');
  assert.equal(await go.isDisabled(), true);
  await page.check('#recovery-confirm-check');
  assert.equal(await go.isDisabled(), false);
  await page.uncheck('#recovery-confirm-check');
  assert.equal(await go.isDisabled(), true);
  await page.check('#recovery-confirm-check');
  const handedOver = handOver(page);
  await go.click();
  await handedOver;

  // The title is dropped from the first name; "Drissi" only begins with the letters.
  assert.deepEqual(await bench.host.invoke('get_setting', { keyName: 'halvexis_profil' }), {
    nom: 'Amina Drissi',
    cabinet: 'Cabinet des Pins',
    specialite: 'ORL (Oto-rhino-laryngologue)',
  });
  assert.deepEqual(await bench.host.invoke('get_setting', { keyName: 'halvexis_cabinet' }), {
    nom: 'Cabinet des Pins',
    specialite: 'ORL (Oto-rhino-laryngologue)',
  });

  // The code shown is the one the account was made with. The application page goes first: still
  // starting, it would find its reads refused by the lock and close the session that the reset
  // opens again.
  await page.context().close();
  await bench.host.invoke('lock_session');
  assert.equal(await bench.host.invoke('reset_pin_with_recovery', { recoveryCode: code, newPin: '730461' }), true);
});

test('with the session open the login page goes straight on to the application page', async () => {
  assert.equal(await bench.host.invoke('is_session_active'), true);
  const ctx = await bench.browser.newContext();
  const page = await ctx.newPage();
  const handedOver = handOver(page);
  await page.goto(bench.host.loginUrl);
  await handedOver;
  await ctx.close();
});
