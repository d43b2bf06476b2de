// The prescriptions page in the real application page against the real native side: the list
// of saved sheets, viewing and editing them, saving new ones under unique names, renaming and
// deleting one record at a time after its answer, and records of older or hostile forms.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { sql, waitUntil } from './app-support.mjs';
import { launch } from './lib/browser.mjs';
import { clearToasts, holdCommand, openApplication, toastTexts, waitToast } from './ordonnance-support.mjs';

const NOW = new Date('2024-05-20T09:30:00');
const PROFILE = { nom: 'Amine Haddad', specialite: 'Pédiatrie', noco: '16/0420', twoDoctors: true, nom2: 'Dr. Lina Saadi', titre2: 'Dermatologie', noco2: '16/0777' };
const CABINET = { services: 'Vaccination', adresse: '5 rue Didouche', telFixe: '021 11 22 33', mobile: '' };
const HOSTILE_ID = 'x" data-x="1"><img src=x onerror="window.__owned=1">';
const LEGACY = { id: 'legacy-1', free1: 'Dr. Ancien', free2: 'Pédiatre', free3: 'Allergologue', free4: '16/0001', nom: 'Kaci', prenom: 'Sami', date: '02/01/2020', body: 'Sirop\nmatin et soir', note: 'kept' };
const HOSTILE = { id: HOSTILE_ID, customName: '<b onclick="window.__owned=2">gras</b>', body: 'Repos', date: '03/03/2023' };

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

async function openPrescriptions(options = {}) {
  const env = await openApplication(browser, {
    settings: { halvexis_profil: PROFILE, halvexis_cabinet: CABINET },
    now: NOW,
    ...options,
  });
  await env.page.click('#mainNav [data-page="cabinet"]');
  await env.page.evaluate(() => Frame.goPage('ordonnances'));
  await env.page.waitForSelector('#page-ordonnances.active');
  return env;
}

async function labels(page) {
  return page.$$eval('#ord-list .ord-item-label', (els) => els.map((e) => e.textContent));
}

async function sheet(page) {
  return page.evaluate(() => {
    const t = (id) => document.getElementById(id).innerText;
    return {
      title: document.getElementById('ord-toolbar-label').textContent,
      d1: [t('ord-d1-name'), t('ord-d1-titre'), t('ord-d1-noco')],
      d2: document.getElementById('ord-doctor-2-wrap').hidden ? null : t('ord-d2-name'),
      patient: [t('ord-nom'), t('ord-prenom')],
      body: t('ord-body'),
      editing: Ordonnances.ordEditMode,
      active: Ordonnances.activeOrdId,
    };
  });
}

async function typeNewSheet(page, { nom, prenom, body }) {
  await page.click('#ord-new-btn');
  if (nom) await page.fill('#ord-nom', nom);
  if (prenom) await page.fill('#ord-prenom', prenom);
  await page.click('#ord-body');
  await page.keyboard.type(body);
}

// A new sheet typed and saved under its proposed name, its save held until hold.release().
async function saveHeld(page, fields) {
  await typeNewSheet(page, fields);
  const hold = await holdCommand(page, 'save_prescription');
  page.promptAnswers.push(true);
  await page.click('#ord-save-btn');
  await page.waitForFunction(() => Ordonnances._ordSaving);
  return hold;
}

async function storedNames(host) {
  return (await host.invoke('get_all_prescriptions')).map((r) => r.customName).filter(Boolean).sort();
}

