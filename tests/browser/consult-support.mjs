// Shared set-up of the consultation dialog's tests: a fresh native side with an open session and
// the given records, and the application page in its own browser context (time zone, clock).
import { PIN } from './app-support.mjs';

export { clearToasts, waitToast } from './app-support.mjs';
import { startHost } from './lib/host.mjs';
import { answerDialogs } from './lib/browser.mjs';

export const TZ = 'Africa/Algiers';

export function storedPatient(fields) {
  return {
    rawDob: '', dob: '—', age: 0, phone: '—', address: '—', alerts: [], antecedents: '', pathologies: '',
    blood: '', notes: '', visits: [], initials: 'XX', color: '#2563EB', createdAt: '2022-01-10', ...fields,
  };
}

// now: the page clock starts there and flows; confirmAnswers: answers to window.confirm, in order.
// context: a browser context of the caller's (closed with the rest), else one in the time zone above.
export async function openConsultApp(browser, { patients = [], consults = [], appts = [], settings = {}, now, context } = {}) {
  const host = await startHost();
  await host.invoke('create_account', { password: PIN });
  for (const patient of patients) await host.invoke('save_patient_data', { patient });
  for (const consult of consults) await host.invoke('save_consultation', { consult });
  for (const appointment of appts) await host.invoke('save_appointment', { appointment });
  for (const [keyName, value] of Object.entries(settings)) await host.invoke('save_setting', { keyName, value });
  context = context || (await browser.newContext({ timezoneId: TZ, viewport: { width: 1280, height: 800 } }));
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  answerDialogs(page);
  if (now) await page.clock.install({ time: now });
  await page.goto(host.url + 'halvexis-app.html');
  // The start-up has drawn the screens once the patients' letter bar is there.
  await page.waitForFunction(
    () => document.documentElement.style.visibility === '' && document.querySelectorAll('#pat-letters button').length === 26,
  );
  return {
    host,
    page,
    close: async () => {
      await context.close();
      await host.stop();
    },
  };
}

export async function openNewConsult(page) {
  // The shortcut opens the dialog within the key press itself, so this also works on a paused clock.
  await page.keyboard.press('Control+n');
  if (!(await dialogShown(page))) throw new Error('the consultation dialog did not open');
}

export async function toastTexts(page) {
  return page.$$eval('#toast-container .toast', (ts) => ts.map((t) => t.lastElementChild.textContent));
}

export async function dialogShown(page) {
  return page.evaluate(
    () => document.getElementById('overlay').classList.contains('open') &&
      document.getElementById('newConsultModal').style.display === 'block',
  );
}

// Holds every command call that `match` picks (by its parsed message) until released; the
// others pass at once.
export async function holdCalls(page, match) {
  const held = [];
  await page.route('**/_shell/invoke', async (route) => {
    let message = null;
    try {
      message = JSON.parse(route.request().postData() || 'null');
    } catch (_) {
      message = null;
    }
    if (message && match(message)) held.push(route);
    else await route.continue();
  });
  return {
    held,
    releaseAll: async () => {
      while (held.length) await held.shift().continue();
    },
    stop: () => page.unroute('**/_shell/invoke'),
  };
}

export async function pickSuggestion(page, listId, text) {
  await page.locator('#' + listId + ' .con-dd-item', { hasText: text }).first().click();
}

// The texts of a suggestion list, or null while it is hidden.
export async function listTexts(page, id) {
  return page.evaluate((id) => {
    const dd = document.getElementById(id);
    return dd.style.display === 'none' ? null : [...dd.children].map((e) => e.textContent);
  }, id);
}
