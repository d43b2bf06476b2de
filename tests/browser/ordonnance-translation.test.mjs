// The Arabic review of a prescription sheet against the real engine bridge: the test host's
// resource folder holds the engine double of tests/engine/ behind a "python.exe" link to the
// machine's python3, so every translation starts a real child process, and what the double
// wrote down is what the page sent. window.print is replaced by a recorder before the page loads.
import assert from 'node:assert/strict';
import { copyFile, mkdir, mkdtemp, readFile, rm, symlink, unlink, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launch } from './lib/browser.mjs';
import { clearToasts, holdCommand, openApplication, waitToast } from './ordonnance-support.mjs';

const NOW = new Date('2024-05-20T09:30:00');
const TODAY = '20/05/2024';
const PYTHON = ['/usr/bin/python3', '/usr/local/bin/python3'].find((p) => existsSync(p)) || '/usr/bin/python3';
const AR_BLOCK = { version: 1, language: 'ar', city: 'Alger', cityAr: 'الجزائر', logo: '', background: '', backgroundOpacity: 0.2 };
const PROFILE = { nom: 'Amine Haddad', specialite: 'Pédiatre', noco: '16/0420', ordonnance: AR_BLOCK };
const CABINET = { services: 'Vaccination', adresse: '5 rue Didouche, Alger', telFixe: '021 11 22 33' };
// Catalogue names: one found as a whole word in the instructions, one only inside another word,
// one only in a medication name (never an entry of the dialog).
const CATALOGUE = [
  { name: 'Doliprane', dosage: '1 g', forme: 'comprimé' },
  { name: 'Fer', dosage: '', forme: '' },
  { name: 'Tardyferon', dosage: '80 mg', forme: 'comprimé' },
];
const ITEMS = [
  { name: 'Amoxicilline 500 mg', pos: '1 gélule matin et soir', dur: '' },
  { name: 'Tardyferon 80 mg', pos: '1 comprimé (sulfate ferreux) le soir, 2 h avant Doliprane', dur: '3 mois' },
];
const AR_PRESENTATION = {
  version: 1, language: 'ar', city: 'الجزائر', logo: '', background: '', backgroundOpacity: 0.2,
  font: "'Noto Sans Arabic', sans-serif", size: 14, twoDoctors: false,
};
const RECORD = {
  id: 'rx-1', customName: 'Ordonnance Benali', date: '18/05/2024', nom: 'Benali', prenom: 'Nour', age: '29 ans',
  body: 'Amoxicilline 500 mg\n1 gélule matin et soir', bodyMeds: ITEMS, presentation: AR_PRESENTATION,
};
const CONSULT = { id: 'c-1', patient: 'Nour El Houda Benali', date: '2024-05-20', prescStruct: ITEMS, presc: '' };

let browser;
let resources;
let engine;
before(async () => {
  browser = await launch();
  resources = await mkdtemp(path.join(tmpdir(), 'tnv-engine-'));
  engine = path.join(resources, 'translation');
  await mkdir(path.join(engine, 'model'), { recursive: true });
  await symlink(PYTHON, path.join(engine, 'python.exe'));
  await copyFile(new URL('../engine/worker.py', import.meta.url), path.join(engine, 'worker.py'));
  await writeFile(path.join(engine, 'model', 'model.bin'), 'modèle');
});
after(async () => {
  await browser?.close();
  if (resources) await rm(resources, { recursive: true, force: true });
});

// How the double answers the next request ('ok', 'slow', 'exit1' ...), with what it last received
// and its go-ahead file removed.
async function engineMode(mode) {
  for (const f of ['received.bin', 'go']) await rm(path.join(engine, f), { force: true });
  await writeFile(path.join(engine, 'mode'), mode);
}

async function received() {
  return JSON.parse(await readFile(path.join(engine, 'received.bin'), 'utf8'));
}

// Also marks a recent export, so the backup reminder does not lie over the overlay's bar.
async function recordPrints(page) {
  await page.addInitScript(() => {
    localStorage.setItem('last_export_date', String(Date.now()));
    window.__prints = [];
    window.print = () => window.__prints.push(document.getElementById('ord-print-root').innerText);
  });
}

async function openWith(options = {}) {
  await engineMode('ok');
  return openApplication(browser, {
    settings: { halvexis_profil: PROFILE, halvexis_cabinet: CABINET, halvexis_meds: CATALOGUE },
    prescriptions: [RECORD],
    consults: [CONSULT],
    now: NOW,
    resourceDir: resources,
    beforeLoad: recordPrints,
    ...options,
  });
}

