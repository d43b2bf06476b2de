// The diagnosis picker, the examination links and the patient search of the consultation
// dialog, against the real native side (file dialog and folder reveal answered by the test host).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { waitUntil } from './app-support.mjs';
import { clearToasts, dialogShown, openConsultApp, openNewConsult, pickSuggestion, storedPatient, waitToast } from './consult-support.mjs';
import { launch } from './lib/browser.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

async function listTexts(page, id) {
  return page.evaluate((id) => {
    const dd = document.getElementById(id);
    return dd.style.display === 'none' ? null : [...dd.children].map((e) => e.textContent);
  }, id);
}

describe('the diagnosis picker', () => {
  let env;
  before(async () => {
    env = await openConsultApp(browser);
  });
  after(async () => env?.close());

  test('with no past diagnosis proposes only the addition, which saves the list once', async () => {
    const { page, host } = env;
    await openNewConsult(page);
    await page.focus('#diag-search');
    assert.equal(await listTexts(page, 'diag-dd'), null);
    await page.fill('#diag-search', 'lom');
    assert.deepEqual(await listTexts(page, 'diag-dd'), ['Aucun diagnostic précédent', '+ Ajouter une pathologie']);
    await page.fill('#diag-search', '  Lombosciatique  ');
    await pickSuggestion(page, 'diag-dd', 'Ajouter une pathologie');
    assert.equal(await page.textContent('#diag-selected-label'), 'Lombosciatique');
    assert.equal(await page.isVisible('#diag-search-wrap'), false);
    const saved = await waitUntil(async () => {
      const v = await host.invoke('get_setting', { keyName: 'halvexis_pathologies' });
      return Array.isArray(v) && v;
    });
    assert.equal(saved.length, 31);
    assert.deepEqual([saved[0], saved[29], saved[30]], ['Lombalgie aiguë', 'Psoriasis', 'Lombosciatique']);

    // A name already in the list is selected without a new save.
    await page.click('#btn-diag-clear');
    await page.fill('#diag-search', 'Migraine');
    await pickSuggestion(page, 'diag-dd', 'Ajouter une pathologie');
    assert.equal(await page.textContent('#diag-selected-label'), 'Migraine');
    assert.equal(await page.evaluate(() => PATHOLOGIES.filter((n) => n === 'Migraine').length), 1);
    assert.equal((await host.invoke('get_setting', { keyName: 'halvexis_pathologies' })).length, 31);
    await page.keyboard.press('Escape');
  });
});

describe('past diagnoses', () => {
  let env;
  before(async () => {
    env = await openConsultApp(browser, {
      consults: [
        { id: 'a', patient: 'X', date: '2026-01-02', diag: 'Otite moyenne — gauche' },
        { id: 'b', patient: 'Y', date: '2026-01-03', diag: 'Otite moyenne' },
        { id: 'c', patient: 'Z', date: '2026-01-04', diag: '—' },
        { id: 'd', patient: 'W', date: '2026-01-05', diag: '<img src=x onerror="window.__pwned=1"> — x' },
        { id: 'e', patient: 'V', date: '2026-01-06', diag: 42 },
      ],
    });
  });
  after(async () => env?.close());

  test('are proposed once each by their chosen name, filtered by a word prefix, as text', async () => {
    const { page } = env;
    await openNewConsult(page);
    await page.focus('#diag-search');
    const all = await listTexts(page, 'diag-dd');
    assert.deepEqual(all.slice(0, -1).sort(), ['<img src=x onerror="window.__pwned=1">', 'Otite moyenne'].sort());
    await page.fill('#diag-search', 'moy');
    assert.deepEqual(await listTexts(page, 'diag-dd'), ['Otite moyenne', '+ Ajouter une pathologie']);
    await pickSuggestion(page, 'diag-dd', 'Otite moyenne');
    await page.fill('#diag-detail', 'droite');
    assert.equal(await page.evaluate(() => _diagText()), 'Otite moyenne — droite');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(page.errors, []);
  });
});

