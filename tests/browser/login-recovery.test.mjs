// Resetting the PIN with the recovery code, against the real native side.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBench, makeAccount, openLogin, pasteInto, waitText, PIN, handOver } from './login-helpers.mjs';

const NEW_PIN = '730461';

let bench;
let code;
before(async () => {
  bench = await startBench();
  code = await makeAccount(bench.host);
});
after(async () => bench && bench.close());

async function openRecovery() {
  const page = await openLogin(bench, { clock: true, context: { permissions: ['clipboard-read', 'clipboard-write'] } });
  await page.getByText('Code oublié ?').click();
  await page.waitForSelector('#recoveryPanel.active');
  assert.equal(await page.locator('#authSubtitle').textContent(), 'Récupération de compte');
  return page;
}

test('refused resets leave the PIN as it was and the form usable', async () => {
  const page = await openRecovery();
  const cases = [
    { code: '   ', pin: NEW_PIN, msg: 'Veuillez remplir tous les champs' },
    { code: () => code, pin: '73046', msg: 'Le nouveau code doit contenir exactement 6 chiffres' },
    // The native side checks the new PIN before it looks at the code.
    { code: '0000-0000-0000-0000', pin: '111111', msg: 'Code PIN trop faible. Choisissez un code moins prévisible.' },
    // Hyphens are neither added nor removed.
    { code: () => code.replaceAll('-', ''), pin: NEW_PIN, msg: 'Code de récupération incorrect.' },
  ];
  for (const c of cases) {
    await page.fill('#rec-code', typeof c.code === 'function' ? c.code() : c.code);
    await page.fill('#rec-new-pin', c.pin);
    await page.click('#recoverBtn');
    await waitText(page, '#recMsg', c.msg);
    assert.equal(await page.locator('#recoverBtn').textContent(), 'Réinitialiser le code', c.msg);
    assert.equal(await page.locator('#recoverBtn').isDisabled(), false, c.msg);
  }
  assert.equal(await bench.host.invoke('is_session_active'), false);
  assert.equal(await bench.host.invoke('verify_password', { password: PIN }), true);
  await bench.host.invoke('lock_session');

  await page.getByText('← Retour').click();
  await page.waitForSelector('#pinPanel.active');
  assert.equal(await page.locator('#recoveryPanel').isVisible(), false);
  assert.equal(await page.locator('#authSubtitle').textContent(), 'Bienvenue dans votre espace médical');
  await page.context().close();
});

test('a code pasted in lower case with blanks around it resets the PIN and opens the session', async () => {
  const page = await openRecovery();
  // The blanks go before the 19-character limit applies, so the code keeps its last character.
  await pasteInto(page.locator('#rec-code'), '  ' + code.toLowerCase() + ' ');
  assert.equal(await page.locator('#rec-code').inputValue(), code.toLowerCase());
  await page.fill('#rec-new-pin', NEW_PIN);
  await page.click('#recoverBtn');
  await waitText(page, '#recMsg', 'Code réinitialisé. Ouverture…');
  assert.equal(await page.locator('#recoverBtn').isDisabled(), true);
  const handedOver = handOver(page);
  await page.clock.runFor(700);
  await handedOver;

  assert.equal(await bench.host.invoke('is_session_active'), true);
  await bench.host.invoke('lock_session');
  assert.equal(await bench.host.invoke('verify_password', { password: PIN }), false);
  assert.equal(await bench.host.invoke('verify_password', { password: NEW_PIN }), true);
  await page.context().close();
});

test("the lock-out help gives the length of the code that the account was given", async () => {
  await bench.host.invoke('lock_session');
  const page = await openLogin(bench, { clock: true });
  const help = await page.locator('#pinHelpBox').textContent();
  const stated = /\((\d+) caractères/.exec(help);
  assert.ok(stated, `the help names no length: ${help}`);
  assert.equal(Number(stated[1]), code.length, help);
  await page.context().close();
});