async function showRecord(page, id) {
  await page.evaluate(() => Frame.goPage('ordonnances'));
  await page.click(`#ord-list [data-ord-id="${id}"]`);
  await page.waitForFunction((id) => Ordonnances.activeOrdId === id, id);
}

async function openOverlay(page) {
  await page.evaluate(() => {
    const c = Frame.CONSULTS.find((x) => x.id === 'c-1');
    OrdonnancePreview.printOrdonnance({ patient: c.patient, lines: c.prescStruct });
  });
  await page.waitForSelector('#ordonnanceOverlay.open');
}

const DIALOG = '#ord-translation-dialog';
const message = (page) => page.textContent(DIALOG + ' .ord-translation-message');
const waitMessage = (page, text) =>
  page.waitForFunction(
    ([sel, text]) => document.querySelector(sel).textContent === text,
    [DIALOG + ' .ord-translation-message', text],
  );
const dialogShown = (page) => page.evaluate((sel) => !!document.querySelector(sel) && !document.querySelector(sel).hidden, DIALOG);

async function dialogState(page) {
  return page.evaluate((sel) => {
    const d = document.querySelector(sel);
    const button = (a) => d.querySelector(`[data-action="${a}"]`);
    return {
      title: d.querySelector('#ord-translation-title').textContent,
      labels: [...d.querySelectorAll('.ord-translation-row > strong')].map((s) => s.textContent),
      sources: [...d.querySelectorAll('[id^="ord-tr-source-"]')].map((t) => t.value),
      targets: [...d.querySelectorAll('[id^="ord-tr-target-"]')].map((t) => t.value),
      targetLang: [...d.querySelectorAll('[id^="ord-tr-target-"]')].map((t) => t.lang + '/' + t.dir),
      targetLayout: [...d.querySelectorAll('[id^="ord-tr-target-"]')].map((t) => getComputedStyle(t).direction + ' ' + getComputedStyle(t).textAlign),
      preserve: d.querySelector('#ord-tr-preserve') ? d.querySelector('#ord-tr-preserve').value : null,
      validate: { text: button('validate').textContent, disabled: button('validate').disabled },
      translate: { text: button('translate').textContent, disabled: button('translate').disabled },
      closeDisabled: button('close').disabled,
      areasDisabled: [...d.querySelectorAll('textarea')].every((t) => t.disabled),
    };
  }, DIALOG);
}

async function translateNow(page) {
  await page.click(DIALOG + ' [data-action="translate"]');
  await waitMessage(page, 'Relisez les noms, doses, durées et consignes avant de valider.');
}

async function prescriptions(host) {
  return host.invoke('get_all_prescriptions');
}

