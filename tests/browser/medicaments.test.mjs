// The medication catalogue in the real application page against the real native side: seeding
// on the first launch, the page's add, edit, delete and search, the file import with hostile
// content, and the order of the catalogue's saves.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import { PIN, clearToasts, waitToast, waitUntil } from './app-support.mjs';
import { launch, openPage } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';

const MEDS_KEY = 'halvexis_meds';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

// A fresh native side with an open session and the given settings stored, and the application
// page done with its start-up (which seeds the catalogue when none is stored).
async function openApp({ settings = {}, beforeLoad } = {}) {
  const host = await startHost();
  await host.invoke('create_account', { password: PIN });
  for (const [keyName, value] of Object.entries(settings)) await host.invoke('save_setting', { keyName, value });
  const page = await openPage(browser);
  page.consoleErrors = [];
  page.on('console', (m) => {
    if (m.type() === 'error') page.consoleErrors.push(m.text());
  });
  if (beforeLoad) await beforeLoad(page);
  await page.goto(host.url + 'halvexis-app.html');
  await page.waitForFunction(() => document.documentElement.style.visibility === '');
  return {
    host,
    page,
    stored: () => host.invoke('get_setting', { keyName: MEDS_KEY }),
    close: async () => {
      await page.close();
      await host.stop();
    },
  };
}

async function showCatalogue(page) {
  await page.click('#mainNav [data-page="cabinet"]');
  await page.click('.cab-card[data-go="medicaments"]');
  await page.waitForSelector('#page-medicaments.active');
}

async function cardNames(page) {
  return page.$$eval('#med-list .med-card-name', (els) => els.map((e) => e.textContent));
}

async function storedWhen(env, check) {
  return waitUntil(async () => {
    const meds = await env.stored();
    return Array.isArray(meds) && check(meds) ? meds : null;
  });
}

function med(name, dosage = '', forme = '') {
  return { name, dosage, forme };
}

describe('seeding on the first launch', () => {
  const cases = [
    { title: 'a specialty with its own list gets exactly that list', specialite: 'Cardiologue', list: 'cardiologie' },
    { title: 'a label in another case finds no list and gets the generic one', specialite: 'cardiologue', list: null },
    { title: 'a specialty that is not text counts as none', specialite: 42, list: null },
  ];
  for (const c of cases) {
    test(c.title, async () => {
      const env = await openApp({ settings: { halvexis_profil: { nom: 'Dr Test', specialite: c.specialite } } });
      try {
        const stored = await storedWhen(env, (m) => m.length > 0);
        if (c.list) {
          const file = JSON.parse(await readFile(`ui/meds/${c.list}.json`, 'utf8'));
          assert.deepEqual(stored, file.medicaments.map((m) => ({ name: m.name, dosage: '', forme: m.forme, src: 'preset' })));
        } else {
          assert.equal(stored.length, 40);
          assert.deepEqual(stored[0], med('Paracétamol', '1g', 'Comprimé'));
          assert.deepEqual(stored[39], med('Vitamine D3', '100 000 UI', 'Ampoule'));
          assert.ok(stored.every((m) => !('src' in m) && m.dosage !== ''));
        }
        // The start-up went on to the end, and the page draws what was stored.
        await showCatalogue(env.page);
        assert.deepEqual(await cardNames(env.page), stored.map((m) => m.name));
      } finally {
        await env.close();
      }
    });
  }

  test('a stored list is kept as it is and nothing is seeded into it', async () => {
    const mine = [med('paracétamol', '1g', 'Comprimé'), { name: 'Ancien', src: 'preset' }, 'pas un objet'];
    const env = await openApp({ settings: { halvexis_meds: mine, halvexis_profil: { specialite: 'Cardiologue' } } });
    try {
      await showCatalogue(env.page);
      assert.deepEqual(await cardNames(env.page), ['paracétamol', 'Ancien']);
      assert.deepEqual(await env.stored(), mine);
    } finally {
      await env.close();
    }
  });

  test('the generic list skips entries already there by lower-cased name and exact dosage', async () => {
    const env = await openApp({ settings: { halvexis_profil: { specialite: 'Radiologue' } } });
    try {
      await storedWhen(env, (m) => m.length === 40);
      const added = await env.page.evaluate(async () => {
        MEDICAMENTS.length = 0;
        MEDICAMENTS.push({ name: 'paracétamol', dosage: '1g', forme: '' }, { name: 'Ibuprofène', dosage: '400 mg', forme: '' });
        const used = await seedMedsForSpecialty('Radiologue');
        return { used, length: MEDICAMENTS.length, names: MEDICAMENTS.filter((m) => /^paracétamol$/i.test(m.name)).length };
      });
      // 39 added: every entry but "Paracétamol 1g"; "400 mg" is not the dosage "400mg".
      assert.deepEqual(added, { used: false, length: 41, names: 2 });
      await storedWhen(env, (m) => m.length === 41);
    } finally {
      await env.close();
    }
  });
});

