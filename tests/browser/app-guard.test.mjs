// The application page is shown only while the native session is open, also when it comes
// back from the history.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openPage } from './lib/browser.mjs';
import { PIN, appEnv, openApp, waitUntil, watchInvokes, watchVisibility } from './app-support.mjs';

const LOGIN = /\/halvexis-login\.html$/;

describe('session guard', () => {
  let env;
  before(async () => {
    env = await appEnv();
  });
  after(async () => env?.close());

  test('with the session locked the page is never shown and ends on the login page', async () => {
    await env.host.invoke('lock_session');
    const page = await openPage(env.browser);
    const seen = await watchVisibility(page);
    await page.goto(env.appUrl);
    await page.waitForURL(LOGIN);
    await page.waitForSelector('#pinPanel.active');
    assert.deepEqual([...new Set(seen)], ['hidden']);
    // A locked session is no failed load: the login page has nothing to report.
    assert.equal(await page.locator('#pinMsg').isVisible(), false);
    await page.close();
  });

  test('with the session open the page is shown and stays', async () => {
    await env.host.invoke('verify_password', { password: PIN });
    const page = await openPage(env.browser);
    const seen = await watchVisibility(page);
    // The guard has answered and the start-up's reads are done: nothing is left that could leave.
    await openApp(env, { page });
    assert.match(page.url(), /\/halvexis-app\.html$/);
    assert.equal(await page.evaluate(() => Session._leavingForLogin), false);
    assert.deepEqual(seen, ['hidden', '']);
    assert.equal(await page.locator('.topnav').isVisible(), true);
    await page.close();
  });

  test('a page restored from the history after a lock goes to the login page', async () => {
    await env.host.invoke('verify_password', { password: PIN });
    const launches = async () => (await env.host.invoke('get_setting', { keyName: 'halvexis_onboarding' })).launches;
    const counted = await launches();
    const page = await openApp(env);
    // The onboarding counts the load with a save of its own, a moment after the first drawing.
    await waitUntil(async () => (await launches()) > counted);

    // Restored while the session is still open: it asks, and once answered it stays.
    const invokes = await watchInvokes(page);
    await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })));
    assert.deepEqual(await invokes.settled(1), ['is_session_active']);
    assert.equal(await page.evaluate(() => Session._leavingForLogin), false);
    assert.match(page.url(), /\/halvexis-app\.html$/);

    // A normal pageshow is the load itself and asks nothing, even once locked.
    await env.host.invoke('lock_session');
    await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: false })));
    assert.deepEqual(await invokes.sent(), ['is_session_active']);
    assert.equal(await page.evaluate(() => Session._leavingForLogin), false);

    await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })));
    await page.waitForURL(LOGIN);

    await page.close();
  });

  test('going back in the history to the application page after a lock ends on the login page', async () => {
    await env.host.invoke('verify_password', { password: PIN });
    const page = await openApp(env);
    await env.host.invoke('lock_session');
    await page.goto(env.host.loginUrl);
    await page.waitForSelector('#pinPanel.active');
    await page.goBack();
    await page.waitForURL(LOGIN);
    await page.waitForSelector('#pinPanel.active');
    assert.match(page.url(), LOGIN);
    await page.close();
  });
});