describe('examination links', () => {
  let env;
  const LONG = '/srv/examens/' + 'a'.repeat(100) + '/irm.genou.droit.dcm';
  before(async () => {
    env = await openConsultApp(browser);
  });
  after(async () => env?.close());

  test('are chosen through the file dialog, shown as text, capped at twenty, and only their folder is revealed', async () => {
    const { page, host } = env;
    await openNewConsult(page);
    await page.click('#con-examen-add-btn');
    await page.click('#btn-exam-add');
    await waitToast(page, 'error', 'Sélectionnez d\'abord un fichier.');

    await host.queueDialog('open', LONG);
    await page.click('#btn-exam-pick');
    await page.waitForFunction(() => document.getElementById('exam-path').value !== '');
    assert.equal(await page.textContent('#exam-path-display'), '…' + LONG.slice(-80));
    assert.equal(await page.inputValue('#exam-label'), 'irm.genou.droit');
    await page.selectOption('#exam-type', 'IRM');
    await page.click('#btn-exam-add');
    const dialogs = await host.dialogRequests();
    assert.equal(dialogs.at(-1).title, 'Choisir un fichier d\'examen');

    // A dismissed dialog changes nothing; a failing one says so.
    await page.click('#con-examen-add-btn');
    await host.queueDialog('open', null);
    await page.click('#btn-exam-pick');
    await host.queueDialog('open', { error: 'boom' });
    await page.click('#btn-exam-pick');
    await waitToast(page, 'error', 'Erreur lors de la sélection du fichier.');
    assert.equal(await page.inputValue('#exam-path'), '');
    await page.click('#btn-exam-cancel');

    // A stored link made of markup stays text, and opening its folder reveals the file's place.
    const HOSTILE = '/home/doc/<img src=x onerror="window.__pwned=1">.pdf';
    await page.evaluate((path) => {
      _consultExamens.push({ type: '<b>Radio</b>', label: '"><script>window.__pwned=2</script>', date: '2026-02-03', path });
      for (let i = 0; i < 18; i++) _consultExamens.push({ type: 'Bio', label: 'Bilan ' + i, date: '', path: '/home/doc/b' + i + '.pdf' });
      renderConsultExamens();
    }, HOSTILE);
    assert.equal(await page.locator('#con-examens-chips .exam-chip').count(), 20);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.click('#con-examens-chips [data-exam="1"]');
    assert.deepEqual(
      await page.evaluate(() => ['exp-type', 'exp-label', 'exp-date', 'exp-path'].map((id) => document.getElementById(id).textContent)),
      ['<b>Radio</b>', '"><script>window.__pwned=2</script>', '03/02/2026', HOSTILE],
    );
    // Escape closes the popover alone; the consultation stays open.
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#examen-popover'), false);
    assert.equal(await dialogShown(page), true);
    await page.click('#con-examens-chips [data-exam="1"]');
    await page.click('#btn-exp-reveal');
    await page.waitForFunction(() => document.getElementById('examen-popover').style.display === 'none');
    assert.deepEqual(await host.actions(), [{ action: 'reveal_item_in_dir', path: HOSTILE }]);

    // The twenty-first is refused; removing one makes room.
    await host.queueDialog('open', '/home/doc/c.pdf');
    await page.click('#con-examen-add-btn');
    await page.click('#btn-exam-pick');
    await page.waitForFunction(() => document.getElementById('exam-path').value !== '');
    await page.click('#btn-exam-add');
    await waitToast(page, 'error', 'Maximum 20 examens par consultation.');
    await page.click('#con-examens-chips [data-exam-del="0"]');
    assert.equal(await page.isVisible('#examen-popover'), false);
    await page.click('#btn-exam-add');
    const paths = await page.evaluate(() => _consultExamens.map((e) => e.path));
    assert.deepEqual([paths.length, paths[0], paths[19]], [20, HOSTILE, '/home/doc/c.pdf']);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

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

    await page.fill('#con-patient-search', 'ami');
    await pickSuggestion(page, 'con-patient-dd', 'Amina Haddad');
    assert.equal(await page.inputValue('#con-patient'), 'Amina Haddad');
    assert.equal(await page.inputValue('#con-antecedents'), 'Asthme');
    // Typing again drops the choice: the consultation goes to the name the field shows.
    await page.type('#con-patient-search', ' B');
    assert.equal(await page.inputValue('#con-patient'), '');
    assert.equal(await page.evaluate(() => _readConsultForm().patient), 'Amina Haddad B');
  });

  test('namesakes give no history, and a stored name typed in another case is selected as stored', async () => {
    const { page, host } = env;
    await page.keyboard.press('Escape');
    await openNewConsult(page);
    await page.fill('#con-patient-search', 'saadi');
    await pickSuggestion(page, 'con-patient-dd', 'Karim Saadi');
    assert.equal(await page.inputValue('#con-antecedents'), '');

    await page.evaluate(() => createAndSelectPatient('AMINA HADDAD'));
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
    await page.evaluate(() => quickAddPatient());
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
