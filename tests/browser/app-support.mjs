// Shared set-up of the application page's browser tests: a fresh test host with an account
// (the session is then open, as after registration) and a fresh browser.
import { execFileSync } from 'node:child_process';
import { launch, openPage } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';

export const PIN = '482915';

export async function appEnv({ account = true, onboarding, host: hostOptions } = {}) {
  const host = await startHost({ ...hostOptions, onboarding });
  if (account) await host.invoke('create_account', { password: PIN });
  const browser = await launch();
  return {
    host,
    browser,
    appUrl: host.url + 'halvexis-app.html',
    close: async () => {
      await browser.close();
      await host.stop();
    },
  };
}

// The application page loaded, shown by its session guard, and done with its start-up reads.
export async function openApp(env, { page } = {}) {
  page = page || (await openPage(env.browser));
  await page.goto(env.appUrl);
  await page.waitForFunction(() => document.documentElement.style.visibility === '');
  await page.waitForLoadState('networkidle');
  return page;
}

// Records the commands the page sends through its invoke from now on. settled(n) waits until n
// of them have answered and the page's own handlers of those answers have run.
export async function watchInvokes(page) {
  await page.evaluate(() => {
    const original = Native.invoke;
    window.__invokes = { sent: [], settled: 0 };
    Native.invoke = (cmd, args) => {
      window.__invokes.sent.push(cmd);
      const answer = original(cmd, args);
      // A task later, every reaction to the answer attached by the caller has run.
      const done = () => setTimeout(() => window.__invokes.settled++, 0);
      answer.then(done, done);
      return answer;
    };
  });
  return {
    sent: () => page.evaluate(() => window.__invokes.sent.slice()),
    settled: async (n) => {
      await page.waitForFunction((n) => window.__invokes.settled >= n, n);
      return page.evaluate(() => window.__invokes.sent.slice());
    },
  };
}

// Statements straight on the database file, beside the running host (WAL allows it).
export function sql(env, statement) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', env.host.dbPath, statement], { encoding: 'utf8' }).trim();
}

// Records every value the root element's visibility takes while the application page lives,
// reported to the test through a binding, so a page that leaves at once still tells.
export async function watchVisibility(page) {
  const seen = [];
  await page.exposeBinding('__reportVisibility', (_source, value) => seen.push(value));
  await page.addInitScript(() => {
    if (!location.pathname.endsWith('/halvexis-app.html')) return;
    // The root element may not exist yet: watch the whole document for its style changes.
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'attributes' && r.target === document.documentElement) {
          window.__reportVisibility(r.target.style.visibility);
        }
      }
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['style'] });
  });
  return seen;
}

// Polls a condition; the time-out is generous, since a busy machine only makes the wait longer.
export async function waitUntil(fn, { timeout = 30000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, interval));
  }
}

// Waits for a toast of the type ('success', 'error', 'info') whose text is exactly `text`.
export async function waitToast(page, type, text) {
  await page.waitForFunction(
    ([type, text]) =>
      [...document.querySelectorAll('#toast-container .toast')].some(
        (t) => t.classList.contains(type) && t.lastElementChild.textContent === text,
      ),
    [type, text],
  );
}

export async function clearToasts(page) {
  await page.evaluate(() => document.getElementById('toast-container').replaceChildren());
}

export async function toastTexts(page) {
  return page.$$eval('#toast-container .toast', (ts) => ts.map((t) => t.lastElementChild.textContent));
}

// What measure(data, width, height) gives over the RGBA pixels of a PNG (a screenshot), worked
// out in a blank page's canvas: measure runs in that page and uses nothing of the caller's scope.
export async function measurePng(browser, png, measure) {
  const page = await openPage(browser);
  const value = await page.evaluate(async ([b64, source]) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return (0, eval)('(' + source + ')')(ctx.getImageData(0, 0, c.width, c.height).data, c.width, c.height);
  }, [png.toString('base64'), measure.toString()]);
  await page.close();
  return value;
}

// Which of `texts` the page's script heap still holds, read from a heap snapshot (taken after a
// full garbage collection, so only what something still reaches is in it). The texts must never
// have been handed to the page by the test itself: a selector or an argument stays in the heap.
export async function heapHolds(page, texts) {
  const cdp = await page.context().newCDPSession(page);
  const chunks = [];
  cdp.on('HeapProfiler.addHeapSnapshotChunk', ({ chunk }) => chunks.push(chunk));
  await cdp.send('HeapProfiler.enable');
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  await cdp.detach();
  const { strings } = JSON.parse(chunks.join(''));
  return texts.filter((t) => strings.some((s) => s.includes(t)));
}

// A patient with antecedents and one visit, in texts that nothing else on the page shows.
export const RECORD = { name: 'Yannick Feraoun', antecedents: 'Appendicectomie en 2011', motif: 'Genou droit enflé depuis mardi' };

export async function storeRecord(host, id) {
  await host.invoke('save_patient_data', { patient: { id, name: RECORD.name, age: 52, antecedents: RECORD.antecedents } });
  await host.invoke('save_consultation', { consult: { id: 'c-' + id, patient: RECORD.name, date: '2025-03-04', motif: RECORD.motif } });
}

// What the patient dialog's name, antecedents and visits hold in the document.
export function patientRecordText(page) {
  return page.evaluate(() => ['pm-name', 'pm-antecedents', 'pm-visits'].map((id) => document.getElementById(id).textContent));
}

// The record opened from the patients screen and closed again, so its dialog lies hidden with
// what it showed; answers whether it showed the record's three texts.
export async function viewPatientRecord(page, id) {
  await page.click('#mainNav [data-page="cabinet"]');
  await page.click('.cab-card[data-go="patients"]');
  await page.click(`#patientsList .pat-row[data-pid="${id}"]`);
  await page.locator('#patientModal').waitFor();
  await page.click('#patientModal .modal-close');
  await page.locator('#patientModal').waitFor({ state: 'hidden' });
  const [name, antecedents, visits] = await patientRecordText(page);
  return name === RECORD.name && antecedents === RECORD.antecedents && visits.includes(RECORD.motif);
}
