// The consultation dialog against the real native side: a new consultation end to end, the
// guard against a second creation and late answers, and the edit road.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { waitUntil } from './app-support.mjs';
import {
  clearToasts, dialogShown, holdCalls, openConsultApp, openNewConsult, pickSuggestion, storedPatient, toastTexts, waitToast,
} from './consult-support.mjs';
import { launch } from './lib/browser.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

const AMINA = storedPatient({ id: 'p-amina', name: 'Amina Haddad', initials: 'AH', antecedents: 'Asthme' });

describe('a new consultation, written at half past midnight in Algiers', () => {
  let env;
  before(async () => {
    // 23:20 UTC on the 9th is 00:20 on the 10th in Algiers (UTC+1).
    env = await openConsultApp(browser, { patients: [AMINA], now: new Date('2026-03-09T23:20:00Z') });
  });
  after(async () => env?.close());

  test('stores one record with local date and time, the timer as duration and both prescription forms', async () => {
    const { page, host } = env;
    await page.clock.pauseAt(new Date('2026-03-09T23:30:00Z'));
    await openNewConsult(page);
    await page.clock.runFor(83_000);
    assert.equal(await page.textContent('#con-timer'), '1:23');

    await page.fill('#con-patient-search', 'ami');
    await pickSuggestion(page, 'con-patient-dd', 'Amina Haddad');
    // The patient's history fills the empty history field.
    assert.equal(await page.inputValue('#con-antecedents'), 'Asthme');
    await page.fill('#con-antecedents', 'Asthme, appendicectomie');
    await page.fill('#con-motif-input', '  Toux fébrile ');
    await page.fill('#con-obs', 'Râles bilatéraux');
    // At most two suggestions, by a word of the name.
    const catalogue = await page.evaluate(() => Meds.MEDICAMENTS.map((m) => m.name));
    assert.ok(catalogue.filter((n) => /(^|\s)a/i.test(n)).length > 2);
    await page.fill('#presc-search', 'a');
    assert.equal(await page.locator('#presc-dd .con-dd-item').count(), 2);
    await page.fill('#presc-search', 'Paracétamol');
    await page.press('#presc-search', 'Enter');
    await page.fill('#presc-pos-0', '1 cp x 3/j');
    await page.fill('#presc-dur-0', '5 j');
    await page.fill('#presc-search', 'Sirop  maison ');
    assert.match(await page.textContent('#presc-dd'), /^Appuyer sur Entrée pour ajouter/);
    await page.press('#presc-search', 'Enter');
    // The same name again adds no second row.
    await page.fill('#presc-search', 'Paracétamol');
    await page.press('#presc-search', 'Enter');
    await page.fill('#con-inst', 'Repos');
    await page.fill('#con-montant', '1500');
    await page.click('#btn-con-save');
    await page.clock.resume();

    await waitToast(page, 'success', 'Consultation enregistrée · 1500 DA');
    const stored = await host.invoke('get_all_consultations');
    assert.equal(stored.length, 1);
    const c = stored[0];
    assert.match(c.id, /^[0-9a-f-]{36}$/);
    assert.deepEqual(
      { ...c, id: undefined },
      {
        id: undefined,
        patient: 'Amina Haddad',
        date: '2026-03-10',
        time: '00:31',
        duration: '1:23',
        motif: 'Toux fébrile',
        antecedents: 'Asthme, appendicectomie',
        obs: 'Râles bilatéraux',
        diag: '—',
        presc: 'Paracétamol 1 cp x 3/j (5 j)\nSirop  maison',
        prescStruct: [{ name: 'Paracétamol', pos: '1 cp x 3/j', dur: '5 j' }, { name: 'Sirop  maison', pos: '', dur: '' }],
        inst: 'Repos',
        montant: 1500,
        couts: 0,
        examens: [],
        timerState: 'paused',
        timerElapsedMs: 0,
        doctor: 'Dr. —',
      },
    );
    // The name the catalogue lacked joined it once, as the doctor's own; the known one added nothing.
    const meds = await waitUntil(async () => {
      const v = await host.invoke('get_setting', { keyName: 'halvexis_meds' });
      return Array.isArray(v) && v.some((m) => m.name === 'Sirop  maison') && v;
    });
    assert.deepEqual(meds.filter((m) => m.name === 'Sirop  maison'), [{ name: 'Sirop  maison', dosage: '', forme: '' }]);
    assert.equal(meds.filter((m) => m.name === 'Paracétamol').length, catalogue.filter((n) => n === 'Paracétamol').length);
    assert.equal(meds.length, catalogue.length + 1);
    // The history went to the one patient of that name, and the dialog closed empty.
    await waitUntil(async () => (await host.invoke('get_all_patients'))[0].antecedents === 'Asthme, appendicectomie');
    assert.equal(await dialogShown(page), false);
    assert.equal(await page.evaluate(() => Frame.CONSULTS.length), 1);
    assert.deepEqual(page.errors, []);
  });

  test('an empty form stores the placeholders, and amounts other than plain decimals count as nothing', async () => {
    const { page, host } = env;
    await clearToasts(page);
    await openNewConsult(page);
    await page.click('#btn-con-save');
    await waitToast(page, 'success', 'Consultation enregistrée');
    const blank = (await host.invoke('get_all_consultations')).find((c) => c.patient === 'Patient inconnu');
    assert.deepEqual([blank.motif, blank.diag, blank.presc, blank.prescStruct, blank.montant], ['—', '—', '—', [], 0]);

    const money = await page.evaluate(() =>
      ['1500', '12,5', '0.75', ' 40 ', '-3', '1e3', '0x10', '1 500', '12,5,3', '', 'abc', '10000000000', '9999999999.5', null, 7]
        .map((s) => ConsultForm._safeMoney(s)));
    assert.deepEqual(money, [1500, 12.5, 0.75, 40, 0, 0, 0, 0, 0, 0, 0, 0, 9999999999.5, 0, 7]);
  });
});

