// The two identity modes of the translation dialog in the real page against the real native
// side: the patient's name in Arabic letters on one sheet, and the practice header in Arabic
// saved in the profile. window.print is replaced by a recorder before the page loads.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { waitUntil } from './app-support.mjs';
import { launch } from './lib/browser.mjs';
import { clearToasts, holdCommand, openApplication, waitToast } from './ordonnance-support.mjs';

const NOW = new Date('2024-05-20T09:30:00');
const AR_BLOCK = { version: 1, language: 'ar', city: 'Oran', cityAr: '', logo: '', background: '', backgroundOpacity: 0.2 };
const PROFILE = { nom: 'Mohamed Amine', specialite: 'Pédiatre', noco: '16/0420', ordonnance: AR_BLOCK };
const CABINET = { services: 'Vaccination', adresse: '5 rue Didouche', telFixe: '021 11 22 33' };
const ITEMS = [{ name: 'Amoxicilline 500 mg', pos: '1 gélule matin et soir', dur: '7 jours' }];
const CONSULT = { id: 'c-1', patient: 'Karim Ben Salah', date: '2024-05-20', prescStruct: ITEMS, presc: '' };
const DIALOG = '#ord-translation-dialog';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

// Also marks a recent export, so the backup reminder does not lie over the overlay's bar.
async function recordPrints(page) {
  await page.addInitScript(() => {
    localStorage.setItem('last_export_date', String(Date.now()));
    window.__prints = [];
    window.print = () => window.__prints.push(document.getElementById('ord-print-root').innerText);
  });
}

function openWith(options = {}) {
  return openApplication(browser, {
    settings: { halvexis_profil: PROFILE, halvexis_cabinet: CABINET },
    consults: [CONSULT],
    now: NOW,
    beforeLoad: recordPrints,
    ...options,
  });
}

async function openOverlay(page) {
  await page.evaluate(() => {
    const c = Frame.CONSULTS.find((x) => x.id === 'c-1');
    OrdonnancePreview.printOrdonnance({ patient: c.patient, lines: c.prescStruct });
  });
  await page.waitForSelector('#ordonnanceOverlay.open');
}

const shown = (page) => page.evaluate((sel) => !!document.querySelector(sel) && !document.querySelector(sel).hidden, DIALOG);
const waitShown = (page) => page.waitForSelector(DIALOG + ':not([hidden])');
const waitMessage = (page, text) =>
  page.waitForFunction(([sel, t]) => document.querySelector(sel).textContent === t, [DIALOG + ' .ord-translation-message', text]);

async function rows(page) {
  return page.evaluate((sel) => {
    const d = document.querySelector(sel);
    return {
      title: d.querySelector('#ord-translation-title').textContent,
      labels: [...d.querySelectorAll('.ord-translation-row > strong')].map((s) => s.textContent),
      sources: [...d.querySelectorAll('[id^="ord-tr-source-"]')].map((t) => t.value),
      readOnly: [...d.querySelectorAll('[id^="ord-tr-source-"]')].every((t) => t.readOnly),
      targets: [...d.querySelectorAll('[id^="ord-tr-target-"]')].map((t) => t.value),
      hints: [...d.querySelectorAll('.ord-translation-hint')].map((h) => h.firstElementChild.textContent),
      confirms: [...d.querySelectorAll('.ord-name-confirm input')].map((c) => c.checked),
      validate: d.querySelector('[data-action="validate"]'),
      translateShown: d.querySelector('[data-action="translate"]').getClientRects().length > 0,
      preserve: !!d.querySelector('#ord-tr-preserve'),
      focused: document.activeElement.id,
    };
  }, DIALOG).then(async (r) => ({ ...r, validate: await page.$eval(DIALOG + ' [data-action="validate"]', (b) => ({ text: b.textContent, disabled: b.disabled })) }));
}

async function sheetNames(page, prefix) {
  return page.evaluate((p) => [p + '-nom', p + '-prenom'].map((id) => document.getElementById(id).textContent), prefix);
}

async function printOverlay(page) {
  const count = await page.evaluate(() => window.__prints.length);
  await page.click('#oo-print-btn');
  return count;
}

