// The medication catalogue page in the real application page against the real native side:
// add, edit, delete and search, the file import with hostile content, and the order of the
// catalogue's saves.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { clearToasts, waitToast, waitUntil } from './app-support.mjs';
import { MEDS_KEY, cardNames, catalogueApp, med, showCatalogue, storedWhen } from './meds-support.mjs';

// One native side for the file; each group of tests stores its own catalogue and reloads.
const env = catalogueApp();

describe('the catalogue page', () => {
  const start = [med('Amlodipine', '5mg', 'Comprimé'), med('Ramipril', '', 'Comprimé'), med('Périndopril'),
    { name: 'Lisinopril', dosage: '', forme: 'Comprimé', src: 'preset' }, med('Captopril', '25mg')];
  before(async () => {
    await env.load({ halvexis_meds: start });
    await showCatalogue(env.page);
  });

  test('search filters by name, an unmatched search says so', async () => {
    const { page } = env;
    assert.deepEqual(await cardNames(page), start.map((m) => m.name));
    assert.deepEqual(await page.$$eval('#med-list .med-card:first-child .badge', (b) => b.map((x) => x.textContent)), ['5mg', 'Comprimé']);
    await page.fill('#med-search', 'PRIL');
    assert.deepEqual(await cardNames(page), ['Ramipril', 'Périndopril', 'Lisinopril', 'Captopril']);
    await page.fill('#med-search', 'zzz');
    assert.equal(await page.textContent('#med-empty'), 'Aucun médicament trouvé pour cette recherche');
    await page.fill('#med-search', '');
  });

  test('add refuses an empty name, then adds after the save answered', async () => {
    const { page } = env;
    await clearToasts(page);
    await page.click('#btn-new-med');
    assert.equal(await page.textContent('#addMedModalTitle'), 'Nouveau médicament');
    await page.fill('#nm-name', '   ');
    await page.click('#btn-save-med');
    await waitToast(page, 'error', 'Le nom est requis');
    await page.fill('#nm-name', '  Furosémide ');
    await page.fill('#nm-dosage', '40mg');
    await page.fill('#nm-forme', 'Comprimé');
    await page.click('#btn-save-med');
    await waitToast(page, 'success', 'Furosémide ajouté');
    const stored = await env.stored();
    assert.deepEqual(stored.at(-1), med('Furosémide', '40mg', 'Comprimé'));
    assert.equal(await page.inputValue('#nm-name'), '');
  });

  test('edit and delete under a search act on the entry drawn at that position', async () => {
    const { page } = env;
    await page.fill('#med-search', 'pril');
    // Another screen removes the first entry without this page redrawing: the positions of the
    // whole catalogue move, the cards on screen do not.
    await page.evaluate(() => Meds.MEDICAMENTS.splice(0, 1));
    await page.click('#med-list .med-card:nth-child(3) [data-med-edit]');
    assert.equal(await page.textContent('#addMedModalTitle'), 'Modifier le médicament');
    assert.equal(await page.inputValue('#nm-name'), 'Lisinopril');
    await page.fill('#nm-dosage', '10mg');
    await clearToasts(page);
    await page.click('#btn-save-med');
    await waitToast(page, 'success', 'Lisinopril modifié');
    let stored = await env.stored();
    // An edited entry is the doctor's own: no longer "preset".
    assert.deepEqual(stored.find((m) => m.name === 'Lisinopril'), med('Lisinopril', '10mg', 'Comprimé'));

    await page.click('#med-list .med-card:nth-child(2) [data-med-del]');
    assert.deepEqual(await cardNames(page), ['Ramipril', 'Lisinopril', 'Captopril']);
    stored = await storedWhen(env, (m) => !m.some((x) => x.name === 'Périndopril'));
    assert.deepEqual(stored.map((m) => m.name), ['Ramipril', 'Lisinopril', 'Captopril', 'Furosémide']);
  });

  test('an entry removed since it was drawn: its buttons touch no other entry', async () => {
    const { page } = env;
    await page.fill('#med-search', 'pril');
    const remove = (name) => page.evaluate((n) => Meds.MEDICAMENTS.splice(Meds.MEDICAMENTS.findIndex((m) => m.name === n), 1), name);
    // Its edit, saved after another screen removed it, is not written back.
    await page.click('#med-list .med-card:nth-child(2) [data-med-edit]');
    await remove('Lisinopril');
    await page.fill('#nm-dosage', '20mg');
    await clearToasts(page);
    await page.click('#btn-save-med');
    await waitToast(page, 'error', "Ce médicament n'existe plus : modification non enregistrée.");
    assert.deepEqual(await cardNames(page), ['Ramipril', 'Captopril']);
    // Its delete button deletes nothing else.
    await remove('Captopril');
    await page.click('#med-list .med-card:nth-child(2) [data-med-del]');
    assert.deepEqual(await cardNames(page), ['Ramipril']);
    assert.deepEqual(await page.evaluate(() => Meds.MEDICAMENTS.map((m) => m.name)), ['Ramipril', 'Furosémide']);
    await page.fill('#med-search', '');
  });

  test('the keyboard alone edits an entry and leads back to the hub', async () => {
    const { page } = env;
    await page.focus('#med-list .med-card:nth-child(1) [data-med-edit]');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#addMedModalTitle'), 'Modifier le médicament');
    assert.equal(await page.inputValue('#nm-name'), 'Ramipril');
    await page.focus('#btn-cancel-med');
    await page.keyboard.press('Space');
    assert.equal(await page.isVisible('#addMedModal'), false);
    await page.focus('#page-medicaments .breadcrumb a');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#page-cabinet.active');
  });
});

