// The security panel's PIN change against the real native side: the page's own checks, the
// native refusals shown as they come, and one change for a double click.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PIN, appEnv, openApp } from './app-support.mjs';

describe('changing the PIN', () => {
  let env, page, sent;
  before(async () => {
    env = await appEnv();
    page = await openApp(env);
    sent = [];
    await page.route('**/_shell/invoke', (route) => {
      const { cmd, args } = JSON.parse(route.request().postData());
      if (cmd === 'change_password') sent.push(args);
      return route.continue();
    });
    await page.click('#gearBtn');
    await page.click('.set-nav-item[data-set="securite"]');
  });
  after(async () => env?.close());

  async function tryChange(oldPin, newPin, confirmPin) {
    await page.fill('#sec-old', oldPin);
    await page.fill('#sec-new', newPin);
    await page.fill('#sec-confirm', confirmPin);
    await page.evaluate(() => {
      document.getElementById('sec-msg').style.display = 'none';
    });
    await page.click('#btn-sec-change');
    await page.locator('#sec-msg').waitFor();
    await page.waitForFunction(() => !document.getElementById('btn-sec-change').disabled);
    return page.textContent('#sec-msg');
  }

  test('refusals: checked on the page, or the native text as it comes', async () => {
    const cases = [
      [['', '135792', '135792'], 'Tous les champs sont requis.', false],
      [[PIN, '13579', '13579'], 'Le nouveau code doit contenir exactement 6 chiffres.', false],
      [[PIN, '13a792', '13a792'], 'Le nouveau code doit contenir exactement 6 chiffres.', false],
      [[PIN, '135792', '135793'], 'La confirmation ne correspond pas.', false],
      [['111111', '135792', '135792'], 'Code PIN actuel incorrect', true],
      [['4829', '135792', '135792'], 'Code PIN actuel incorrect', true],
      [[PIN, '123456', '123456'], 'Code PIN trop faible. Choisissez un code moins prévisible.', true],
    ];
    for (const [fields, message, reachesNative] of cases) {
      sent.length = 0;
      assert.equal(await tryChange(...fields), message, fields.join(' / '));
      assert.equal(sent.length, reachesNative ? 1 : 0, fields.join(' / '));
      // A refusal keeps what was typed.
      assert.equal(await page.inputValue('#sec-old'), fields[0]);
    }
    // Wrong current PINs here do not lock the login out.
    await env.host.invoke('lock_session');
    assert.equal(await env.host.invoke('verify_password', { password: PIN }), true);
  });

  test('a double click sends one change, and the success is reported', async () => {
    sent.length = 0;
    await page.fill('#sec-old', PIN);
    await page.fill('#sec-new', '135792');
    await page.fill('#sec-confirm', '135792');
    await page.dblclick('#btn-sec-change');
    await page.locator('#sec-msg', { hasText: 'Code PIN modifié avec succès.' }).waitFor();
    assert.equal(sent.length, 1);
    for (const id of ['#sec-old', '#sec-new', '#sec-confirm']) assert.equal(await page.inputValue(id), '');
    await env.host.invoke('lock_session');
    assert.equal(await env.host.invoke('verify_password', { password: '135792' }), true);
  });
});