describe('translation review on the prescriptions page', () => {
  let env;
  before(async () => {
    env = await openWith();
  });
  after(async () => env?.close());

  test('translates the instructions, is corrected and validated, stays validated after a reload, and a change of the sheet stops the print', async () => {
    const { page, host } = env;
    await showRecord(page, 'rx-1');
    assert.equal(await page.isVisible('#ord-translate-btn'), true);
    await page.click('#ord-translate-btn');
    await page.waitForSelector(DIALOG + ':not([hidden])');
    let state = await dialogState(page);
    assert.equal(state.title, 'Traduction en arabe');
    assert.deepEqual(state.labels, [
      'Amoxicilline 500 mg : consignes', 'Amoxicilline 500 mg : durée', 'Tardyferon 80 mg : consignes', 'Tardyferon 80 mg : durée',
    ]);
    assert.deepEqual(state.sources, ['1 gélule matin et soir', '', ITEMS[1].pos, '3 mois']);
    assert.deepEqual(state.targets, ['', '', '', '']);
    assert.deepEqual(state.targetLang, ['ar/rtl', 'ar/rtl', 'ar/rtl', 'ar/rtl']);
    assert.deepEqual(state.targetLayout, ['rtl right', 'rtl right', 'rtl right', 'rtl right']);
    assert.equal(state.preserve, 'Doliprane');
    assert.equal(await message(page), 'Cliquez sur Traduire en arabe pour préparer la proposition.');
    assert.equal(state.validate.disabled, true);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'translate');
    assert.equal(
      await page.$eval(DIALOG + ' textarea[lang="ar"]', (t) => getComputedStyle(t).fontFamily),
      '"Noto Sans Arabic", sans-serif',
    );

    await translateNow(page);
    // The blank duration and the medication names never reach the engine.
    assert.deepEqual(await received(), {
      texts: ['1 gélule matin et soir', ITEMS[1].pos, '3 mois'],
      preserve: ['Doliprane'],
    });
    state = await dialogState(page);
    assert.equal(state.targets[1], '');
    assert.match(state.targets[0], /^1 \p{Script=Arabic}/u);
    assert.match(state.targets[2], /Doliprane/);
    assert.equal(state.validate.disabled, false);

    // A correction that drops the number blocks the validation; the right one frees it.
    await page.fill('#ord-tr-target-0', 'كبسولة صباحا ومساء');
    await waitMessage(page, 'Amoxicilline 500 mg : consignes : nombres ou unités différents.');
    assert.equal((await dialogState(page)).validate.disabled, true);
    await page.fill('#ord-tr-target-0', '١ كبسولة صباحا ومساء');
    await waitMessage(page, 'Relisez les noms, doses, durées et consignes avant de valider.');
    await page.click(DIALOG + ' [data-action="validate"]');
    await waitToast(page, 'success', 'Traduction validée et ordonnance enregistrée.');
    assert.equal(await dialogShown(page), false);
    assert.equal(await page.textContent('#ord-translation-status'), 'Relue et validée par le médecin');

    const stored = (await prescriptions(host)).find((r) => r.id === 'rx-1');
    assert.equal(stored.customName, 'Ordonnance Benali');
    assert.equal(stored.translation.status, 'validated');
    assert.equal(stored.translation.engine, 'moteur-essai');
    assert.equal(stored.translation.target.items[0].pos, '١ كبسولة صباحا ومساء');
    assert.deepEqual(stored.translation.source, { kind: 'meds', items: ITEMS });
    assert.deepEqual(stored.bodyMeds, stored.translation.target.items);
    assert.equal(stored.presentation.language, 'ar');
    assert.equal(await page.textContent('#ord-body .ord-med-pos'), '١ كبسولة صباحا ومساء');

    // After a reload the stored review, whose members the native side keeps sorted, still matches.
    await page.reload();
    await page.waitForFunction(() => typeof Ordonnances !== 'undefined' && typeof Ordonnances.renderOrdonnances === 'function' && document.querySelector('#ord-list [data-ord-id="rx-1"]'));
    await showRecord(page, 'rx-1');
    assert.equal(await page.textContent('#ord-translation-status'), 'Relue et validée par le médecin');
    await page.click('#ord-print-btn');
    await page.waitForFunction(() => window.__prints.length === 1 && !OrdonnanceSettings.state.printing);
    assert.match(await page.evaluate(() => window.__prints[0]), /١ كبسولة صباحا ومساء/);

    // One French word changed on the sheet: back to review, and the print is refused.
    await page.click('#ord-edit-btn');
    await page.click('#ord-body .ord-med-name');
    await page.keyboard.press('End');
    await page.keyboard.type(' forte');
    await page.waitForFunction(() => document.getElementById('ord-translation-status').textContent === 'Traduction à vérifier avant impression');
    assert.equal(await page.$eval('#ord-translation-status', (s) => s.classList.contains('ord-review-needed')), true);
    await clearToasts(page);
    await page.click('#ord-print-btn');
    await waitToast(page, 'error', 'Relisez et validez la traduction avant d’imprimer.');
    await page.waitForSelector(DIALOG + ':not([hidden])');
    assert.equal(await page.evaluate(() => window.__prints.length), 1);
    // The dialog starts again from the French text that was translated.
    assert.deepEqual((await dialogState(page)).sources, ['1 gélule matin et soir', '', ITEMS[1].pos, '3 mois']);
    await page.keyboard.press('Escape');
    assert.equal(await dialogShown(page), false);
  });

  test('every failure of the engine bridge is shown in the dialog with its own text', async () => {
    const { page, host } = env;
    await showRecord(page, 'rx-1');
    const reopen = async () => {
      await page.evaluate(() => OrdonnanceTranslation.open('ord'));
      await page.waitForSelector(DIALOG + ':not([hidden])');
    };
    const model = path.join(engine, 'model', 'model.bin');
    const python = path.join(engine, 'python.exe');
    const cases = [
      { mode: 'exit1', text: 'La traduction locale a échoué. Le texte original est conservé.' },
      { mode: 'wrong_count', text: 'Traduction locale incomplète' },
      { mode: 'plain', text: 'Réponse locale invalide' },
      { mode: 'size:128001', text: 'Réponse locale trop volumineuse' },
      {
        mode: 'ok',
        text: 'Le moteur de traduction local est absent de cette installation.',
        set: () => unlink(model),
        undo: () => writeFile(model, 'modèle'),
      },
      {
        mode: 'ok',
        text: 'Impossible de démarrer le moteur local. Vérifiez les composants Visual C++ de Windows.',
        set: async () => {
          await unlink(python);
          await writeFile(python, 'pas un programme', { mode: 0o600 });
        },
        undo: async () => {
          await unlink(python);
          await symlink(PYTHON, python);
        },
      },
      {
        mode: 'ok',
        text: 'Texte trop long pour la traduction locale. Réduisez la sélection.',
        set: () => page.fill('#ord-tr-preserve', 'x'.repeat(201)),
      },
    ];
    for (const c of cases) {
      await reopen();
      const targets = (await dialogState(page)).targets;
      await engineMode(c.mode);
      if (c.set) await c.set();
      await page.click(DIALOG + ' [data-action="translate"]');
      await waitMessage(page, c.text);
      const state = await dialogState(page);
      assert.deepEqual(state.targets, targets, c.text);
      assert.equal(state.translate.disabled, false, c.text);
      if (c.undo) await c.undo();
    }

    // A translation already running elsewhere.
    await reopen();
    await engineMode('slow');
    const elsewhere = host.invoke('translate_ordonnance_local', { request: { texts: ['1 fois par jour'] } });
    await waitFile('received.bin');
    await page.click(DIALOG + ' [data-action="translate"]');
    await waitMessage(page, 'Une traduction est déjà en cours.');
    await writeFile(path.join(engine, 'go'), '');
    await elsewhere;

    // Locked while the engine works, then a new request without a session.
    await engineMode('slow');
    await page.click(DIALOG + ' [data-action="translate"]');
    await waitFile('received.bin');
    await host.invoke('lock_session');
    await writeFile(path.join(engine, 'go'), '');
    await waitMessage(page, 'Session verrouillée. Traduction abandonnée.');
    await page.click(DIALOG + ' [data-action="translate"]');
    await waitMessage(page, 'Non authentifié');
    const stored = await host.invoke('get_all_prescriptions').catch((e) => e);
    assert.equal(stored, 'Non authentifié');
  });
});

