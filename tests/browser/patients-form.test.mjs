// The patient form and record as the doctor uses them: the record's recent visits, Enter in the
// form, one creation of a patient at a time, and the form opening at its top.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { waitUntil } from './app-support.mjs';
import { launch } from './lib/browser.mjs';
import { holdCommand } from './ordonnance-support.mjs';
import { byName, fillForm, formShown, openScreen, storedPatient, waitToast } from './patients-support.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

describe('the form and the record as the doctor uses them', () => {
  let env;
  const amel = storedPatient({ id: 'p-amel', name: 'Amel Haddad', initials: 'AH', color: '#059669', age: 33,
    visits: [{ date: '2021-11-02', motif: 'Ancienne visite' }] });
  before(async () => {
    env = await openScreen(browser, {
      patients: [amel, storedPatient({ id: 'p-none', name: 'Nadia Sans Visite', initials: 'NS' })],
      consults: [
        { id: 'c-1', patient: 'Amel Haddad', date: '2023-01-10', time: '09:00', motif: 'Angine' },
        { id: 'c-2', patient: 'Amel Haddad', date: '2023-03-01', time: '10:00', motif: 'Contrôle' },
        { id: 'c-3', patient: 'Autre Patient', date: '2023-03-02', time: '10:00', motif: 'Pas la sienne' },
        { id: 'c-4', patient: 'Amel Haddad', date: '2022-12-24', time: '11:00', motif: 'Fièvre <b>' },
      ],
    });
  });
  after(async () => env?.close());

  test("the record's recent visits are the patient's consultations, newest first", async () => {
    const { page } = env;
    const rows = async () =>
      page.$$eval('#pm-visits .pm-visit', (els) => els.map((e) => [...e.children].map((c) => c.textContent)));
    await page.click('#patientsList .pat-row[data-pid="p-amel"]');
    assert.deepEqual(await rows(), [
      ['01/03/2023', 'Contrôle'],
      ['10/01/2023', 'Angine'],
      ['24/12/2022', 'Fièvre <b>'],
      ['2021-11-02', 'Ancienne visite'],
    ]);
    await page.keyboard.press('Escape');
    await page.click('#patientsList .pat-row[data-pid="p-none"]');
    assert.equal(await page.textContent('#pm-visits'), 'Aucune visite');
    await page.keyboard.press('Escape');
  });

  test('Enter in a field adds the patient once; in a text area it starts a new line', async () => {
    const { page, host } = env;
    await page.click('#btn-new-patient');
    await fillForm(page, { first: 'Karim', last: 'Entree', antecedents: 'Asthme' });
    await page.focus('#np-antecedents');
    await page.keyboard.press('Enter');
    assert.equal(await formShown(page), true, 'Enter in a text area does not submit');
    assert.equal(await page.inputValue('#np-antecedents'), 'Asthme\n');
    await page.focus('#np-last');
    // The second Enter comes while the first one's save is on its way, however fast it answers.
    const held = await holdCommand(page, 'save_patient_data');
    await page.keyboard.press('Enter');
    await waitUntil(() => held.seen.length > 0);
    await page.keyboard.press('Enter');
    await held.stop();
    await waitToast(page, 'success', 'Karim Entree ajouté');
    await page.waitForFunction(() => document.getElementById('overlay').classList.contains('open') === false);
    assert.equal((await byName(host, 'Karim Entree')).length, 1);
  });

  test('a patient whose creation from the agenda is on its way is not created again from the form', async () => {
    const { page, host } = env;
    const held = await holdCommand(page, 'save_patient_data');
    await page.evaluate(() => {
      Appointments.quickAddRdvPatient('Salim Double');
    });
    await waitUntil(() => held.seen.length > 0);
    // Not in the list yet, so the form's own duplicate test lets the same name through.
    await page.click('#btn-new-patient');
    await fillForm(page, { first: 'Salim', last: 'Double' });
    await page.click('#btn-save-patient');
    await held.stop();
    await waitToast(page, 'success', 'Patient créé.');
    await page.waitForFunction(() => Frame._saveLanes.size === 0);
    assert.equal((await byName(host, 'Salim Double')).length, 1);
    await page.click('#btn-cancel-patient');
  });

  test('the form opens at its top with "Prénom" and "Nom" in sight, wherever it was left', async () => {
    const { page } = env;
    await page.setViewportSize({ width: 1280, height: 560 });
    try {
      for (const open of [() => page.click('#btn-new-patient'), async () => {
        await page.click('#patientsList .pat-row[data-pid="p-amel"]');
        await page.click('#btn-pm-edit');
      }]) {
        await open();
        await page.click('#btn-np-notes');
        await page.focus('#np-notes');
        await page.$eval('#addPatientModal', (m) => { m.scrollTop = m.scrollHeight; });
        await page.click('#btn-cancel-patient');
        await open();
        const seen = await page.evaluate(() => {
          const modal = document.getElementById('addPatientModal');
          const under = modal.querySelector('.modal-header').getBoundingClientRect().bottom;
          const box = modal.getBoundingClientRect();
          return ['np-first', 'np-last'].map((id) => {
            const label = document.querySelector(`label[for="${id}"]`).getBoundingClientRect();
            return label.top >= under && label.bottom <= box.bottom;
          });
        });
        assert.deepEqual(seen, [true, true]);
        await page.click('#btn-cancel-patient');
      }
    } finally {
      await page.setViewportSize({ width: 1280, height: 720 });
    }
  });
});