describe('patient name in Arabic letters', () => {
  let env;
  before(async () => {
    env = await openWith();
  });
  after(async () => env?.close());

  test('proposes, applies one request at a time, and a later change of the name sends the print back to the dialog', async () => {
    const { page } = env;
    await openOverlay(page);
    await page.click('#oo-name-ar-btn');
    await waitShown(page);
    let r = await rows(page);
    assert.equal(r.title, 'Nom du patient en arabe');
    assert.deepEqual(r.labels, ['Nom du patient', 'Prénom du patient']);
    assert.deepEqual(r.sources, ['Salah', 'Karim Ben']);
    assert.equal(r.readOnly, true);
    assert.equal(r.translateShown, false);
    assert.equal(r.preserve, false);
    assert.equal(r.focused, 'ord-tr-target-0');
    assert.deepEqual(r.validate, { text: 'Appliquer à cette ordonnance', disabled: false });
    // Tab goes round the dialog's own controls.
    for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      assert.equal(await page.evaluate((sel) => document.querySelector(sel).contains(document.activeElement), DIALOG), true, key);
    }
    // With the keyboard open, the first Escape hides it and the dialog stays.
    await page.click(DIALOG + ' [data-action="keyboard"]');
    await page.waitForSelector('#arabic-keyboard:not([hidden])');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#arabic-keyboard'), false);
    assert.equal(await shown(page), true);

    // A missing Arabic name blocks; the doctor's spelling is applied with one check.
    await page.fill('#ord-tr-target-0', '');
    await waitMessage(page, 'Nom du patient : traduction manquante.');
    assert.equal((await rows(page)).validate.disabled, true);
    await page.fill('#ord-tr-target-0', 'صالح');
    await page.fill('#ord-tr-target-1', 'كريم بن');
    await waitMessage(page, 'Vérifiez l’orthographe, puis cliquez sur « Appliquer à cette ordonnance ».');
    const held = await holdCommand(page, 'validate_ordonnance_translation');
    await page.dblclick(DIALOG + ' [data-action="validate"]');
    await waitUntil(() => held.seen.length > 0);
    assert.equal(await page.$eval('#ord-tr-target-0', (t) => t.disabled), true);
    assert.equal(held.seen.length, 1);
    assert.equal(held.seen[0].forPrint, true);
    assert.equal(held.seen[0].record.patientNameArabic.status, 'validated');
    await held.stop();
    await waitToast(page, 'success', 'Nom appliqué à cette ordonnance.');
    assert.deepEqual(await sheetNames(page, 'oo'), ['صالح', 'كريم بن']);
    assert.equal(await page.$eval('#oo-nom', (e) => e.dir), 'auto');
    assert.deepEqual(
      await page.evaluate(() => OrdonnanceTranslation.metadata('oo').patientNameArabic.source),
      { nom: 'Salah', prenom: 'Karim Ben' },
    );

    // Printing passes the native check.
    const before = await printOverlay(page);
    await page.waitForFunction((n) => window.__prints.length > n && !OrdonnanceSettings.state.printing, before);

    // The Arabic spelling corrected on the sheet: the dialog comes back with the same patient.
    await page.$eval('#oo-prenom', (e) => (e.textContent = 'كريم'));
    await clearToasts(page);
    await printOverlay(page);
    await waitToast(page, 'error', 'Vérifiez puis appliquez le nom du patient avant d’imprimer.');
    await waitShown(page);
    r = await rows(page);
    assert.deepEqual(r.sources, ['Salah', 'Karim Ben']);
    assert.deepEqual(r.targets, ['صالح', 'كريم']);
    await page.keyboard.press('Escape');

    // Another patient typed over the sheet: proposals come from that patient, not the old one.
    await page.$eval('#oo-nom', (e) => (e.textContent = 'Haddad'));
    await page.$eval('#oo-prenom', (e) => (e.textContent = 'Lina'));
    await page.click('#oo-name-ar-btn');
    await waitShown(page);
    assert.deepEqual((await rows(page)).sources, ['Haddad', 'Lina']);
    await page.keyboard.press('Escape');
    assert.equal(await shown(page), false);
    assert.equal(await page.isVisible('#ordonnanceOverlay'), true);
  });

  test('a patient changed while the check runs is not overwritten; an empty name is refused', async () => {
    const { page } = env;
    await openOverlay(page);
    await page.click('#oo-name-ar-btn');
    await waitShown(page);
    await page.fill('#ord-tr-target-0', 'صالح');
    await page.fill('#ord-tr-target-1', 'كريم بن');
    const held = await holdCommand(page, 'validate_ordonnance_translation');
    await page.click(DIALOG + ' [data-action="validate"]');
    await page.waitForFunction(() => document.querySelector('#ord-tr-target-0').disabled);
    await page.$eval('#oo-nom', (e) => (e.textContent = 'Saadi'));
    await clearToasts(page);
    await held.stop();
    await waitToast(page, 'error', 'Le patient affiché a changé. Recommencez la transcription pour cette ordonnance.');
    assert.equal(await shown(page), false);
    assert.deepEqual(await sheetNames(page, 'oo'), ['Saadi', 'Karim Ben']);
    assert.equal(await page.evaluate(() => OrdonnanceTranslation.metadata('oo').patientNameArabic), null);

    await page.$eval('#oo-nom', (e) => (e.textContent = ''));
    await page.$eval('#oo-prenom', (e) => (e.textContent = ' '));
    await page.click('#oo-name-ar-btn');
    await waitToast(page, 'error', 'Renseignez le nom du patient avant de le transcrire.');
    assert.equal(await shown(page), false);
  });

  test('on the prescriptions page, applying a name puts a stored sheet into editing', async () => {
    const { page, host } = env;
    const record = {
      id: 'rx-9', customName: 'Ordonnance Lina', date: '18/05/2024', nom: 'Haddad', prenom: 'Lina', body: 'Repos',
      presentation: { version: 1, language: 'ar', city: 'وهران', logo: '', background: '', backgroundOpacity: 0.2, font: "'Noto Sans Arabic', sans-serif", size: 14, twoDoctors: false },
    };
    await host.invoke('save_prescription', { prescription: record });
    await page.evaluate((r) => {
      OrdonnancePreview.closeOrdonnancePreview();
      Frame.__ordCache.unshift(r);
      Frame.goPage('ordonnances');
    }, record);
    await page.click('#ord-list [data-ord-id="rx-9"]');
    await page.click('#ord-name-ar-btn');
    await waitShown(page);
    await page.fill('#ord-tr-target-0', 'حداد');
    await page.fill('#ord-tr-target-1', 'لينا');
    await page.click(DIALOG + ' [data-action="validate"]');
    await waitToast(page, 'success', 'Nom appliqué à cette ordonnance.');
    assert.deepEqual(await sheetNames(page, 'ord'), ['حداد', 'لينا']);
    assert.equal(await page.textContent('#ord-toolbar-label'), 'Modification en cours…');
    assert.equal(await page.isVisible('#ord-save-btn'), true);
  });
});