describe('a consultation saved while another screen is shown', () => {
  let env;
  before(async () => {
    env = await openConsultApp(browser, { patients: [AMINA] });
  });
  after(async () => env?.close());

  test('the consultation list and the statistics drawn before it show it once opened', async () => {
    const { page } = env;
    for (const screen of ['consultations', 'statistiques', 'dashboard']) await page.evaluate((s) => Frame.goPage(s), screen);
    assert.equal(await page.textContent('#stat-rev-consults'), '0');
    await openNewConsult(page);
    await page.fill('#con-patient-search', 'ami');
    await pickSuggestion(page, 'con-patient-dd', 'Amina Haddad');
    await page.fill('#con-motif-input', 'Contrôle');
    await page.fill('#con-montant', '1500');
    await page.click('#btn-con-save');
    await waitToast(page, 'success', 'Consultation enregistrée · 1500 DA');
    await page.evaluate(() => Frame.goPage('consultations'));
    assert.deepEqual(await page.$$eval('#conToday .con-row', (rs) => rs.map((r) => [r.querySelector('.con-patient').textContent,
      r.querySelector('.con-motif').textContent])), [['Amina Haddad', 'Contrôle']]);
    await page.evaluate(() => Frame.goPage('statistiques'));
    assert.equal(await page.textContent('#stat-rev-consults'), '1');
    assert.deepEqual(page.errors, []);
  });
});

