// Headless Chromium from Debian, driven by Playwright; each launch has a fresh profile.
//
//   const browser = await launch();
//   const page = await openPage(browser, host.loginUrl);
//   ... page.errors holds uncaught page errors, page.consoleLines the console output
//   answerDialogs(page); page.confirmAnswers.push(true); ... page.dialogs lists what was asked
//   await browser.close();
import { chromium } from 'playwright-core';

export async function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// A new page at url, with its uncaught errors and console lines collected.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  page.errors = [];
  page.consoleLines = [];
  page.on('pageerror', (e) => page.errors.push(e));
  page.on('console', (m) => page.consoleLines.push(`${m.type()}: ${m.text()}`));
  if (url) await page.goto(url);
  return page;
}

// Keeps every dialog the page opens in page.dialogs and answers it: a confirm with the next of
// page.confirmAnswers (true accepts; anything else, or none left, dismisses), a prompt with the
// next of page.promptAnswers (true accepts its default text, a text is given as typed, none left
// dismisses); alerts are dismissed. A prompt's entry also holds its default text as `value`.
export function answerDialogs(page) {
  page.dialogs = [];
  page.confirmAnswers = [];
  page.promptAnswers = [];
  page.on('dialog', async (d) => {
    const type = d.type();
    const entry = { type, message: d.message() };
    if (type === 'prompt') entry.value = d.defaultValue();
    page.dialogs.push(entry);
    if (type === 'prompt') {
      const a = page.promptAnswers.shift();
      if (a === null || a === undefined) await d.dismiss();
      else await d.accept(a === true ? d.defaultValue() : a);
    } else if (type === 'confirm' && page.confirmAnswers.shift() === true) await d.accept();
    else await d.dismiss();
  });
  return page;
}