describe('importing a file', () => {
  before(async () => {
    await env.load({ halvexis_meds: [med('Amoxicilline', '1g', 'Comprimé')] });
    await showCatalogue(env.page);
  });

  const choose = (page, name, text) =>
    page.setInputFiles('#med-file-input', { name, mimeType: 'application/json', buffer: Buffer.from(text) });

  test('refused files change nothing', async () => {
    const { page } = env;
    const cases = [
      ['liste.txt', '[]', "Le fichier doit avoir l'extension .json"],
      ['liste.json', '{"medicaments": ', 'Fichier JSON invalide ou format inattendu'],
      ['liste.json', '{"medicaments": {"name": "A"}}', 'Fichier JSON invalide ou format inattendu'],
      ['liste.json', '"texte"', 'Fichier JSON invalide ou format inattendu'],
    ];
    for (const [name, text, message] of cases) {
      await clearToasts(page);
      await choose(page, name, text);
      await waitToast(page, 'error', message);
      assert.equal(await page.inputValue('#med-file-input'), '', name);
    }
    assert.deepEqual(await cardNames(page), ['Amoxicilline']);
    assert.equal(await page.textContent('#med-file-label'), 'Aucun fichier chargé · Format JSON attendu');
  });

  test('hostile names stay text; fields are read, cut and checked as stored', async () => {
    const { page } = env;
    const hostile = '<img src=x onerror="window.__pwned=1">';
    const quote = '"><b>gras</b>\' onclick=alert(1)';
    const long = 'é'.repeat(201);
    const dosage = '😀'.repeat(120);
    const file = {
      medicaments: [
        { name: hostile, dosage: ['500mg', 3, '1g'], formes: ['Comprimé', null, 'Sirop'] },
        { name: `  ${quote}  `, dosage: 12, forme: 'Gélule', formes: 'ignorée' },
        { name: 'Solo', formes: 'Collyre' },
        { name: 'Amoxicilline', dosage: '2g' },
        { name: 'amoxicilline', dosage: dosage },
        { name: long },
        { name: '   ' },
        { name: 7 },
        null,
        ['Liste'],
        { name: 'Solo', dosage: 'deuxième' },
      ],
    };
    await clearToasts(page);
    await choose(page, 'Import.JSON', JSON.stringify(file));
    await waitToast(page, 'success', '4 médicament(s) importé(s)');
    assert.equal(await page.textContent('#med-file-label'), 'Import.JSON · 4 médicament(s) importé(s)');
    assert.deepEqual(await cardNames(page), ['Amoxicilline', hostile, quote, 'Solo', 'amoxicilline']);
    assert.equal(await page.$$eval('#med-list img, #med-list b', (e) => e.length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual((await env.stored()).slice(1), [
      med(hostile, '500mg, 1g', 'Comprimé, Sirop'),
      med(quote, '', 'Gélule'),
      med('Solo', '', 'Collyre'),
      med('amoxicilline', '😀'.repeat(100), ''),
    ]);
    // The card's buttons still work on such names.
    await page.click('#med-list .med-card:nth-child(2) [data-med-edit]');
    assert.equal(await page.inputValue('#nm-name'), hostile);
    await page.click('#btn-cancel-med');

    // The same file again: nothing new, and the count says so.
    await clearToasts(page);
    await choose(page, 'Import.JSON', JSON.stringify(file));
    await waitToast(page, 'success', '0 médicament(s) importé(s)');
    assert.equal((await env.stored()).length, 5);
  });

  test('a plain array is a list too; a refused save reports only the error and takes the entries back', async () => {
    const { page } = env;
    await page.route('**/_shell/invoke', async (route) => {
      const body = JSON.parse(route.request().postData() || '{}');
      if (body.cmd === 'save_setting' && body.args?.keyName === MEDS_KEY) {
        await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'Disque plein' }) });
      } else {
        await route.continue();
      }
    });
    try {
      await clearToasts(page);
      await choose(page, 'tableau.json', JSON.stringify([{ name: 'Nouveau' }]));
      await waitToast(page, 'error', 'Erreur de sauvegarde : Disque plein');
      const toasts = await page.$$eval('#toast-container .toast', (t) => t.map((x) => x.lastElementChild.textContent));
      assert.ok(!toasts.some((t) => t.includes('importé')));
      assert.ok(!(await cardNames(page)).includes('Nouveau'));
      assert.equal(await page.textContent('#med-file-label'), 'Import.JSON · 0 médicament(s) importé(s)');
    } finally {
      await page.unroute('**/_shell/invoke');
    }
  });
});

