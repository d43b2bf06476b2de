// The patient search of the consultation dialog against the real native side: finding by a word,
// creating from the typed text, namesakes, and the quick add with its birth date.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { clearToasts, listTexts, openConsultApp, openNewConsult, pickSuggestion, storedPatient, waitToast } from './consult-support.mjs';
import { launch } from './lib/browser.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

describe('the patient search', () => {
  let env;
  const PATIENTS = [
    storedPatient({ id: 'p1', name: 'Amina Haddad', initials: 'AH', antecedents: 'Asthme', dob: '04/05/1980' }),
    storedPatient({ id: 'p2', name: 'Karim Saadi', initials: 'KS', antecedents: 'HTA' }),
    storedPatient({ id: 'p3', name: 'Karim Saadi', initials: 'KS', antecedents: 'Diabète' }),
  ];
  before(async () => {
    env = await openConsultApp(browser, { patients: PATIENTS, now: new Date('2026-06-15T10:00:00Z') });
  });
  after(async () => env?.close());

  test('finds by a word prefix, offers creation, and the field it shows is the patient saved', async () => {
    const { page } = env;
    await openNewConsult(page);
    await page.fill('#con-patient-search', 'had');
    assert.deepEqual(await listTexts(page, 'con-patient-dd'), ['AHAmina Haddad04/05/1980', 'Créer "had" comme nouveau patient']);
    // Two words match no single word: only the creation is offered, or nothing for a stored name.
    await page.fill('#con-patient-search', 'amina had');
    assert.deepEqual(await listTexts(page, 'con-patient-dd'), ['Créer "amina had" comme nouveau patient']);
    await page.fill('#con-patient-search', 'amina haddad');
    assert.equal(await listTexts(page, 'con-patient-dd'), null);

    // The keyboard alone: the arrows walk the list (the creation entry, then round to the first).
    await page.fill('#con-patient-search', 'ami');
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'Enter']) await page.press('#con-patient-search', key);
    assert.equal(await page.inputValue('#con-patient'), 'Amina Haddad');
    assert.equal(await page.inputValue('#con-antecedents'), 'Asthme');
    // Typing again drops the choice: the consultation goes to the name the field shows.
    await page.type('#con-patient-search', ' B');
    assert.equal(await page.inputValue('#con-patient'), '');
    assert.equal(await page.evaluate(() => ConsultForm._readConsultForm().patient), 'Amina Haddad B');
  });

  test('a list drawn at once in the dialog opened again stays when the closed one lost the focus', async () => {
    const { page } = env;
    const search = () => page.evaluate(() => document.activeElement === document.getElementById('con-patient-search'));
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    try {
      // The dialog closes with the focus in the search, which loses it once the page is drawn.
      assert.equal(await search(), true);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.activeElement !== document.getElementById('con-patient-search'));
      await openNewConsult(page);
      await page.fill('#con-patient-search', 'saadi');
      await page.clock.runFor(1000);
      assert.equal(await search(), true);
      assert.deepEqual(await listTexts(page, 'con-patient-dd'), ['KSKarim Saadi', 'KSKarim Saadi', 'Créer "saadi" comme nouveau patient']);
    } finally {
      await page.clock.resume();
    }
  });

  test('namesakes give no history, and a stored name typed in another case is selected as stored', async () => {
    const { page, host } = env;
    await page.keyboard.press('Escape');
    await openNewConsult(page);
    await page.fill('#con-patient-search', 'saadi');
    await pickSuggestion(page, 'con-patient-dd', 'Karim Saadi');
    assert.equal(await page.inputValue('#con-antecedents'), '');

    await page.evaluate(() => ConsultPatients.createAndSelectPatient('AMINA HADDAD'));
    assert.equal(await page.inputValue('#con-patient'), 'Amina Haddad');
    assert.equal((await host.invoke('get_all_patients')).length, 3);

    await clearToasts(page);
    await page.fill('#con-patient-search', 'Sami');
    await pickSuggestion(page, 'con-patient-dd', 'Créer "Sami"');
    await waitToast(page, 'success', 'Sami créé');
    const sami = (await host.invoke('get_all_patients')).find((p) => p.name === 'Sami');
    assert.deepEqual([sami.initials, sami.dob, sami.age, sami.phone, sami.color], ['SS', '—', 0, '—', '#7C3AED']);
    assert.equal(await page.inputValue('#con-patient'), 'Sami');
  });

  test('quick add takes only a real past date, pads it, and adds at the fourth digit of the year', async () => {
    const { page, host } = env;
    await clearToasts(page);
    await page.click('#btn-con-quick-add');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'qp-last');
    await page.press('#qp-last', 'Enter');
    await page.fill('#qp-first', 'x');
    await page.fill('#qp-first', '');
    await page.evaluate(() => ConsultPatients.quickAddPatient());
    await waitToast(page, 'error', 'Le nom est requis.');

    for (const [d, m, y] of [['31', '02', '2020'], ['1', '13', '1990'], ['16', '06', '2026'], ['1a', '01', '1990']]) {
      await clearToasts(page);
      await page.fill('#qp-last', 'Zerrouki');
      await page.fill('#qp-dob-d', d);
      await page.fill('#qp-dob-m', m);
      await page.fill('#qp-dob-y', y);
      await waitToast(page, 'error', 'Date de naissance invalide.');
    }
    assert.equal((await host.invoke('get_all_patients')).some((p) => p.name === 'Zerrouki'), false);

    await clearToasts(page);
    await page.fill('#qp-dob-y', '');
    await page.fill('#qp-dob-d', '5');
    await page.fill('#qp-dob-m', '7');
    await page.focus('#qp-dob-y');
    await page.keyboard.type('1990');
    await waitToast(page, 'success', 'Zerrouki ajouté');
    const z = (await host.invoke('get_all_patients')).find((p) => p.name === 'Zerrouki');
    assert.deepEqual([z.initials, z.rawDob, z.dob, z.age, z.createdAt], ['Z', '1990-07-05', '05/07/1990', 35, '2026-06-15']);
    assert.equal(await page.inputValue('#con-patient'), 'Zerrouki');
    assert.equal(await page.isVisible('#con-quick-add'), false);

    // A year of two digits is no date at all.
    await page.click('#btn-con-quick-add');
    await page.fill('#qp-last', 'Belaid');
    await page.fill('#qp-first', 'Nora');
    await page.fill('#qp-dob-d', '01');
    await page.fill('#qp-dob-m', '01');
    await page.fill('#qp-dob-y', '90');
    await page.press('#qp-dob-y', 'Enter');
    await waitToast(page, 'success', 'Belaid Nora ajouté');
    const b = (await host.invoke('get_all_patients')).find((p) => p.name === 'Belaid Nora');
    assert.deepEqual([b.initials, b.rawDob, b.dob, b.age], ['NB', '', '—', 0]);
  });
});

