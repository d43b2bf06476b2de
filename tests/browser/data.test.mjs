// The data panel and the reset of all data, against the real native side: plain and sealed
// exports through scripted save dialogs, the sealed import with its passphrase, one action at a
// time, and a reset that reports what it could not delete instead of hiding it.
import assert from 'node:assert/strict';
import { mkdtemp, readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { PIN, appEnv, openApp, sql, waitUntil } from './app-support.mjs';

const SETTING_KEYS = ['halvexis_profil', 'halvexis_cabinet', 'halvexis_notifications', 'halvexis_meds',
  'halvexis_tasks', 'halvexis_pathologies', 'halvexis_prefs', 'halvexis_ordonnances', 'halvexis_security'];

const patient = (id, name) => ({ id, name, age: 30, phone: '—', address: '—', alerts: [], visits: [] });

async function showPanel(page, key) {
  await page.click('#gearBtn');
  await page.click(`.set-nav-item[data-set="${key}"]`);
}

const toastTexts = (page) => page.$$eval('.toast', (ts) => ts.map((t) => t.innerText.replace(/^\S+\s*/, '').trim()));
const lastExport = (page) => page.evaluate(() => localStorage.getItem('last_export_date'));

// Counts the commands the page sends; a command named in hold waits until released.
async function watchCommands(page) {
  const sent = [];
  const holds = new Map();
  await page.route('**/_shell/invoke', async (route) => {
    const { cmd, plugin } = JSON.parse(route.request().postData());
    sent.push(plugin ? plugin + ':' + cmd : cmd);
    const hold = holds.get(cmd);
    if (hold) await hold.promise;
    return route.continue();
  });
  return {
    sent,
    hold(cmd) {
      let release;
      const promise = new Promise((r) => (release = r));
      holds.set(cmd, { promise });
      return () => {
        holds.delete(cmd);
        release();
      };
    },
  };
}

describe('export and import', () => {
  let env, page, dir, commands;
  before(async () => {
    env = await appEnv();
    await env.host.invoke('save_patient_data', { patient: patient('p1', 'Alice Martin') });
    dir = await mkdtemp(path.join(tmpdir(), 'tnv-data-'));
    page = await openApp(env);
    commands = await watchCommands(page);
    await showPanel(page, 'donnees');
  });
  after(async () => env?.close());

  test('plain export: the file, the toast and the date; a closed or failed dialog changes nothing', async () => {
    const cases = [
      [null, [], false],
      [path.join(dir, 'missing', 'plain.json'), [/^Erreur export : .+/], false],
      [path.join(dir, 'plain.json'), ['Sauvegarde JSON exportée avec succès !'], true],
    ];
    for (const [answer, toasts, written] of cases) {
      await page.evaluate(() => document.getElementById('toast-container').replaceChildren());
      const before = await lastExport(page);
      const saves = async () => (await env.host.dialogRequests()).filter((d) => d.kind === 'save').length;
      const shown = await saves();
      await env.host.queueDialog('save', answer);
      await page.click('#btn-export-plain');
      await waitUntil(async () => (await saves()) > shown && (await page.evaluate(() => !_dataBusy.export)));
      const shownToasts = await toastTexts(page);
      assert.equal(shownToasts.length, toasts.length, JSON.stringify(answer));
      toasts.forEach((t, i) => (t instanceof RegExp ? assert.match(shownToasts[i], t) : assert.equal(shownToasts[i], t)));
      const after = await lastExport(page);
      if (written) {
        assert.ok(Math.abs(Number(after) - Date.now()) < 60000, after);
        const doc = JSON.parse(await readFile(answer, 'utf8'));
        assert.deepEqual(doc.patients.map((p) => p.name), ['Alice Martin']);
      } else {
        assert.equal(after, before);
      }
    }
  });

  test('the passphrase dialog checks the export passphrase and never keeps it', async () => {
    await page.click('#btn-export-secure');
    await page.locator('#passphraseModal').waitFor();
    assert.equal(await page.isVisible('#pp-input-2'), true);
    await page.waitForFunction(() => document.activeElement.id === 'pp-input-1');
    const cases = [
      ['', '', 'Saisissez une passphrase.'],
      ['1234567', '1234567', 'Minimum 8 caractères.'],
      // Seven characters, eight UTF-16 units: counted as the page counts text.
      ['abcdef😀', 'abcdef😀', null],
      ['abcdefgh', 'abcdefgi', 'Les deux saisies ne correspondent pas.'],
    ];
    for (const [first, second, error] of cases) {
      await page.fill('#pp-input-1', first);
      await page.fill('#pp-input-2', second);
      if (error === null) {
        // Accepted: dropped at once; the dialog closes and the export runs with it.
        await env.host.queueDialog('save', null);
        await page.click('#pp-submit-btn');
        await page.locator('#passphraseModal').waitFor({ state: 'hidden' });
        assert.deepEqual([await page.inputValue('#pp-input-1'), await page.inputValue('#pp-input-2')], ['', '']);
        await waitUntil(() => page.evaluate(() => !_dataBusy.export));
        await page.click('#btn-export-secure');
        continue;
      }
      await page.click('#pp-submit-btn');
      assert.equal(await page.textContent('#pp-error'), error, first);
      assert.equal(await page.isVisible('#passphraseModal'), true);
    }
    // Every way out empties the fields.
    for (const leave of [() => page.click('#pp-cancel-btn'), () => page.keyboard.press('Escape'),
      () => page.click('#passphraseModal .modal-close')]) {
      await page.fill('#pp-input-1', 'secret-de-test');
      await page.fill('#pp-input-2', 'secret-de-test');
      await leave();
      await page.locator('#passphraseModal').waitFor({ state: 'hidden' });
      assert.deepEqual([await page.inputValue('#pp-input-1'), await page.inputValue('#pp-input-2')], ['', '']);
      await page.click('#btn-export-secure');
    }
    await page.click('#pp-cancel-btn');
  });

  test('sealed export, then its import: the passphrase is asked for, a wrong one ends it, the right one reloads', async () => {
    const sealed = path.join(dir, 'sealed.tnv');
    await page.evaluate(() => localStorage.removeItem('last_export_date'));
    await env.host.queueDialog('save', sealed);
    await page.click('#btn-export-secure');
    await page.fill('#pp-input-1', 'clé de secours 2025');
    await page.fill('#pp-input-2', 'clé de secours 2025');
    await page.click('#pp-submit-btn');
    await page.locator('.toast', { hasText: 'Export chiffré sauvegardé. Conservez bien la passphrase.' }).waitFor();
    assert.match(await lastExport(page), /^\d+$/);
    const bytes = await readFile(sealed);
    assert.equal(bytes.subarray(0, 4).toString(), 'TNV1');
    assert.equal(bytes.includes(Buffer.from('Alice Martin')), false);

    // The patient goes; the import brings it back.
    await env.host.invoke('delete_patient', { id: 'p1' });
    const importOnce = async (passphrase) => {
      await env.host.queueDialog('ask', true);
      await env.host.queueDialog('open', sealed);
      await env.host.queueDialog('open', sealed);
      await page.click('#btn-import');
      await page.locator('.toast', { hasText: 'Ce fichier est chiffré. Saisissez la passphrase pour le restaurer.' }).waitFor();
      await page.locator('#passphraseModal').waitFor();
      assert.equal(await page.textContent('#pp-modal-title'), 'Déchiffrer le fichier');
      assert.equal(await page.isVisible('#pp-input-2'), false);
      await page.fill('#pp-input-1', passphrase);
      await page.click('#pp-submit-btn');
    };
    await importOnce('mauvaise');
    await page.locator('.toast', { hasText: 'Erreur de restauration : ' }).waitFor();
    assert.equal(await page.isVisible('#passphraseModal'), false);
    assert.deepEqual(await env.host.invoke('get_all_patients'), []);

    const opens = (await env.host.dialogRequests()).filter((d) => d.kind === 'open').length;
    const reloaded = page.waitForEvent('load');
    await importOnce('clé de secours 2025');
    await page.locator('.toast', { hasText: 'Restauration réussie. Rechargement en cours…' }).waitFor();
    await reloaded;
    // The file was chosen twice: once without, once with the passphrase.
    assert.equal((await env.host.dialogRequests()).filter((d) => d.kind === 'open').length, opens + 2);
    await page.waitForFunction(() => PATIENTS.some((p) => p.name === 'Alice Martin'));
  });

  test('a second click while an export or an import runs does nothing', async () => {
    commands = await watchCommands(page);
    await showPanel(page, 'donnees');
    for (const [button, cmd, dialog] of [['#btn-export-plain', 'export_json_with_dialog', 'save'],
      ['#btn-import', 'import_json_with_dialog', 'open']]) {
      if (dialog === 'open') {
        await env.host.queueDialog('ask', true);
        await env.host.queueDialog('ask', true);
      }
      await env.host.queueDialog(dialog, null);
      await env.host.queueDialog(dialog, null);
      const release = commands.hold(cmd);
      await page.click(button);
      await waitUntil(() => commands.sent.includes(cmd));
      await page.click(button);
      release();
      await waitUntil(() => page.evaluate(() => !_dataBusy.export && !_dataBusy.import));
      assert.equal(commands.sent.filter((c) => c === cmd).length, 1, cmd);
      commands.sent.length = 0;
    }
  });
});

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
        (await page.evaluate(() => !_dataBusy.reset)));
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
      memory: [PATIENTS.length, CONSULTS.length, APPTS.length, __ordCache.length],
      profil: __profilCache,
      panels: [document.getElementById('profil-nom').value, document.getElementById('cab-nom').value],
      errors: [...document.querySelectorAll('.toast.error')].length,
    })), { active: 'page-dashboard', memory: [0, 0, 0, 0], profil: {}, panels: ['', ''], errors: 0 });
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
      await page.waitForFunction(() => !_dataBusy.reset);
      assert.equal(await page.locator('.toast', { hasText: 'Toutes les données ont été supprimées' }).count(), 0);
      assert.deepEqual(await page.evaluate(() => PATIENTS.map((p) => p.id).sort()), kept);
      await page.click('#mainNav [data-page="cabinet"]');
      await page.click('.cab-card[data-go="patients"]');
      assert.deepEqual(await page.$$eval('.pat-row .pat-name', (rows) => rows.map((r) => r.textContent)),
        kept.map((id) => ({ p1: 'Alice Martin', p2: 'Bruno Cherif' })[id]));
      await env.host.invoke('verify_password', { password: PIN });
      assert.deepEqual((await lists()).patients, kept);
    });
  }
});