describe('Arabic header of the practice', () => {
  let env;
  before(async () => {
    env = await openWith();
    await env.page.click('#gearBtn');
    await env.page.click('.set-nav-item[data-set="impression"]');
    await env.page.waitForSelector('#set-impression', { state: 'visible' });
  });
  after(async () => env?.close());

  async function openHeader(page) {
    await page.click('#ord-settings-ar-header');
    await waitShown(page);
  }

  const profile = (host) => host.invoke('get_setting', { keyName: 'halvexis_profil' });

  test('asks for the name to be confirmed, keeps untouched French texts out of the Arabic header, and saves one request at a time', async () => {
    const { page, host } = env;
    await openHeader(page);
    let r = await rows(page);
    assert.equal(r.title, 'En-tête en arabe');
    assert.deepEqual(r.labels, ['Nom du médecin', 'Spécialité', 'Deuxième médecin', 'Deuxième spécialité', 'Services', 'Adresse', 'Ville']);
    assert.deepEqual(r.sources, ['Mohamed Amine', 'Pédiatre', '', '', 'Vaccination', '5 rue Didouche', 'Oran']);
    assert.deepEqual(r.targets.slice(4), ['Vaccination', '5 rue Didouche', 'Oran']);
    assert.deepEqual(r.confirms, [false]);
    assert.deepEqual(r.validate, { text: 'Enregistrer l’en-tête', disabled: true });
    await waitMessage(page, 'Nom du médecin : vérifiez puis confirmez l’orthographe.');
    // The name's proposal, and the fixed label of a known specialty.
    assert.deepEqual(r.targets.slice(0, 2), ['محمد أمين', 'طب الأطفال']);
    assert.deepEqual(r.hints.slice(0, 2), [
      'Vérifiez l’orthographe arabe du nom ; plusieurs écritures peuvent être possibles.',
      'Libellé arabe proposé : طب الأطفال',
    ]);
    await page.fill('#ord-tr-target-1', 'الأطفال');
    await page.click(DIALOG + ' [data-action="use-label"]');
    assert.equal(await page.inputValue('#ord-tr-target-1'), 'طب الأطفال');

    await page.fill('#ord-tr-target-0', 'محمد أمين');
    await page.fill('#ord-tr-target-4', 'التلقيح');
    await page.check(DIALOG + ' .ord-name-confirm input');
    await waitMessage(page, 'Vérifiez l’orthographe des noms avant de confirmer.');
    const held = await holdCommand(page, 'save_setting');
    await page.dblclick(DIALOG + ' [data-action="validate"]');
    await waitUntil(() => held.seen.some((a) => a.keyName === 'halvexis_profil'));
    assert.equal(await page.textContent(DIALOG + ' [data-action="validate"]'), 'Validation…');
    assert.equal(held.seen.filter((a) => a.keyName === 'halvexis_profil').length, 1);
    await held.stop();
    await waitToast(page, 'success', 'Paramètres enregistrés pour les nouvelles ordonnances.');
    await page.waitForFunction(() => document.getElementById('ord-translation-dialog').hidden);

    const block = (await profile(host)).ordonnance;
    assert.equal(block.arabic.name, 'محمد أمين');
    assert.equal(block.arabic.services, 'التلقيح');
    assert.equal(block.arabic.address, '');
    assert.equal(block.cityAr, '');
    assert.equal(block.arabicSources.name, 'Mohamed Amine');
    assert.equal(await page.inputValue('#ord-settings-ar-name'), 'محمد أمين');

    // Opened again without changes, the stored spelling is still confirmed.
    await openHeader(page);
    r = await rows(page);
    assert.equal(r.targets[0], 'محمد أمين');
    assert.deepEqual(r.confirms, [true]);
    assert.equal(r.validate.disabled, false);
    // Typing in the name withdraws the confirmation.
    await page.type('#ord-tr-target-0', 'ي');
    assert.deepEqual((await rows(page)).confirms, [false]);
    await page.keyboard.press('Escape');
    assert.equal(await shown(page), false);
  });

  test('a refused save leaves the fields as they were, also when the page locks during the save', async () => {
    const { page, host } = env;
    const fields = () => page.evaluate(() => {
      const el = document.getElementById('ord-settings-ar-name');
      return { value: el.value, source: el.dataset.ordSource };
    });
    const start = await fields();

    // Longer than a stored header name may be: the native side refuses the profile.
    await openHeader(page);
    await page.fill('#ord-tr-target-0', 'م'.repeat(501));
    await page.check(DIALOG + ' .ord-name-confirm input');
    await page.click(DIALOG + ' [data-action="validate"]');
    await waitMessage(page, 'En-tête non enregistré. Réessayez.');
    assert.equal(await shown(page), true);
    assert.deepEqual(await fields(), start);
    assert.equal((await profile(host)).ordonnance.arabic.name, 'محمد أمين');

    await page.fill('#ord-tr-target-0', 'محمد');
    await page.check(DIALOG + ' .ord-name-confirm input');
    const held = await holdCommand(page, 'save_setting');
    await page.click(DIALOG + ' [data-action="validate"]');
    await page.waitForFunction(() => document.querySelector('#ord-translation-dialog [data-action="validate"]').textContent === 'Validation…');
    await page.evaluate(() => {
      OrdonnanceSettings.cancelPending();
      OrdonnanceTranslation.clear();
    });
    assert.equal(await shown(page), false);
    await held.stop();
    await page.waitForFunction((v) => document.getElementById('ord-settings-ar-name').value === v, start.value);
    assert.deepEqual(await fields(), start);
  });
});