describe('records of older and hostile forms', () => {
  let env;
  before(async () => {
    env = await openPrescriptions({ prescriptions: [LEGACY, HOSTILE] });
  });
  after(async () => env?.close());

  test('the list shows every name as text and an imported id never runs', async () => {
    const { page } = env;
    assert.deepEqual((await labels(page)).sort(), ['<b onclick="window.__owned=2">gras</b>', 'Sami Kaci'].sort());
    await page.click('#ord-list .ord-item:has-text("gras")');
    assert.equal((await sheet(page)).active, HOSTILE_ID);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#ord-list img, #ord-list b').length), 0);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
  });

  test('a sheet saved before presentations existed opens in French with the former header', async () => {
    const { page } = env;
    // The former header fields stand in only where neither the record nor the profile has one.
    await page.evaluate(() => {
      window.__savedProfile = Frame.__profilCache;
      Frame.setProfilCache({ twoDoctors: true, nom2: 'Dr. Lina Saadi' });
    });
    await page.click('#ord-list .ord-item:has-text("Sami Kaci")');
    assert.deepEqual((await sheet(page)).d1, ['Dr. Ancien', 'Pédiatre\nAllergologue', '16/0001']);
    await page.evaluate(() => {
      Frame.setProfilCache(window.__savedProfile);
      Ordonnances.ordLoad('legacy-1');
    });
    assert.deepEqual(await sheet(page), {
      title: 'Sami Kaci — 02/01/2020',
      d1: ['Dr. Amine Haddad', 'Pédiatrie', '16/0420'],
      // No second doctor of its own: the profile's switch decides.
      d2: 'Dr. Lina Saadi',
      patient: ['Kaci', 'Sami'],
      body: 'Sirop\nmatin et soir',
      editing: false,
      active: 'legacy-1',
    });
    const look = await page.evaluate(() => ({ lang: document.getElementById('ord-sheet').lang, size: Ordonnances.ordCurrentSize, font: document.getElementById('ord-font-select').value }));
    assert.deepEqual(look, { lang: 'fr', size: 14, font: "'Times New Roman', Times, serif" });
  });

  test('editing keeps the fields the editor does not write, and Annuler shows the stored record again', async () => {
    const { page, host } = env;
    await page.click('#ord-edit-btn');
    assert.equal((await sheet(page)).title, 'Modification en cours…');
    await page.fill('#ord-d2-name', '');
    await page.fill('#ord-body', 'changé');
    await page.click('#ord-edit-btn');
    assert.equal((await sheet(page)).body, 'Sirop\nmatin et soir');

    await page.click('#ord-edit-btn');
    await page.fill('#ord-d2-name', '');
    await page.click('#ord-body');
    await page.keyboard.press('Control+End');
    await page.keyboard.press('Tab');
    await page.keyboard.type('x');
    await page.click('#ord-save-btn');
    await waitToast(page, 'success', 'Ordonnance sauvegardée');
    const stored = (await host.invoke('get_all_prescriptions')).find((r) => r.id === 'legacy-1');
    assert.equal(stored.note, 'kept');
    assert.equal(stored.free1, 'Dr. Ancien');
    assert.equal(stored.d1Name, 'Dr. Amine Haddad');
    assert.equal(stored.d2Name, '');
    assert.equal(stored.body, 'Sirop\nmatin et soir\u00a0\u00a0\u00a0\u00a0\u00a0x');
    assert.equal(stored.bodyMeds, null);
    assert.equal(stored.presentation.twoDoctors, true);
    assert.equal(stored.presentation.language, 'fr');
    assert.equal((await sheet(page)).editing, false);
    // Its own presentation now says which blocks it shows, not the profile.
    await page.evaluate(() => {
      Frame.setProfilCache({ ...Frame.__profilCache, twoDoctors: false });
    });
    await page.click('#ord-list .ord-item:has-text("gras")');
    await page.click('#ord-list .ord-item:has-text("Sami Kaci")');
    assert.equal((await sheet(page)).d2, '');
  });
});