async function waitFile(name) {
  const file = path.join(engine, name);
  for (let i = 0; !existsSync(file); i++) {
    if (i > 3000) throw new Error(name + ' never appeared');
    await new Promise((r) => setTimeout(r, 20));
  }
}

describe('translation review of the overlay sheet', () => {
  let env;
  before(async () => {
    env = await openWith();
  });
  after(async () => env?.close());

  test('validating the overlay stores one new prescription, dated today when the date was emptied, and a second validation replaces it', async () => {
    const { page, host } = env;
    await openOverlay(page);
    await page.$eval('#oo-date', (el) => (el.textContent = ''));
    await page.click('#oo-translate-btn');
    await page.waitForSelector(DIALOG + ':not([hidden])');
    await translateNow(page);
    await page.click(DIALOG + ' [data-action="validate"]');
    await waitToast(page, 'success', 'Traduction validée et ordonnance enregistrée.');
    assert.equal(await page.textContent('#oo-translation-status'), 'Relue et validée par le médecin');
    let all = (await prescriptions(host)).filter((r) => r.id !== 'rx-1');
    assert.equal(all.length, 1);
    const first = all[0];
    assert.equal(first.customName, 'Ordonnance arabe - Nour El Houda Benali');
    assert.equal(first.date, TODAY);
    assert.equal(first.nom, 'Benali');
    assert.equal(first.presentation.language, 'ar');
    assert.equal(await page.$eval('#oo-body', (b) => b.querySelector('.ord-med-pos').textContent), first.bodyMeds[0].pos);

    await page.click('#oo-translate-btn');
    await page.waitForSelector(DIALOG + ':not([hidden])');
    await page.fill('#ord-tr-target-3', '3 أشهر');
    await waitMessage(page, 'Relisez les noms, doses, durées et consignes avant de valider.');
    await clearToasts(page);
    await page.click(DIALOG + ' [data-action="validate"]');
    await waitToast(page, 'success', 'Traduction validée et ordonnance enregistrée.');
    all = (await prescriptions(host)).filter((r) => r.id !== 'rx-1');
    assert.deepEqual(all.map((r) => r.id), [first.id]);
    assert.equal(all[0].bodyMeds[1].dur, '3 أشهر');
    assert.equal(await page.evaluate(() => Frame.__ordCache.filter((r) => r.id !== 'rx-1').length), 1);
  });

  test('a slow engine keeps the dialog busy; closing drops its answer; Escape never reaches the overlay and waits for a save', async () => {
    const { page } = env;
    await openOverlay(page);
    await page.click('#oo-translate-btn');
    await page.waitForSelector(DIALOG + ':not([hidden])');
    await engineMode('slow');
    await page.click(DIALOG + ' [data-action="translate"]');
    await waitFile('received.bin');
    let state = await dialogState(page);
    assert.deepEqual(state.translate, { text: 'Traduction locale en cours…', disabled: true });
    assert.equal(state.validate.disabled, true);
    assert.equal(state.areasDisabled, true);
    assert.equal(state.closeDisabled, false);

    const answered = page.waitForResponse((r) => r.url().endsWith('/_shell/invoke') && r.request().postData().includes('translate_ordonnance_local'));
    await page.keyboard.press('Escape');
    assert.equal(await dialogShown(page), false);
    assert.equal(await page.isVisible('#ordonnanceOverlay'), true, 'the overlay beneath stays open');
    await writeFile(path.join(engine, 'go'), '');
    await answered;
    assert.equal(await dialogShown(page), false);
    await page.click('#oo-translate-btn');
    await page.waitForSelector(DIALOG + ':not([hidden])');
    assert.deepEqual((await dialogState(page)).targets, ['', '', '', '']);
    assert.equal(await message(page), 'Cliquez sur Traduire en arabe pour préparer la proposition.');

    // The warnings stay above the dialog.
    await page.evaluate(() => Frame.notify('Message au-dessus', 'info'));
    const toastOnTop = await page.evaluate(() => {
      const t = [...document.querySelectorAll('#toast-container .toast')].pop();
      document.getElementById('toast-container').style.pointerEvents = 'auto';
      t.style.pointerEvents = 'auto';
      const r = t.getBoundingClientRect();
      return t.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    });
    assert.equal(toastOnTop, true);

    // Escape during a save is swallowed and the save goes on.
    await engineMode('ok');
    await translateNow(page);
    await clearToasts(page);
    await page.screenshot({ path: screenshotPath('ordonnance-translation-dialog.png') });
    const held = await holdCommand(page, 'save_prescription');
    await page.click(DIALOG + ' [data-action="validate"]');
    await page.waitForFunction(() => document.querySelector('#ord-translation-dialog [data-action="validate"]').textContent === 'Validation…');
    state = await dialogState(page);
    assert.equal(state.closeDisabled, true);
    await page.keyboard.press('Escape');
    assert.equal(await dialogShown(page), true);
    assert.equal(await page.isVisible('#ordonnanceOverlay'), true);
    await held.stop();
    await waitToast(page, 'success', 'Traduction validée et ordonnance enregistrée.');
    assert.equal(await dialogShown(page), false);

    await page.evaluate(() => {
      OrdonnanceTranslation.open('oo');
      Lock.startLockCountdown();
    });
    const stayOnTop = await page.evaluate(() => {
      const b = document.querySelector('#lock-warning .btn-stay');
      const r = b.getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === b;
    });
    assert.equal(stayOnTop, true);
    await page.click('#lock-warning .btn-stay');
  });
});

