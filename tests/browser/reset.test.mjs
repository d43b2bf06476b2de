// The reset of all data against the real native side: both questions, records the page never
// loaded, and a reset that reports what it could not delete instead of hiding it.
import assert from 'node:assert/strict';
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { PIN, appEnv, RECORD, heapHolds, openApp, patientRecordText, sql, storeRecord, viewPatientRecord, waitUntil } from './app-support.mjs';
import { showPanel, watchCommands } from './data-support.mjs';

const SETTING_KEYS = ['halvexis_profil', 'halvexis_cabinet', 'halvexis_notifications', 'halvexis_meds',
  'halvexis_tasks', 'halvexis_pathologies', 'halvexis_prefs', 'halvexis_ordonnances', 'halvexis_security'];

const patient = (id, name) => ({ id, name, age: 30, phone: '—', address: '—', alerts: [], visits: [] });

describe('reset of all data', () => {
  let env;
  after(async () => env?.close());

  async function freshPractice() {
    await env?.close();
    env = await appEnv();
    await env.host.invoke('save_setting', { keyName: 'halvexis_profil', value: { nom: 'Amel Kaci', specialite: 'Pédiatre' } });
    await env.host.invoke('save_setting', { keyName: 'halvexis_cabinet', value: { nom: 'Cabinet des Oliviers' } });
    await env.host.invoke('save_patient_data', { patient: patient('p1', 'Alice Martin') });
    await env.host.invoke('save_patient_data', { patient: patient('p2', 'Bruno Cherif') });
    await env.host.invoke('save_consultation', { consult: { id: 'c1', patient: 'Alice Martin', date: '2025-01-02' } });
    const page = await openApp(env);
    const commands = await watchCommands(page);
    await showPanel(page, 'danger');
    return { page, commands };
  }

  const lists = async () => ({
    patients: (await env.host.invoke('get_all_patients')).map((p) => p.id).sort(),
    consults: (await env.host.invoke('get_all_consultations')).map((c) => c.id),
    appts: (await env.host.invoke('get_all_appointments')).map((a) => a.id),
    ords: (await env.host.invoke('get_all_prescriptions')).map((o) => o.id),
  });

  test('refusing either question sends nothing', async () => {
    const { page, commands } = await freshPractice();
    for (const answers of [[false], [true, false]]) {
      for (const a of answers) await env.host.queueDialog('ask', a);
      commands.sent.length = 0;
      await page.click('#btn-reset-all');
      await waitUntil(async () => commands.sent.filter((c) => c === 'dialog:ask').length === answers.length &&
        (await page.evaluate(() => !DataSettings._dataBusy.reset)));
      assert.deepEqual(commands.sent, answers.map(() => 'dialog:ask'));
    }
    assert.deepEqual((await lists()).patients, ['p1', 'p2']);
  });

  test('records the page never loaded are deleted too; settings are cleared and the panels refilled', async () => {
    const { page } = await freshPractice();
    // Written behind the page's back, as by a save still in flight.
    await env.host.invoke('save_patient_data', { patient: patient('p3', 'Chloé Benali') });
    await env.host.invoke('save_appointment', { appointment: { id: 'a1', patient: 'Chloé Benali', date: '2025-01-03' } });
    await env.host.invoke('save_prescription', { prescription: { id: 'o1', nom: 'Benali', prenom: 'Chloé', age: '8' } });
    await env.host.queueDialog('ask', true);
    await env.host.queueDialog('ask', true);
    await page.click('#btn-reset-all');
    await page.locator('.toast', { hasText: 'Toutes les données ont été supprimées' }).waitFor();
    assert.deepEqual(await lists(), { patients: [], consults: [], appts: [], ords: [] });
    for (const key of SETTING_KEYS) assert.equal(await env.host.invoke('get_setting', { keyName: key }), null, key);
    assert.deepEqual(await page.evaluate(() => ({
      active: document.querySelector('.page.active').id,
      memory: [Frame.PATIENTS.length, Frame.CONSULTS.length, Frame.APPTS.length, Frame.__ordCache.length],
      profil: Frame.__profilCache,
      panels: [document.getElementById('profil-nom').value, document.getElementById('cab-nom').value],
      errors: [...document.querySelectorAll('.toast.error')].length,
    })), { active: 'page-dashboard', memory: [0, 0, 0, 0], profil: {}, panels: ['', ''], errors: 0 });
  });

  test('the patient record last shown is emptied, in the document and in the script heap', async () => {
    const { page } = await freshPractice();
    await storeRecord(env.host, 'p4');
    await openApp(env, { page });
    assert.equal(await viewPatientRecord(page, 'p4'), true);

    await showPanel(page, 'danger');
    await env.host.queueDialog('ask', true);
    await env.host.queueDialog('ask', true);
    await page.click('#btn-reset-all');
    await page.locator('.toast', { hasText: 'Toutes les données ont été supprimées' }).waitFor();
    assert.deepEqual(await patientRecordText(page), ['', '', '']);
    assert.deepEqual(await heapHolds(page, Object.values(RECORD)), []);
  });

  test('the backup made before the reset brings back the doctor, the practice, the tasks and the theme', async () => {
    const { page } = await freshPractice();
    const tasks = [{ id: 't1', text: 'Rappeler le laboratoire', done: false }];
    await env.host.invoke('save_setting', { keyName: 'halvexis_tasks', value: tasks });
    await env.host.invoke('save_setting', { keyName: 'halvexis_prefs', value: { theme: 'sombre', sound: true } });
    const backup = path.join(await mkdtemp(path.join(tmpdir(), 'tnv-reset-')), 'sauvegarde.json');
    await showPanel(page, 'donnees');
    await env.host.queueDialog('save', backup);
    await page.click('#btn-export-plain');
    await page.locator('.toast', { hasText: 'Sauvegarde JSON exportée avec succès !' }).waitFor();

    await showPanel(page, 'danger');
    await env.host.queueDialog('ask', true);
    await env.host.queueDialog('ask', true);
    await page.click('#btn-reset-all');
    await page.locator('.toast', { hasText: 'Toutes les données ont été supprimées' }).waitFor();

    await showPanel(page, 'donnees');
    await env.host.queueDialog('ask', true);
    await env.host.queueDialog('open', backup);
    const reloaded = page.waitForEvent('load');
    await page.click('#btn-import');
    await reloaded;
    await page.waitForFunction(() => document.documentElement.style.visibility === '' && Frame.PATIENTS.length === 2);
    await showPanel(page, 'profil');
    assert.deepEqual(await page.evaluate(() => ({
      doctor: [document.getElementById('profil-nom').value, document.getElementById('profil-specialite').value],
      practice: document.getElementById('cab-nom').value,
      tasks: Dashboard.TASKS.map((t) => t.text),
      dark: document.getElementById('pref-theme-sombre').checked,
    })), { doctor: ['Amel Kaci', 'Pédiatre'], practice: 'Cabinet des Oliviers', tasks: ['Rappeler le laboratoire'], dark: true });
  });

  // A delete the native side refuses: the page says so and shows what is still stored.
  for (const [how, refuse, message, kept] of [
    ['one delete refused', (e) => sql(e, "CREATE TRIGGER keep_p2 BEFORE DELETE ON patients WHEN old.id = 'p2' " +
      "BEGIN SELECT RAISE(ABORT, 'suppression refusée'); END;"), /1 enregistrement n'a pas pu être supprimé \(.*suppression refusée/, ['p2']],
    ['the session locked underneath', (e) => e.host.invoke('lock_session'), /Non authentifié/, ['p1', 'p2']],
  ]) {
    test(`${how}: an error, no success, and the data still shown`, async () => {
      const { page } = await freshPractice();
      await refuse(env);
      await env.host.queueDialog('ask', true);
      await env.host.queueDialog('ask', true);
      await page.click('#btn-reset-all');
      const error = page.locator('.toast.error', { hasText: 'Erreur durant la réinitialisation : ' });
      await error.waitFor();
      assert.match(await error.innerText(), message);
      await page.waitForFunction(() => !DataSettings._dataBusy.reset);
      assert.equal(await page.locator('.toast', { hasText: 'Toutes les données ont été supprimées' }).count(), 0);
      assert.deepEqual(await page.evaluate(() => Frame.PATIENTS.map((p) => p.id).sort()), kept);
      await page.click('#mainNav [data-page="cabinet"]');
      await page.click('.cab-card[data-go="patients"]');
      assert.deepEqual(await page.$$eval('.pat-row .pat-name', (rows) => rows.map((r) => r.textContent)),
        kept.map((id) => ({ p1: 'Alice Martin', p2: 'Bruno Cherif' })[id]));
      await env.host.invoke('verify_password', { password: PIN });
      assert.deepEqual((await lists()).patients, kept);
    });
  }
});