describe('saving new sheets', () => {
  let env;
  before(async () => {
    env = await openPrescriptions();
  });
  after(async () => env?.close());

  test('names stay unique, and the proposed name comes from the patient or the date', async () => {
    const { page, host } = env;
    assert.deepEqual(await labels(page), []);
    assert.equal(await page.textContent('#ord-list'), 'Aucune sauvegarde');
    const cases = [
      [{ nom: 'Dupont', prenom: 'Jean' }, true, 'Jean Dupont', 'Jean Dupont'],
      [{ nom: 'Dupont', prenom: 'Jean' }, true, 'Jean Dupont', 'Jean Dupont (1)'],
      [{ nom: 'Dupont', prenom: 'Jean' }, true, 'Jean Dupont', 'Jean Dupont (2)'],
      [{ nom: 'Dupont', prenom: 'Jean' }, 'Jean Dupont (1)', 'Jean Dupont', 'Jean Dupont (1) (1)'],
      [{}, '   ', 'Ordonnance du 20/05/2024', 'Ordonnance du 20/05/2024'],
    ];
    for (const [names, answer, proposed, saved] of cases) {
      await clearToasts(page);
      await typeNewSheet(page, { ...names, body: 'Repos 3 jours' });
      page.promptAnswers.push(answer);
      await page.click('#ord-save-btn');
      await waitToast(page, 'success', 'Ordonnance sauvegardée');
      const prompt = page.dialogs.at(-1);
      assert.deepEqual([prompt.message, prompt.value], ['Nom de sauvegarde :', proposed]);
      assert.equal((await sheet(page)).title, saved);
      assert.equal((await labels(page))[0], saved);
    }
    assert.deepEqual(await storedNames(host), cases.map((c) => c[3]).sort());
    const stored = (await host.invoke('get_all_prescriptions')).find((r) => r.customName === 'Jean Dupont');
    assert.match(stored.id, /^[0-9a-f-]{36}$/);
    assert.deepEqual(stored.presentation, {
      version: 1, language: 'fr', logo: '', background: '', backgroundOpacity: 0.2, city: 'Alger',
      font: "'Times New Roman', Times, serif", size: 14, twoDoctors: true,
    });
    assert.equal(stored.date, '20/05/2024');
    assert.equal(stored.d1Name, 'Dr. Amine Haddad');
  });

  test('a cancelled name, an empty body or a refused save adds nothing', async () => {
    const { page, host } = env;
    const before = await storedNames(host);
    await typeNewSheet(page, { nom: 'Ziani', body: 'Repos' });
    page.promptAnswers.push(null);
    await page.click('#ord-save-btn');
    assert.equal((await sheet(page)).editing, true);

    await clearToasts(page);
    await page.fill('#ord-body', '  \n ');
    await page.click('#ord-save-btn');
    await waitToast(page, 'error', "Le corps de l'ordonnance est vide.");

    await page.fill('#ord-body', 'Repos');
    await host.invoke('lock_session');
    page.promptAnswers.push(true);
    await clearToasts(page);
    await page.click('#ord-save-btn');
    await waitToast(page, 'error', 'Erreur de sauvegarde : Non authentifié');
    assert.equal((await sheet(page)).editing, true);
    assert.equal((await sheet(page)).active, null);
    assert.equal((await labels(page)).includes('Ziani'), false);
    assert.equal(page.dialogs.filter((d) => d.type === 'prompt').length, 7);
    assert.deepEqual(await page.evaluate(() => Frame.__ordCache.map((r) => r.customName).sort()), before);
  });
});

describe('saves that meet a double click or another sheet', () => {
  let env;
  before(async () => {
    env = await openPrescriptions({ prescriptions: [{ ...LEGACY }] });
  });
  after(async () => env?.close());

  test('a second Sauvegarder while one is pending sends nothing', async () => {
    const { page, host } = env;
    const hold = await saveHeld(page, { nom: 'Ziani', prenom: 'Karim', body: 'Repos' });
    await page.evaluate(() => Ordonnances.ordSave());
    await page.evaluate(() => Ordonnances.ordSave());
    hold.release();
    await waitToast(page, 'success', 'Ordonnance sauvegardée');
    await hold.stop();
    assert.equal(hold.seen.length, 1);
    assert.equal(page.dialogs.filter((d) => d.type === 'prompt').length, 1);
    assert.deepEqual(await storedNames(host), ['Karim Ziani']);
  });

  test('a sheet opened while a save is pending is left as it is', async () => {
    const { page, host } = env;
    // The toast of the save before may still be shown; only this save's may count.
    await clearToasts(page);
    const hold = await saveHeld(page, { nom: 'Mansouri', prenom: 'Leila', body: 'Repos' });
    await page.click('#ord-list .ord-item:has-text("Sami Kaci")');
    hold.release();
    await waitToast(page, 'success', 'Ordonnance sauvegardée');
    await hold.stop();
    const shown = await sheet(page);
    assert.equal(shown.active, 'legacy-1');
    assert.equal(shown.title, 'Sami Kaci — 02/01/2020');
    assert.deepEqual(shown.patient, ['Kaci', 'Sami']);
    assert.equal((await labels(page))[0], 'Leila Mansouri');
    assert.equal(await page.$eval('#ord-list .ord-item.selected .ord-item-label', (e) => e.textContent), 'Sami Kaci');
    assert.deepEqual(await storedNames(host), ['Karim Ziani', 'Leila Mansouri']);
  });
});

