// The patients list kept up to date through searches, filters, edits, additions and deletions
// shows, after each of them, exactly what a list drawn afresh over the same records shows.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { clearToasts } from './app-support.mjs';
import { launch, openPage } from './lib/browser.mjs';
import { NOW, fillForm, openScreen, storedPatient, waitToast } from './patients-support.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

describe('the list after each change', () => {
  const patients = [
    storedPatient({ id: 'amel', name: 'Amel Haddad', initials: 'AH', age: 33, phone: '0550 11 22 33' }),
    // Accented and plain initials sort together but each has its own separator.
    storedPatient({ id: 'elias', name: 'Elias Amrani', initials: 'EA', age: 45 }),
    storedPatient({ id: 'emile', name: 'Émile Brahimi', initials: 'ÉB', age: 8 }),
    storedPatient({ id: 'eva', name: 'Eva Cherif', initials: 'EC', age: 61, alerts: ['Pénicilline'] }),
    // Namesakes of different ages: an age filter shows one of them without the mark.
    storedPatient({ id: 'karim-1', name: 'Karim Benali', initials: 'KB', age: 12, dob: '03/04/2010' }),
    storedPatient({ id: 'karim-2', name: 'karim benali', initials: 'KB', age: 70, dob: '09/09/1952' }),
    storedPatient({ id: 'omar', name: 'Omar "<b>x</b>\'', initials: 'O"', age: 50, color: '#DC2626' }),
    storedPatient({ id: 'zohra', name: 'Zohra Kaci', initials: 'ZK', age: 27, alerts: ['Latex'] }),
  ];
  let env;
  let fresh;
  before(async () => {
    env = await openScreen(browser, { patients });
    env.page.confirmAnswers.push(true);
    fresh = await openPage(browser);
    await fresh.clock.setFixedTime(NOW);
    await fresh.goto(env.host.url + 'halvexis-app.html');
    await fresh.waitForFunction(
      () => document.documentElement.style.visibility === '' && document.querySelectorAll('#pat-letters button').length === 26,
    );
  });
  after(async () => {
    await fresh?.close();
    await env?.close();
  });

  const frame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

  async function edit(page, pid, fields) {
    await clearToasts(page);
    await page.click(`#patientsList .pat-row[data-pid="${pid}"]`);
    await page.click('#btn-pm-edit');
    await fillForm(page, fields);
    await page.click('#btn-save-patient');
    await waitToast(page, 'success', 'Patient mis à jour');
  }

  const steps = [
    ['the search "k"', (page) => page.fill('#patSearch', 'k')],
    ['the search narrowed to the namesakes', (page) => page.fill('#patSearch', 'karim')],
    ['the seniors among them', (page) => page.click('.pat-age-btn[data-val="senior"]')],
    ['every age again', (page) => page.click('.pat-age-btn[data-val="all"]')],
    ['a record open', (page) => page.click('#patientsList .pat-row[data-pid="karim-2"]')],
    ['the record closed', (page) => page.keyboard.press('Escape')],
    ['the search emptied', (page) => page.fill('#patSearch', '')],
    // Records changed in place by a script, then drawn again.
    ['a phone changed in place', (page) => page.evaluate(() => {
      Frame.PATIENTS.find((p) => p.id === 'eva').phone = '0770 12 34 56';
      Patients._redrawPatients();
    })],
    ['a phone held as a list, then added to in place', (page) => page.evaluate(() => {
      const p = Frame.PATIENTS.find((r) => r.id === 'zohra');
      p.phone = ['0661 00 00 01'];
      Patients._redrawPatients();
      p.phone.push('0661 00 00 02');
      Patients._redrawPatients();
    })],
    ['a letter', (page) => page.click('#pat-letters [data-letter="E"]')],
    ['a rename that leaves the letter', (page) => edit(page, 'elias', { first: 'Yanis', last: 'Amrani' })],
    ['the letter again', (page) => page.click('#pat-letters [data-letter="E"]')],
    ['a rename onto an existing name', (page) => edit(page, 'amel', { first: 'Zohra', last: 'Kaci' })],
    ['a new birth date and phone', (page) => edit(page, 'zohra', { dob: '1990-06-15', phone: '0661 00 00 00' })],
    ['a new patient among the E', async (page) => {
      await clearToasts(page);
      await page.click('#btn-new-patient');
      await fillForm(page, { first: 'Ebru', last: 'Zeroual', alerts: 'Iode' });
      await page.click('#btn-save-patient');
      await waitToast(page, 'success', 'Ebru Zeroual ajouté');
    }],
    ['a deletion', async (page) => {
      await clearToasts(page);
      await page.click('#patientsList .pat-row[data-pid="emile"]');
      await page.click('#btn-pm-delete');
      await waitToast(page, 'success', 'Émile Brahimi supprimé');
    }],
    ['with allergies', (page) => page.click('.pat-toggle-row[data-toggle="pat-f-alerts"]')],
    ['a search that keeps nobody', (page) => page.fill('#patSearch', 'personne')],
    ['everything cleared', async (page) => {
      await page.fill('#patSearch', '');
      await page.click('#btn-pat-reset');
    }],
  ];

  // The list as drawn: its markup, the empty state and the letter bar.
  const drawn = () => ({
    list: document.getElementById('patientsList').innerHTML,
    listShown: document.getElementById('patientsList').style.display,
    empty: document.getElementById('patientsEmpty').innerHTML,
    emptyShown: document.getElementById('patientsEmpty').style.display,
    letters: document.getElementById('pat-letters').innerHTML,
  });

  test('every step shows what a fresh drawing of the same records and filters shows', async () => {
    const { page } = env;
    for (const [label, act] of steps) {
      await act(page);
      await frame(page);
      const state = await page.evaluate(() => JSON.stringify({
        patients: Frame.PATIENTS,
        consults: Frame.CONSULTS,
        search: document.getElementById('patSearch').value,
        letter: Patients.patFilterLetter,
        age: Patients.patFilterAge,
        alerts: document.getElementById('pat-f-alerts').checked,
        recent: document.getElementById('pat-f-recent').checked,
        active: Patients.activePatientId,
      }));
      const shown = await page.evaluate(drawn);
      // A working copy of new records of the same content, drawn once under the same filters.
      await fresh.evaluate((json) => {
        const s = JSON.parse(json);
        Frame.PATIENTS.splice(0, Frame.PATIENTS.length, ...s.patients);
        Frame.CONSULTS.splice(0, Frame.CONSULTS.length, ...s.consults);
        Patients.setFilters(s.letter, s.age);
        document.getElementById('pat-f-alerts').checked = s.alerts;
        document.getElementById('pat-f-recent').checked = s.recent;
        Patients.selectPatient(s.active);
        Patients.renderPatients(s.search);
      }, state);
      assert.deepEqual(shown, await fresh.evaluate(drawn), label);
    }
    assert.deepEqual(env.page.errors, []);
  });
});
