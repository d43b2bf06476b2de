// A double click on a button whose first click closes its dialog, empties its form or redraws
// the list under the pointer: the second click of the pair does nothing, whatever lies there by
// then, and the click after it is an ordinary one again.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { waitUntil } from './app-support.mjs';
import { closeShared, goScreen, openScreen, patient, toastTexts, waitToast } from './records-screen.mjs';

after(closeShared);

const NOW = new Date('2024-03-14T09:10:00+01:00');
const PATIENTS = [patient('Amina Kaci'), patient('Yacine Brahimi')];

// What lies, once the first click has done its work, where the button was.
async function under(page, box, selector) {
  return page.evaluate(([x, y, selector]) => {
    const el = document.elementFromPoint(x, y)?.closest(selector);
    return el ? el.id || el.className : null;
  }, [box.x + box.width / 2, box.y + box.height / 2, selector]);
}

const overlayOpen = (page) => page.evaluate(() => document.getElementById('overlay').classList.contains('open'));

describe('the second click of a double click', () => {
  test('on "Confirmer" of a new appointment opens nothing under the closed dialog', async () => {
    const env = await openScreen({ now: NOW, patients: PATIENTS, screen: 'agenda' });
    const { page, host } = env;
    try {
      await page.click('#agNewRdv');
      await page.fill('#rdv-patient-search', 'Amina Kaci');
      await page.fill('#rdv-time', '10:00');
      const box = await page.locator('#rdv-save-btn').boundingBox();
      await page.dblclick('#rdv-save-btn');
      await waitToast(page, 'success', 'Rendez-vous créé');
      assert.equal(await overlayOpen(page), false);
      // A row lay where the button was, so the second click had something to open.
      assert.notEqual(await under(page, box, '.ag-row, .appt'), null);
      assert.equal((await host.invoke('get_all_appointments')).length, 1);
      // The next click is an ordinary one.
      await page.locator('#agSlots .appt').click();
      assert.equal(await page.textContent('#rdvModalTitle'), 'Modifier le rendez-vous');
    } finally {
      await env.close();
    }
  });

  test('on "Enregistrer" of an edited consultation leaves its side panel open', async () => {
    const consult = { id: 'c1', patient: 'Amina Kaci', date: '2024-03-14', time: '10:00', motif: 'Toux', diag: '—', presc: '—', montant: 0 };
    // Wide enough for the button to lie beside the side panel, over its backdrop.
    const env = await openScreen({ now: NOW, patients: PATIENTS, consults: [consult], screen: 'consultations', viewport: { width: 1920, height: 1080 } });
    const { page, host } = env;
    try {
      await page.locator('.con-row', { hasText: 'Amina Kaci' }).click();
      await page.click('#sp-edit-btn');
      await page.fill('#con-motif-input', 'Toux sèche');
      const box = await page.locator('#btn-con-save').boundingBox();
      await page.dblclick('#btn-con-save');
      await waitToast(page, 'success', 'Consultation mise à jour');
      assert.equal(await page.isVisible('#conPanel'), true);
      assert.equal(await under(page, box, '#spOverlay, #conPanel'), 'spOverlay');
      assert.equal(await page.textContent('#sp-motif'), 'Toux sèche');
      assert.equal((await host.invoke('get_all_consultations')).find((c) => c.id === 'c1').motif, 'Toux sèche');
    } finally {
      await env.close();
    }
  });

  test('on "En attente" holds once and asks for no patient', async () => {
    const env = await openScreen({ now: NOW, patients: PATIENTS });
    const { page, host } = env;
    try {
      await page.keyboard.press('Control+n');
      await page.fill('#con-patient-search', 'Amina Kaci');
      await page.dblclick('#con-hold-btn');
      await waitToast(page, 'info', 'Amina Kaci mis en attente');
      const held = async () => (await host.invoke('get_all_consultations')).filter((c) => c.hold === true);
      await waitUntil(async () => (await held()).length === 1);
      assert.deepEqual(await toastTexts(page), ['Amina Kaci mis en attente']);
      assert.equal(await page.isVisible('#newConsultModal'), true);
    } finally {
      await env.close();
    }
  });

  test('on "Fermer" of the prescription sheet reaches nothing under it', async () => {
    const env = await openScreen({ now: NOW, patients: PATIENTS, screen: 'consultations' });
    const { page } = env;
    try {
      // Every second click that reaches the page, whatever lies under the pointer.
      await page.evaluate(() => {
        window.__secondClicks = 0;
        document.addEventListener('click', (e) => e.detail > 1 && window.__secondClicks++);
      });
      await page.evaluate(() => OrdonnancePreview.printOrdonnance({ patient: 'Amina Kaci', lines: [{ name: 'Paracétamol 1 g', pos: '', dur: '' }] }));
      await page.waitForSelector('#ordonnanceOverlay.open');
      await page.dblclick('#oo-close-btn');
      await page.waitForSelector('#ordonnanceOverlay.open', { state: 'detached' });
      assert.equal(await page.evaluate(() => window.__secondClicks), 0);
      assert.equal(await overlayOpen(page), false);
    } finally {
      await env.close();
    }
  });

  test("on a task's or a catalogue card's × deletes one entry", async () => {
    const tasks = ['Rappeler le labo', 'Commander des gants', 'Relire le courrier'].map((text, i) => ({ id: 't' + i, text, done: false }));
    const meds = ['Amoxicilline', 'Ibuprofène', 'Paracétamol'].map((name) => ({ name, dosage: '', forme: 'Comprimé' }));
    const env = await openScreen({ now: NOW, settings: { halvexis_tasks: tasks, halvexis_meds: meds } });
    const { page, host } = env;
    const setting = async (keyName) => host.invoke('get_setting', { keyName });
    try {
      const cases = [
        ['#tasksList .task-item .task-delete', '#tasksList .task-item .task-text', 'halvexis_tasks', (t) => t.text, ['Commander des gants', 'Relire le courrier']],
        ['#med-list .med-card-del', '#med-list .med-card-name', 'halvexis_meds', (m) => m.name, ['Ibuprofène', 'Paracétamol']],
      ];
      for (const [button, names, key, name, left] of cases) {
        if (key === 'halvexis_meds') await goScreen(page, 'medicaments');
        await page.locator(button).first().dblclick();
        await waitUntil(async () => (await setting(key)).length === 2);
        assert.deepEqual(await page.$$eval(names, (els) => els.map((e) => e.textContent)), left, key);
        assert.deepEqual((await setting(key)).map(name), left, key);
      }
    } finally {
      await env.close();
    }
  });
});
