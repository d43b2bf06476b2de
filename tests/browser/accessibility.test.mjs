// Every screen of the application page, its dialogs and panels, and the login page, checked by
// axe-core in Chromium: no serious or critical violation. Colour contrast is left out: the
// colours are the design's own.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';
import { makeAccount, openLogin, startBench } from './login-helpers.mjs';
import { closeShared, goScreen, openScreen, patient } from './records-screen.mjs';

after(closeShared);

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The serious and critical violations on what the page shows now, one line per rule with the
// elements it found.
async function violations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    // A control's name holding its visible text is still an experimental rule: asked for by name.
    const rules = { 'color-contrast': { enabled: false }, 'label-content-name-mismatch': { enabled: true } };
    const result = await window.axe.run(document, { rules, resultTypes: ['violations'] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
  return found.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => `${v.id}: ${v.nodes.join(', ')}`);
}

// The texts of the level-one headings shown: one per page.
const shownH1 = (page) => page.$$eval('h1', (hs) => hs.filter((h) => h.getClientRects().length > 0).map((h) => h.textContent.trim()));

const NOW = new Date('2024-03-14T09:10:00+01:00');
const PATIENTS = [patient('Amina Kaci', { alerts: ['Pénicilline'] }), patient('Yacine Brahimi')];
const CONSULTS = [
  { id: 'c1', patient: 'Amina Kaci', date: '2024-03-14', time: '09:00', motif: 'Toux', diag: 'Bronchite', presc: 'Paracétamol 1 cp x 3/j (5 j)',
    prescStruct: [{ name: 'Paracétamol', pos: '1 cp x 3/j', dur: '5 j' }], montant: 1500 },
  { id: 'c2', patient: 'Yacine Brahimi', date: '2024-03-13', time: '—', motif: 'Suivi', diag: '—', presc: '—', hold: true, montant: 0 },
];
const APPTS = [
  { id: 'r1', patient: 'Amina Kaci', type: 'consultation', start: 600, dur: 20, date: '2024-03-14' },
  { id: 'r2', patient: 'Yacine Brahimi', type: 'controle', start: 600, dur: 20, date: '2024-03-14' },
  { id: 'op1', patient: 'Amina Kaci', type: 'operation', titre: 'Cataracte', start: 840, dur: 60, date: '2024-03-14', note: '', status: 'pending', montant: 0 },
];
const SETTINGS = {
  halvexis_tasks: [{ id: 't1', text: 'Rappeler le labo', done: false }, { id: 't2', text: 'Commander des gants', done: true }],
  halvexis_meds: [{ name: 'Amoxicilline', dosage: '500mg', forme: 'Gélule' }, { name: 'Paracétamol', dosage: '1g', forme: 'Comprimé' }],
  halvexis_profil: { nom: 'Amine Haddad', specialite: 'Pédiatre' },
};

const PRESCRIPTION = { id: 'o1', customName: 'Amina — angine', nom: 'Kaci', prenom: 'Amina', body: 'Amoxicilline 1 g\nmatin et soir', date: '14/03/2024' };

const showSettings = (panel) => async (page) => {
  await page.click('#gearBtn');
  await page.click(`.set-nav-item[data-set="${panel}"]`);
};