describe('the catalogue page', () => {
  let env;
  const start = [med('Amlodipine', '5mg', 'Comprimé'), med('Ramipril', '', 'Comprimé'), med('Périndopril'),
    { name: 'Lisinopril', dosage: '', forme: 'Comprimé', src: 'preset' }, med('Captopril', '25mg')];
  before(async () => {
    env = await openApp({ settings: { halvexis_meds: start } });
    await showCatalogue(env.page);
  });
  after(async () => env?.close());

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
    await page.evaluate(() => MEDICAMENTS.splice(0, 1));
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

  test('a button drawn for an entry removed since does nothing to the others', async () => {
    const { page } = env;
    await page.fill('#med-search', 'pril');
    await page.evaluate(() => MEDICAMENTS.splice(MEDICAMENTS.findIndex((m) => m.name === 'Captopril'), 1));
    await page.click('#med-list .med-card:nth-child(3) [data-med-del]');
    assert.deepEqual(await cardNames(page), ['Ramipril', 'Lisinopril']);
    await page.fill('#med-search', '');
  });
});

describe('importing a file', () => {
  let env;
  before(async () => {
    env = await openApp({ settings: { halvexis_meds: [med('Amoxicilline', '1g', 'Comprimé')] } });
    await showCatalogue(env.page);
  });
  after(async () => env?.close());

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
    const env = await openApp({
      settings: { halvexis_meds: [med('A'), med('B'), med('C'), med('D')] },
      beforeLoad: async (page) => {
        await page.route('**/_shell/invoke', async (route) => {
          const body = JSON.parse(route.request().postData() || '{}');
          if (body.cmd === 'save_setting' && body.args?.keyName === MEDS_KEY) {
            sent.push(body.args.value.map((m) => m.name));
            if (sent.length === 1) await held;
          }
          await route.continue();
        });
      },
    });
    try {
      const { page } = env;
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
      await env.close();
    }
  });
});

describe('specialty change', () => {
  test('replace keeps the doctor\'s entries and edited presets; merge adds only new keys', async () => {
    const catalogue = [
      { name: 'Amlodipine', dosage: '', forme: 'Comprimé', src: 'preset' },
      med('Mon sirop', '5ml', 'Sirop'),
      med('Bisoprolol', '5mg', 'Comprimé pelliculé'),
      { name: 'Ramipril', dosage: '', forme: 'Comprimé', src: 'preset' },
    ];
    const env = await openApp({ settings: { halvexis_meds: catalogue } });
    try {
      const result = await env.page.evaluate(async () => {
        const list = await fetchSpecialtyMeds('Cardiologue');
        const replaced = replaceSpecialtyMeds(list);
        const names = MEDICAMENTS.map((m) => m.name);
        const mergedAgain = mergeSpecialtyMeds(await fetchSpecialtyMeds('Cardiologue'));
        const generic = await fetchSpecialtyMeds('Radiologue');
        return { listLength: list.length, replaced, names, mergedAgain, generic };
      });
      assert.equal(result.mergedAgain, 0);
      assert.equal(result.generic, null);
      // "Bisoprolol|comprimé pelliculé" is kept as the doctor's, so the list's one is not added.
      assert.equal(result.replaced, result.listLength + 1);
      assert.deepEqual(result.names.slice(0, 2), ['Mon sirop', 'Bisoprolol']);
      assert.equal(result.names.filter((n) => n === 'Bisoprolol').length, 1);
      const stored = await storedWhen(env, (m) => m.length === result.replaced);
      assert.deepEqual(stored[1], med('Bisoprolol', '5mg', 'Comprimé pelliculé'));
    } finally {
      await env.close();
    }
  });
});
