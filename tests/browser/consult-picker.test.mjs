// The diagnosis picker and the examination links of the consultation dialog, against the real
// native side (file dialog and folder reveal answered by the test host).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { waitUntil } from './app-support.mjs';
import { dialogShown, listTexts, openConsultApp, openNewConsult, pickSuggestion, waitToast } from './consult-support.mjs';
import { launch } from './lib/browser.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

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
    assert.equal(await page.evaluate(() => ConsultPicker.PATHOLOGIES.filter((n) => n === 'Migraine').length), 1);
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
    assert.equal(await page.evaluate(() => ConsultForm._diagText()), 'Otite moyenne — droite');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(page.errors, []);
  });

  test('follow the working copy and match a word whatever its accents and case', async () => {
    const { page } = env;
    await page.keyboard.press('Escape');
    await openNewConsult(page);
    await page.fill('#diag-search', 'OTITE');
    assert.deepEqual(await listTexts(page, 'diag-dd'), ['Otite moyenne', '+ Ajouter une pathologie']);
    // A consultation put at the front brings its diagnosis first; one changed in place drops its old one.
    await page.evaluate(() => {
      Frame.CONSULTS.unshift({ id: 'f', patient: 'U', date: '2026-01-07', diag: 'Eczéma de contact — mains' });
      for (const c of Frame.CONSULTS) if (c.diag === 'Otite moyenne' || c.diag === 'Otite moyenne — gauche') c.diag = 'Otalgie';
    });
    await page.fill('#diag-search', '');
    assert.deepEqual((await listTexts(page, 'diag-dd'))[0], 'Eczéma de contact');
    for (const typed of ['ecz', 'ECZÉ', 'éczema']) {
      await page.fill('#diag-search', typed);
      assert.deepEqual(await listTexts(page, 'diag-dd'), ['Eczéma de contact', '+ Ajouter une pathologie'], typed);
    }
    await page.fill('#diag-search', 'ot');
    assert.deepEqual(await listTexts(page, 'diag-dd'), ['Otalgie', '+ Ajouter une pathologie']);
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
      ConsultPicker._consultExamens.push({ type: '<b>Radio</b>', label: '"><script>window.__pwned=2</script>', date: '2026-02-03', path });
      for (let i = 0; i < 18; i++) ConsultPicker._consultExamens.push({ type: 'Bio', label: 'Bilan ' + i, date: '', path: '/home/doc/b' + i + '.pdf' });
      ConsultPicker.renderConsultExamens();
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
    const paths = await page.evaluate(() => ConsultPicker._consultExamens.map((e) => e.path));
    assert.deepEqual([paths.length, paths[0], paths[19]], [20, HOSTILE, '/home/doc/c.pdf']);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});
