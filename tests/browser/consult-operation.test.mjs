// The consultation dialog's road into a planned operation, and what Ctrl+I hands to the
// prescription, against the real native side.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openConsultApp, openNewConsult, pickSuggestion, storedPatient, waitToast } from './consult-support.mjs';
import { launch } from './lib/browser.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

const AMINA = storedPatient({ id: 'p-amina', name: 'Amina Haddad', initials: 'AH', antecedents: 'Asthme' });

describe('saving into a planned operation', () => {
  let env;
  const OP = { id: 'op-1', patient: 'Amina Haddad', type: 'operation', start: 600, dur: 60, date: '2026-04-02', titre: 'Kyste', note: '', status: 'pending', montant: 0, couts: 3000 };
  const HELD = {
    id: 'c-held', patient: 'Amina Haddad', date: '2026-04-01', time: '—', motif: 'Avant opération', hold: true,
    opId: 'op-1', timerState: 'paused', timerElapsedMs: 5000, presc: '—', diag: '—', prescStruct: [], examens: [],
  };
  before(async () => {
    env = await openConsultApp(browser, { patients: [AMINA], appts: [OP], consults: [HELD] });
  });
  after(async () => env?.close());

  test('marks the operation done, fills its consultation and ends the hold of the consultation it came from', async () => {
    const { page, host } = env;
    await page.evaluate(() => ConsultForm.editConsult('c-held'));
    assert.equal(await page.textContent('#con-op-selected-label'), 'Liée à l\'opération');
    await page.click('#btn-con-op-clear');
    await page.fill('#con-op-search', 'ami');
    await pickSuggestion(page, 'con-op-dd', 'Amina Haddad');
    await page.fill('#con-montant', '45000');
    await page.fill('#con-obs', 'Exérèse simple');
    await page.fill('#presc-search', 'Amoxicilline');
    await page.press('#presc-search', 'Enter');
    await page.click('#btn-con-save');
    await waitToast(page, 'success', 'Opération enregistrée · 45000 DA');

    const appt = (await host.invoke('get_all_appointments'))[0];
    assert.deepEqual([appt.status, appt.montant, appt.couts], ['completed', 45000, 3000]);
    const stored = await host.invoke('get_all_consultations');
    const oc = stored.find((c) => c.opId === 'op-1' && c.id !== 'c-held');
    assert.equal(oc.id, 'op:op-1');
    assert.deepEqual(
      [oc.patient, oc.date, oc.time, oc.motif, oc.obs, oc.presc, oc.montant, oc.entryType],
      ['Amina Haddad', '2026-04-02', '10:00', 'Avant opération', 'Exérèse simple', 'Amoxicilline', 45000, 'operation'],
    );
    const held = stored.find((c) => c.id === 'c-held');
    assert.deepEqual([held.hold, held.motif, held.obs], [false, 'Avant opération', undefined]);
    assert.equal(await page.evaluate(() => document.getElementById('holdCount').textContent), '');
  });
});

describe('Ctrl+I', () => {
  let env;
  before(async () => {
    env = await openConsultApp(browser, { patients: [AMINA] });
  });
  after(async () => env?.close());

  test('hands the prescription the rows as typed, an emptied posology staying empty', async () => {
    const { page } = env;
    await page.evaluate(() => {
      window.__taken = null;
      OrdonnancePreview.printOrdonnance = (taken) => {
        window.__taken = taken;
      };
    });
    await openNewConsult(page);
    await page.fill('#con-patient-search', 'Amina Haddad');
    await page.evaluate(() => {
      ConsultForm.prescSelected.push({ name: 'Amoxicilline', dosage: '', posologie: '1 g', duree: '6 j' });
      ConsultForm.prescSelected.push({ name: 'Doliprane', dosage: '', posologie: '1 cp', duree: '' });
      ConsultForm.renderPrescRows();
    });
    await page.fill('#presc-pos-0', '');
    await page.fill('#presc-dur-1', '3 j');
    await page.keyboard.press('Control+i');
    await page.waitForFunction(() => window.__taken !== null);
    assert.deepEqual(await page.evaluate(() => window.__taken), {
      patient: 'Amina Haddad',
      lines: [{ name: 'Amoxicilline', pos: '', dur: '6 j' }, { name: 'Doliprane', pos: '1 cp', dur: '3 j' }],
    });
  });
});