describe('a creation on its way', () => {
  let env;
  before(async () => {
    env = await openConsultApp(browser, { patients: [AMINA] });
  });
  after(async () => env?.close());

  test('a second save, a hold or a click while it is pending creates nothing', async () => {
    const { page, host } = env;
    const gate = await holdCalls(page, (m) => m.cmd === 'save_consultation');
    await openNewConsult(page);
    await page.fill('#con-patient-search', 'Amina Haddad');
    await page.fill('#con-motif-input', 'Contrôle');
    await page.click('#btn-con-save');
    await waitUntil(() => gate.held.length === 1);
    await page.keyboard.press('Control+s');
    await page.keyboard.press('Control+h');
    await page.evaluate(() => ConsultSave.saveConsult());
    // Still open and filled while the answer is out.
    assert.equal(await dialogShown(page), true);
    assert.equal(await page.inputValue('#con-motif-input'), 'Contrôle');
    assert.equal(gate.held.length, 1);
    await gate.releaseAll();
    await waitToast(page, 'success', 'Consultation enregistrée');
    await gate.stop();
    const stored = await host.invoke('get_all_consultations');
    assert.deepEqual(stored.map((c) => [c.motif, c.hold]), [['Contrôle', undefined]]);
    assert.equal(await page.evaluate(() => Frame.CONSULTS.length), 1);
  });

  test('a late answer leaves a newer form open and filled', async () => {
    const { page, host } = env;
    // Nothing of the test before may still be on its way or on screen.
    await page.waitForFunction(() => !Frame.creating('consult') && Frame._saveLanes.size === 0);
    await clearToasts(page);
    const gate = await holdCalls(page, (m) => m.cmd === 'save_consultation');
    await openNewConsult(page);
    await page.fill('#con-patient-search', 'Amina Haddad');
    await page.fill('#con-motif-input', 'Première');
    await page.click('#btn-con-save');
    await waitUntil(() => gate.held.length === 1);
    await page.click('#btn-con-cancel');
    await openNewConsult(page);
    await page.fill('#con-motif-input', 'Seconde, en cours');
    await gate.releaseAll();
    await waitToast(page, 'success', 'Consultation enregistrée');
    await gate.stop();
    assert.equal(await dialogShown(page), true);
    assert.equal(await page.inputValue('#con-motif-input'), 'Seconde, en cours');
    assert.ok((await host.invoke('get_all_consultations')).some((c) => c.motif === 'Première'));
  });
});

describe('typing while a creation is on its way', () => {
  let env;
  before(async () => {
    env = await openConsultApp(browser, { patients: [AMINA] });
  });
  after(async () => env?.close());

  test('what was typed after Enregistrer is stored with the consultation before the success shows', async () => {
    const { page, host } = env;
    let first = true;
    const gate = await holdCalls(page, (m) => m.cmd === 'save_consultation' && first && !(first = false));
    await openNewConsult(page);
    await page.fill('#con-patient-search', 'Amina Haddad');
    await page.fill('#con-motif-input', 'Fièvre');
    await page.click('#btn-con-save');
    await waitUntil(() => gate.held.length === 1);
    await page.fill('#con-motif-input', 'Fièvre depuis deux jours');
    await page.fill('#con-obs', 'Température 39,2');
    await gate.releaseAll();
    await waitToast(page, 'success', 'Consultation enregistrée');
    await gate.stop();
    const stored = await host.invoke('get_all_consultations');
    assert.deepEqual(stored.map((c) => [c.motif, c.obs]), [['Fièvre depuis deux jours', 'Température 39,2']]);
    assert.deepEqual(await page.evaluate(() => Frame.CONSULTS.map((c) => [c.motif, c.obs])), [['Fièvre depuis deux jours', 'Température 39,2']]);
  });
});

