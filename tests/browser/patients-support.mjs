// The patients screen in the real application page for the page tests: a fresh native side
// with its records, the page on a fixed clock, and the form's helpers.
import { PIN, waitToast } from './app-support.mjs';
import { answerDialogs, openPage } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';

// The page's clock is fixed, so ages and "this month" do not depend on the day the tests run.
export const NOW = new Date('2023-03-05T10:00:00');

// A fresh native side with an open session, the given records stored, and the application page
// showing the patients screen. Confirmations are answered from page.confirmAnswers (no by
// default) and every dialog the page opens is kept in page.dialogs.
export async function openScreen(browser, { patients = [], consults = [] } = {}) {
  const host = await startHost();
  await host.invoke('create_account', { password: PIN });
  for (const patient of patients) await host.invoke('save_patient_data', { patient });
  for (const consult of consults) await host.invoke('save_consultation', { consult });
  const page = await openPage(browser);
  answerDialogs(page);
  await page.clock.setFixedTime(NOW);
  await page.goto(host.url + 'halvexis-app.html');
  // The start-up has drawn the list once the letter bar is there.
  await page.waitForFunction(
    () => document.documentElement.style.visibility === '' && document.querySelectorAll('#pat-letters button').length === 26,
  );
  await page.click('#mainNav [data-page="cabinet"]');
  await page.click('.cab-card[data-go="patients"]');
  return {
    host,
    page,
    close: async () => {
      await page.close();
      await host.stop();
    },
  };
}

export function storedPatient(fields) {
  return {
    rawDob: '',
    dob: '—',
    age: 0,
    phone: '—',
    address: '—',
    alerts: [],
    antecedents: '',
    pathologies: '',
    blood: '',
    notes: '',
    visits: [],
    createdAt: '2022-01-10',
    ...fields,
  };
}

export async function fillForm(page, f) {
  if (f.notes !== undefined && !(await page.isVisible('#np-notes'))) await page.click('#btn-np-notes');
  for (const [key, value] of Object.entries(f)) {
    if (key === 'blood') await page.selectOption('#np-blood', value);
    else await page.fill('#np-' + key, value);
  }
}

export { waitToast };

export async function formShown(page) {
  return page.evaluate(
    () => document.getElementById('overlay').classList.contains('open') &&
      document.getElementById('addPatientModal').style.display === 'block',
  );
}

export async function byName(host, name) {
  return (await host.invoke('get_all_patients')).filter((p) => p.name === name);
}
