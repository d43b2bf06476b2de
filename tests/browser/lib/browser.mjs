// Headless Chromium from Debian, driven by Playwright; each launch has a fresh profile.
//
//   const browser = await launch();
//   const page = await openPage(browser, host.loginUrl);
//   ... page.errors holds uncaught page errors, page.consoleLines the console output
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