describe('a sheet of medication items', () => {
  const MEDS = {
    id: 'meds-1', customName: 'Traitement', nom: 'Kaci', prenom: 'Sami', date: '04/04/2024',
    body: 'Amoxicilline\n7 jours\n1 gélule matin et soir\nParacétamol',
    bodyMeds: [{ name: 'Amoxicilline', pos: '1 gélule matin et soir', dur: '7 jours' }, { name: 'Paracétamol', pos: '', dur: '' }],
  };
  let env;
  before(async () => {
    env = await openPrescriptions({ prescriptions: [MEDS] });
  });
  after(async () => env?.close());

  async function openMeds(page) {
    await page.click('#ord-list .ord-item:has-text("Traitement")');
    await page.waitForFunction(() => Ordonnances.activeOrdId === 'meds-1');
  }

  // Opened again from what the database holds.
  async function reopen(page) {
    await page.reload();
    await page.waitForFunction(() => typeof Ordonnances !== 'undefined' && typeof Ordonnances.renderOrdonnances === 'function' && document.querySelector('#ord-list').childElementCount > 0);
    await page.evaluate(() => Frame.goPage('ordonnances'));
    await openMeds(page);
  }

  async function storedMeds(host) {
    return (await host.invoke('get_all_prescriptions')).find((r) => r.id === 'meds-1');
  }

  test('what was typed and saved comes back exactly, wherever the caret was put', async () => {
    const { page, host } = env;
    await openMeds(page);
    await page.click('#ord-edit-btn');
    // Into the first number circle, and with the caret between the two items.
    await page.click('#ord-body .ord-med-num >> nth=0');
    await page.keyboard.type('X');
    await page.evaluate(() => document.getSelection().collapse(document.getElementById('ord-body'), 1));
    await page.keyboard.type('Y');
    // After the second name.
    await page.click('#ord-body .ord-med-name >> nth=1');
    await page.keyboard.press('End');
    await page.keyboard.type(' 1 g');
    const shown = await page.$eval('#ord-body', (b) => b.innerText);
    await page.click('#ord-save-btn');
    await waitToast(page, 'success', 'Ordonnance sauvegardée');
    const stored = await storedMeds(host);
    await reopen(page);
    assert.equal(await page.$eval('#ord-body', (b) => b.innerText), shown);
    assert.equal(stored.body, shown.trim());
    assert.deepEqual(stored.bodyMeds, [
      { name: 'Amoxicilline', pos: '1 gélule matin et soir', dur: '7 jours' },
      { name: 'Paracétamol 1 g', pos: '', dur: '' },
    ]);
  });

  test('an item saved without instructions or duration can be given them', async () => {
    const { page, host } = env;
    await openMeds(page);
    await page.click('#ord-edit-btn');
    await page.click('#ord-body .ord-med-pos >> nth=1');
    await page.keyboard.type('3 fois par jour');
    await page.click('#ord-body .ord-med-dur >> nth=1');
    // A duration is one line.
    await page.keyboard.type('5');
    await page.keyboard.press('Enter');
    await page.keyboard.type(' jours');
    await page.click('#ord-save-btn');
    await waitToast(page, 'success', 'Ordonnance sauvegardée');
    assert.deepEqual((await storedMeds(host)).bodyMeds[1], { name: 'Paracétamol 1 g', pos: '3 fois par jour', dur: '5 jours' });
    await reopen(page);
    assert.deepEqual(await page.$$eval('#ord-body .ord-med', (els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim())),
      ['1 Amoxicilline 7 jours 1 gélule matin et soir', '2 Paracétamol 1 g 5 jours 3 fois par jour']);
  });
});