// Each screen as the doctor reaches it, from the dashboard as the page opens.
const SCREENS = [
  ['the dashboard', async () => {}],
  ['the recap of yesterday', (page) => page.click('#btn-recap')],
  ['the shortcuts', (page) => page.keyboard.press('Control+/')],
  ['the held consultations panel', (page) => page.click('#holdBtn')],
  ['the hub', (page) => page.click('#mainNav [data-page="cabinet"]')],
  ['the patients', (page) => goScreen(page, 'patients')],
  ['a patient record', async (page) => {
    await goScreen(page, 'patients');
    await page.click('#patientsList .pat-row[data-pid="p-amina-kaci"]');
  }],
  ['the new patient form', async (page) => {
    await goScreen(page, 'patients');
    await page.click('#btn-new-patient');
  }],
  ['the agenda by day', (page) => goScreen(page, 'agenda')],
  ['the agenda by week', async (page) => {
    await goScreen(page, 'agenda');
    await page.click('#btnSemaine');
  }],
  ['an appointment', async (page) => {
    await goScreen(page, 'agenda');
    await page.click('#agSlots .appt[data-id="r1"]');
  }],
  ['a new operation', async (page) => {
    await goScreen(page, 'agenda');
    await page.click('#agNewOp');
  }],
  ['an operation', async (page) => {
    await goScreen(page, 'agenda');
    await page.click('#agSlots .appt[data-id="op1"]');
  }],
  ['the consultations', (page) => goScreen(page, 'consultations')],
  ['a consultation side panel', async (page) => {
    await goScreen(page, 'consultations');
    await page.locator('.con-row', { hasText: 'Amina Kaci' }).first().click();
  }],
  ['the consultation form', async (page) => {
    await page.keyboard.press('Control+n');
    await page.fill('#con-patient-search', 'Amina');
  }],
  ['the prescription sheet of a consultation', async (page) => {
    await goScreen(page, 'consultations');
    await page.locator('.con-row', { hasText: 'Amina Kaci' }).first().click();
    await page.evaluate(() => OrdonnancePreview.printConsultOrdonnance());
  }],
  ['the statistics', (page) => goScreen(page, 'statistiques')],
  ['the medications', (page) => goScreen(page, 'medicaments')],
  ['a new medication', async (page) => {
    await goScreen(page, 'medicaments');
    await page.click('#btn-new-med');
  }],
  ['the prescriptions', (page) => goScreen(page, 'ordonnances')],
  ['the settings: profile', showSettings('profil')],
  ['the settings: practice', showSettings('cabinet')],
  ['the settings: prescriptions', showSettings('impression')],
  ['the settings: security', showSettings('securite')],
  ['the settings: data', showSettings('donnees')],
  ['the settings: danger zone', showSettings('danger')],
  ['the settings: about', showSettings('apropos')],
];

// Back to the dashboard as the page opened: every dialog, panel and sheet closed, the agenda by day.
function home(page) {
  return page.evaluate(() => {
    Dialogs.closeOverlay();
    ConsultPanel.closeSidePanel();
    OrdonnancePreview.closeOrdonnancePreview();
    if (ConsultHold._holdPanelOpen) ConsultHold.toggleHoldPanel();
    Agenda.setAgendaView('jour');
    Frame.goPage('dashboard');
    window.scrollTo(0, 0);
  });
}

describe('the application page', () => {
  // One page for every screen, in a laptop's window, where the long screens and the
  // prescription sheet scroll.
  let env;
  before(async () => {
    env = await openScreen({
      now: NOW, patients: PATIENTS, consults: CONSULTS, appts: APPTS, settings: SETTINGS, viewport: { width: 1280, height: 720 },
      init: () => sessionStorage.setItem('greetingShown', '1'),
    });
    await env.host.invoke('save_prescription', { prescription: PRESCRIPTION });
    await env.page.reload();
    await env.page.waitForFunction(() => document.documentElement.style.visibility === '' && typeof Ordonnances !== 'undefined' && typeof Ordonnances.renderOrdonnances === 'function');
    await env.page.waitForLoadState('networkidle');
  });
  after(() => env?.close());

  for (const [name, reach] of SCREENS) {
    test(name, async () => {
      const { page } = env;
      await home(page);
      await reach(page);
      assert.deepEqual(await violations(page), []);
      assert.equal((await shownH1(page)).length, 1, (await shownH1(page)).join(' | '));
      assert.deepEqual(page.errors, []);
    });
  }
});

describe('the login page', () => {
  test('before the account is made, and at the PIN', async () => {
    const bench = await startBench();
    try {
      let page = await openLogin(bench);
      assert.deepEqual(await violations(page), [], 'registration');
      assert.equal((await shownH1(page)).length, 1);
      await makeAccount(bench.host);
      page = await openLogin(bench);
      assert.deepEqual(await violations(page), [], 'PIN');
      assert.equal((await shownH1(page)).length, 1);
    } finally {
      await bench.close();
    }
  });
});