describe('editing a stored consultation', () => {
  let env;
  const STORED = {
    id: 'c-old', patient: 'Amina Haddad', date: '2025-11-02', time: '09:15', duration: '12:40',
    motif: 'Douleur', antecedents: 'Ancien texte', obs: '', inst: '', montant: 800, couts: 250,
    diag: 'Lombalgie aiguë — irradiation — jambe droite', presc: '—',
    prescStruct: [{ name: 'Diclofénac', pos: '1 cp/j', dur: '7 j' }, { name: 'Diclofénac', pos: 'gel 2x/j', dur: '10 j' }],
    examens: [], timerState: 'paused', timerElapsedMs: 0, doctor: 'Dr. Benali',
  };
  const LEGACY = {
    id: 'c-legacy', patient: 'Amina Haddad', date: '2024-01-10', time: '10:00', motif: 'Ancienne',
    presc: 'Amoxicilline — 1 g x 2/j (6 jours)\nVitamine C', prescStruct: [], diag: '—',
  };
  before(async () => {
    env = await openConsultApp(browser, {
      patients: [{ ...AMINA, antecedents: 'Texte actuel' }],
      consults: [STORED, LEGACY],
    });
  });
  after(async () => env?.close());

  test('shows both rows of the same name and the detail holding a dash, then stores what was changed', async () => {
    const { page, host } = env;
    await page.evaluate(() => ConsultForm.editConsult('c-old'));
    assert.equal(await page.textContent('#con-modal-title'), 'Modifier la consultation');
    assert.equal(await page.textContent('#diag-selected-label'), 'Lombalgie aiguë');
    assert.equal(await page.inputValue('#diag-detail'), 'irradiation — jambe droite');
    assert.deepEqual(
      await page.$$eval('#presc-rows tr', (rows) => rows.map((r) => [...r.querySelectorAll('td')].map((td, i) => (i === 0 ? td.textContent : td.querySelector('input')?.value)).slice(0, 3))),
      [['Diclofénac', '1 cp/j', '7 j'], ['Diclofénac', 'gel 2x/j', '10 j']],
    );
    assert.equal(await page.inputValue('#con-montant'), '800');

    await page.fill('#presc-pos-1', '');
    await page.click('#presc-rows tr:nth-child(1) [data-row]');
    await page.click('#btn-con-save');
    await waitToast(page, 'success', 'Consultation mise à jour · 800 DA');
    const c = (await host.invoke('get_all_consultations')).find((x) => x.id === 'c-old');
    assert.deepEqual(c.prescStruct, [{ name: 'Diclofénac', pos: '', dur: '10 j' }]);
    assert.equal(c.presc, 'Diclofénac (10 j)');
    assert.equal(c.diag, 'Lombalgie aiguë — irradiation — jambe droite');
    assert.deepEqual([c.date, c.time, c.duration, c.couts, c.hold, c.timerElapsedMs], ['2025-11-02', '09:15', '12:40', 250, false, 0]);
    assert.match(c.modifiedAt, /^\d{2}\/\d{2}\/\d{4} \d{2}:\d{2}$/);
    // The history was not touched in this edit: the patient's current one stays.
    assert.equal((await host.invoke('get_all_patients'))[0].antecedents, 'Texte actuel');
  });

  test('a stored prescription text opens in its columns', async () => {
    const { page } = env;
    await page.evaluate(() => ConsultForm.editConsult('c-legacy'));
    assert.deepEqual(
      await page.evaluate(() => ConsultForm.prescSelected.map((r) => [r.name, r.posologie, r.duree])),
      [['Amoxicilline', '1 g x 2/j', '6 jours'], ['Vitamine C', '', '']],
    );
    await page.keyboard.press('Escape');
  });

  test('an edit of a consultation removed meanwhile says so and keeps the dialog filled', async () => {
    const { page, host } = env;
    await clearToasts(page);
    await page.evaluate(() => ConsultForm.editConsult('c-legacy'));
    await page.fill('#con-motif-input', 'Modifiée trop tard');
    await page.evaluate(() => Frame.CONSULTS.splice(Frame.CONSULTS.findIndex((c) => c.id === 'c-legacy'), 1));
    await page.keyboard.press('Control+s');
    await waitToast(page, 'error', 'Cette consultation n\'existe plus : modification non enregistrée.');
    assert.equal(await dialogShown(page), true);
    assert.equal(await page.inputValue('#con-motif-input'), 'Modifiée trop tard');
    assert.equal((await host.invoke('get_all_consultations')).find((c) => c.id === 'c-legacy').motif, 'Ancienne');
    assert.deepEqual(await toastTexts(page), ['Cette consultation n\'existe plus : modification non enregistrée.']);
  });
});