describe('the patient search over accents and renamed records', () => {
  let env;
  before(async () => {
    env = await openConsultApp(browser, {
      patients: [
        storedPatient({ id: 'p1', name: 'Hélène Dubois', initials: 'HD' }),
        storedPatient({ id: 'p2', name: 'helene Martin', initials: 'HM' }),
        storedPatient({ id: 'p3', name: 'Éric Zerrouk', initials: 'EZ' }),
      ],
    });
  });
  after(async () => env?.close());

  test('a word is found whatever its accents and case; a full name is known only as stored', async () => {
    const { page } = env;
    await openNewConsult(page);
    const names = (await page.evaluate(() => Frame.PATIENTS.map((p) => p.name))).filter((n) => n !== 'Éric Zerrouk');
    const entries = names.map((n) => (n === 'Hélène Dubois' ? 'HD' : 'HM') + n);
    const cases = [
      ['HELE', [...entries, 'Créer "HELE" comme nouveau patient']],
      ['hélène', [...entries, 'Créer "hélène" comme nouveau patient']],
      ['eric', ['EZÉric Zerrouk', 'Créer "eric" comme nouveau patient']],
      // Two words match no word; the full name as stored, in any case, offers nothing to create.
      ['HELENE MARTIN', null],
      ['hélène martin', ['Créer "hélène martin" comme nouveau patient']],
    ];
    for (const [typed, expected] of cases) {
      await page.fill('#con-patient-search', typed);
      assert.deepEqual(await listTexts(page, 'con-patient-dd'), expected, typed);
    }

    // A record renamed in the working copy is found under its new name only.
    await page.evaluate(() => {
      Frame.PATIENTS.find((p) => p.name === 'Hélène Dubois').name = 'Hélène Ziani';
    });
    await page.fill('#con-patient-search', 'zia');
    assert.deepEqual(await listTexts(page, 'con-patient-dd'), ['HDHélène Ziani', 'Créer "zia" comme nouveau patient']);
    await page.fill('#con-patient-search', 'dub');
    assert.deepEqual(await listTexts(page, 'con-patient-dd'), ['Créer "dub" comme nouveau patient']);
    assert.deepEqual(page.errors, []);
  });

  test('a record put in front of the working copy or taken out of it counts from the next keystroke, in both dialogs', async () => {
    const { page } = env;
    await page.fill('#con-patient-search', 'hel');
    assert.equal((await listTexts(page, 'con-patient-dd')).length, 3);
    // Every record left moves one place up or down.
    await page.evaluate(() => {
      Frame.PATIENTS.unshift({ id: 'p4', name: 'Helena Bouzid', initials: 'HB' });
      Frame.PATIENTS.splice(Frame.PATIENTS.findIndex((p) => p.name === 'helene Martin'), 1);
    });
    const cases = [
      ['hele', ['HBHelena Bouzid', 'HDHélène Ziani', 'Créer "hele" comme nouveau patient']],
      ['helena bouzid', null],
      ['helene martin', ['Créer "helene martin" comme nouveau patient']],
    ];
    for (const [typed, expected] of cases) {
      await page.fill('#con-patient-search', typed);
      assert.deepEqual(await listTexts(page, 'con-patient-dd'), expected, typed);
    }
    await page.keyboard.press('Escape');
    await page.evaluate(() => Appointments.openRdvModal());
    await page.fill('#rdv-patient-search', 'hele');
    assert.deepEqual(await listTexts(page, 'rdv-patient-dd'), ['Helena Bouzid', 'Hélène Ziani']);
    await page.keyboard.press('Escape');
    assert.deepEqual(page.errors, []);
  });
});