function screenshotPath(name) {
  const dir = process.env.TNV_STAGED_DIR ? path.join(path.dirname(process.env.TNV_STAGED_DIR), 'tests', 'browser') : tmpdir();
  return path.join(dir, name);
}

describe('translation controls follow the language', () => {
  test('a French practice hides the translation buttons until Arabic is saved in the settings', async () => {
    const env = await openWith({
      settings: { halvexis_profil: { ...PROFILE, ordonnance: { ...AR_BLOCK, language: 'fr' } }, halvexis_cabinet: CABINET },
      prescriptions: [],
    });
    try {
      const { page } = env;
      await page.evaluate(() => Frame.goPage('ordonnances'));
      assert.equal(await page.isVisible('#ord-translate-btn'), false);
      await page.evaluate(() => OrdonnanceTranslation.open('ord'));
      await waitToast(page, 'info', 'Choisissez Arabe dans Paramètres > Ordonnances pour utiliser la traduction.');
      assert.equal(await dialogShown(page), false);

      await page.click('#gearBtn');
      await page.click('.set-nav-item[data-set="impression"]');
      await page.waitForSelector('#set-impression', { state: 'visible' });
      await page.selectOption('#ord-settings-language', 'ar');
      await page.click('#ord-settings-save');
      await waitToast(page, 'success', 'Paramètres enregistrés pour les nouvelles ordonnances.');
      await page.evaluate(() => Frame.goPage('ordonnances'));
      assert.equal(await page.isVisible('#ord-translate-btn'), true);
      // An empty sheet has nothing to translate.
      await page.click('#ord-translate-btn');
      await waitToast(page, 'error', 'Saisissez le texte à traduire.');
      assert.equal(await dialogShown(page), false);
    } finally {
      await env.close();
    }
  });
});