describe('typing while a save is on its way', () => {
  let env;
  before(async () => {
    env = await openPrescriptions();
  });
  after(async () => env?.close());

  test('what was typed after Sauvegarder is saved too before the success shows', async () => {
    const { page, host } = env;
    const hold = await saveHeld(page, { nom: 'Ziani', prenom: 'Karim', body: 'Repos' });
    await page.click('#ord-body');
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' trois jours');
    hold.release();
    await waitToast(page, 'success', 'Ordonnance sauvegardée');
    await hold.stop();
    const stored = await host.invoke('get_all_prescriptions');
    assert.deepEqual(stored.map((r) => [r.customName, r.body]), [['Karim Ziani', 'Repos trois jours']]);
    const shown = await sheet(page);
    assert.equal(shown.body, 'Repos trois jours');
    assert.equal(shown.editing, false);
    assert.equal(shown.active, stored[0].id);
  });
});

describe('renaming and deleting', () => {
  let env;
  const A = { id: 'a', customName: 'Alpha', body: 'A', date: '01/02/2024' };
  const B = { id: 'b', customName: 'Beta', body: 'B', date: '01/02/2024' };
  const C = { id: 'c', customName: 'Gamma', body: 'C', date: '01/02/2024' };
  before(async () => {
    env = await openPrescriptions({ prescriptions: [A, B, C] });
  });
  after(async () => env?.close());

  async function rename(page, from, to) {
    await page.click(`#ord-list .ord-item:has-text("${from}") [data-ord-rename]`);
    await page.waitForFunction(() => document.activeElement.id === 'rename-ord-input');
    assert.equal(await page.inputValue('#rename-ord-input'), from);
    await page.fill('#rename-ord-input', to);
  }

  test('a rename saves that one record, after its answer', async () => {
    const { page, host } = env;
    await page.click('#ord-list .ord-item:has-text("Alpha")');
    await rename(page, 'Alpha', 'Beta');
    const hold = await holdCommand(page, 'save_prescription');
    await clearToasts(page);
    await page.press('#rename-ord-input', 'Enter');
    await page.waitForFunction(() => Ordonnances._ordRenaming);
    assert.deepEqual(await toastTexts(page), []);
    assert.equal(await page.evaluate(() => Frame.__ordCache.find((r) => r.id === 'a').customName), 'Alpha');
    hold.release();
    await page.waitForFunction(() => !Ordonnances._ordRenaming);
    await hold.stop();
    assert.deepEqual(hold.seen, [{ prescription: { ...A, customName: 'Beta (1)' } }]);
    assert.deepEqual(await toastTexts(page), ['Renommé en "Beta (1)"']);
    assert.equal((await sheet(page)).title, 'Beta (1)');
    assert.equal(await page.isVisible('#renameOrdModal'), false);
    assert.deepEqual(await storedNames(host), ['Beta', 'Beta (1)', 'Gamma']);
  });

  test('renaming to the same name only closes; an empty name or a refusal keeps the old one', async () => {
    const { page, host } = env;
    const hold = await holdCommand(page, 'save_prescription');
    await rename(page, 'Gamma', 'Gamma');
    await page.click('#rename-ord-confirm');
    assert.equal(await page.isVisible('#renameOrdModal'), false);
    await rename(page, 'Gamma', '   ');
    await clearToasts(page);
    await page.click('#rename-ord-confirm');
    await waitToast(page, 'error', 'Le nom ne peut pas être vide.');
    assert.equal(await page.isVisible('#renameOrdModal'), true);
    await hold.stop();
    assert.equal(hold.seen.length, 0);

    await page.fill('#rename-ord-input', 'Delta');
    await host.invoke('lock_session');
    await page.click('#rename-ord-confirm');
    await waitToast(page, 'error', 'Erreur de sauvegarde : Non authentifié');
    assert.equal(await page.evaluate(() => Frame.__ordCache.find((r) => r.id === 'c').customName), 'Gamma');
    assert.ok((await labels(page)).includes('Gamma'));
    await page.keyboard.press('Escape');
  });
});

