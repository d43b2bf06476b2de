// Shared set-up of the agenda and consultation list tests: one native side per test file with an
// open session; each screen starts from empty record tables holding the given records, in a
// Paris-time browser context with a fixed clock. Confirmations are answered from
// page.confirmAnswers (no by default). The finished onboarding stored with the account stays.
import { PIN, sql } from './app-support.mjs';
import { answerDialogs, launch } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';

export const TIME_ZONE = 'Europe/Paris';

let browser;
let host;
async function shared() {
  if (!browser) browser = await launch();
  if (!host) {
    host = await startHost();
    await host.invoke('create_account', { password: PIN });
  }
  return { browser, host };
}
export async function closeShared() {
  await browser?.close();
  await host?.stop();
  browser = undefined;
  host = undefined;
}

export async function openScreen({ now, patients = [], consults = [], appts = [], settings = {}, screen, init, viewport } = {}) {
  const { host } = await shared();
  if ((await host.invoke('is_session_active')) !== true) await host.invoke('verify_password', { password: PIN });
  sql({ host }, "DELETE FROM patients; DELETE FROM consultations; DELETE FROM agenda; DELETE FROM settings WHERE k LIKE 'halvexis_%' AND k <> 'halvexis_onboarding';");
  for (const patient of patients) await host.invoke('save_patient_data', { patient });
  for (const consult of consults) await host.invoke('save_consultation', { consult });
  for (const appointment of appts) await host.invoke('save_appointment', { appointment });
  for (const [keyName, value] of Object.entries(settings)) await host.invoke('save_setting', { keyName, value });
  const context = await browser.newContext({ timezoneId: TIME_ZONE, viewport: viewport || { width: 1280, height: 1400 } });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  answerDialogs(page);
  if (now) await page.clock.setFixedTime(now);
  if (init) await page.addInitScript(init);
  await page.goto(host.url + 'halvexis-app.html');
  await page.waitForFunction(() => document.documentElement.style.visibility === '');
  await page.waitForLoadState('networkidle');
  if (screen) await goScreen(page, screen);
  return {
    host,
    page,
    close: () => context.close(),
  };
}

export async function goScreen(page, screen) {
  await page.click('#mainNav [data-page="cabinet"]');
  await page.click(`.cab-card[data-go="${screen}"]`);
}

export { clearToasts, toastTexts, waitToast } from './app-support.mjs';

export const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// Types into a dialog's patient search ("rdv" or "op") and presses the named entry of its list.
export async function choosePatient(page, prefix, typed, name) {
  await page.fill(`#${prefix}-patient-search`, typed);
  await page.locator(`#${prefix}-patient-dd .ag-dd-item`, { hasText: name }).dispatchEvent('mousedown');
}

// The agenda's blocks as the user reads them, one line each with " | " between their lines.
export async function blockTexts(page, scope = '#agSlots') {
  return page.$$eval(`${scope} .appt`, (els) => els.map((e) => e.innerText.replace(/\s*\n\s*/g, ' | ')));
}

export function fmtDZ(n) {
  return new Intl.NumberFormat('fr-DZ').format(n);
}

export function patient(name, extra = {}) {
  return {
    id: 'p-' + name.toLowerCase().replace(/\W+/g, '-'),
    name,
    rawDob: '',
    dob: '—',
    age: 40,
    phone: '—',
    address: '—',
    initials: name.split(' ').map((w) => w[0]).join(''),
    color: '#2563EB',
    alerts: [],
    visits: [],
    antecedents: '',
    pathologies: '',
    createdAt: '2023-01-01',
    ...extra,
  };
}