describe('saving the catalogue', () => {
  test('one save at a time: changes made meanwhile leave together, the latest list is stored', async () => {
    let release;
    const held = new Promise((r) => {
      release = r;
    });
    const sent = [];
    const { page } = env;
    await env.load({ halvexis_meds: [med('A'), med('B'), med('C'), med('D')] });
    await page.route('**/_shell/invoke', async (route) => {
      const body = JSON.parse(route.request().postData() || '{}');
      if (body.cmd === 'save_setting' && body.args?.keyName === MEDS_KEY) {
        sent.push(body.args.value.map((m) => m.name));
        if (sent.length === 1) await held;
      }
      await route.continue();
    });
    try {
      await showCatalogue(page);
      await page.click('#med-list .med-card:nth-child(1) [data-med-del]');
      await waitUntil(() => sent.length === 1);
      await page.click('#med-list .med-card:nth-child(1) [data-med-del]');
      await page.click('#med-list .med-card:nth-child(1) [data-med-del]');
      assert.deepEqual(await cardNames(page), ['D']);
      release();
      await storedWhen(env, (m) => m.length === 1);
      // Two saves, not three, and in order: the two later changes waited for the first answer.
      assert.deepEqual(sent, [['B', 'C', 'D'], ['D']]);
      assert.deepEqual(await env.stored(), [med('D')]);
    } finally {
      await page.unroute('**/_shell/invoke');
    }
  });
});

describe('a change made behind the page', () => {
  test('a medication added from the consultation dialog shows on the page under it at once', async () => {
    const { page } = env;
    await env.load({ halvexis_meds: [med('Amlodipine', '5mg', 'Comprimé')] });
    await showCatalogue(page);
    // The shortcut opens the dialog within the key press itself.
    await page.keyboard.press('Control+n');
    await page.locator('#newConsultModal').waitFor();
    await page.fill('#presc-search', 'Céfixime');
    await page.press('#presc-search', 'Enter');
    await page.locator('#med-list .med-card-name', { hasText: 'Céfixime' }).waitFor({ state: 'attached' });
    assert.deepEqual(await cardNames(page), ['Amlodipine', 'Céfixime']);
    await storedWhen(env, (m) => m.length === 2);
  });
});