describe('deleting', () => {
  let env;
  before(async () => {
    env = await openPrescriptions({
      prescriptions: [
        { id: 'a', customName: 'Alpha', body: 'A' },
        { id: 'b', customName: 'Beta', body: 'B' },
      ],
    });
  });
  after(async () => env?.close());

  test('a deletion shows after its answer, with its audit entry and no other save', async () => {
    const { page, host } = env;
    await page.click('#ord-list .ord-item:has-text("Beta")');
    const saves = await holdCommand(page, 'save_prescription');
    saves.release();
    const hold = await holdCommand(page, 'delete_prescription');
    page.confirmAnswers.push(false);
    await page.click('#ord-list .ord-item:has-text("Alpha") [data-ord-delete]');
    assert.deepEqual((await labels(page)).sort(), ['Alpha', 'Beta']);
    page.confirmAnswers.push(true);
    await clearToasts(page);
    await page.click('#ord-list .ord-item:has-text("Alpha") [data-ord-delete]');
    await page.waitForFunction(() => Ordonnances._ordPending.has('a'));
    assert.deepEqual(await toastTexts(page), []);
    hold.release();
    await waitToast(page, 'info', 'Ordonnance supprimée');
    await hold.stop();
    assert.deepEqual(page.dialogs.filter((d) => d.type === 'confirm').map((d) => d.message), [
      'Supprimer définitivement cette ordonnance ? Cette action est irréversible.',
      'Supprimer définitivement cette ordonnance ? Cette action est irréversible.',
    ]);
    assert.deepEqual(await labels(page), ['Beta']);
    assert.equal((await sheet(page)).active, 'b');
    assert.deepEqual((await host.invoke('get_all_prescriptions')).map((r) => r.id), ['b']);
    await saves.stop();
    assert.equal(saves.seen.length, 0);
    await waitUntil(() => sql(env, "SELECT action || ' ' || entity_id FROM audit_log") === 'delete_prescription a');
  });

  test('deleting the shown record empties the sheet', async () => {
    const { page } = env;
    page.confirmAnswers.push(true);
    await clearToasts(page);
    await page.click('#ord-list .ord-item:has-text("Beta") [data-ord-delete]');
    await waitToast(page, 'info', 'Ordonnance supprimée');
    const s = await sheet(page);
    assert.deepEqual([s.title, s.active, s.body, s.patient], ['Ordonnances', null, '', ['', '']]);
    assert.equal(await page.textContent('#ord-list'), 'Aucune sauvegarde');
  });
});

describe('the sheet controls', () => {
  let env;
  before(async () => {
    env = await openPrescriptions();
  });
  after(async () => env?.close());

  test('size stays within 10 and 24 px, the font follows the choice, a free sheet starts blank', async () => {
    const { page } = env;
    for (let i = 0; i < 12; i++) await page.click('[data-ord-size="1"]');
    assert.equal(await page.$eval('#ord-sheet', (s) => s.style.fontSize), '24px');
    for (let i = 0; i < 20; i++) await page.click('[data-ord-size="-1"]');
    assert.equal(await page.$eval('#ord-sheet', (s) => s.style.fontSize), '10px');
    await page.selectOption('#ord-font-select', "'Courier New', Courier, monospace");
    assert.match(await page.$eval('#ord-sheet', (s) => s.style.fontFamily), /Courier New/);
    assert.equal(await page.evaluate(() => OrdonnanceSettings.capture('ord').font), "'Courier New', Courier, monospace");

    await page.click('#ord-blank-btn');
    const s = await sheet(page);
    assert.deepEqual([s.title, s.d1, s.d2, s.editing], ['Nouvelle feuille', ['', '', ''], '', true]);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ord-d1-name');
    assert.equal(await page.evaluate(() => document.getElementById('ord-body').textContent), '\n'.repeat(11));
  });
});
