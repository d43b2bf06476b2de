// The data panel against the real native side: plain and sealed exports through scripted save
// dialogs, the sealed import with its passphrase, and one action at a time.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { appEnv, openApp, waitUntil } from './app-support.mjs';
import { showPanel, watchCommands } from './data-support.mjs';

const patient = (id, name) => ({ id, name, age: 30, phone: '—', address: '—', alerts: [], visits: [] });

const toastTexts = (page) => page.$$eval('.toast', (ts) => ts.map((t) => t.innerText.replace(/^\S+\s*/, '').trim()));
const lastExport = (page) => page.evaluate(() => localStorage.getItem('last_export_date'));

describe('export and import', () => {
  let env, page, dir, commands;
  // The dialog moves the focus to its first field a moment after it opens: filling the second
  // field before then would send its text into the first.
  const openSealedExport = async () => {
    await page.click('#btn-export-secure');
    await page.locator('#passphraseModal').waitFor();
    await page.waitForFunction(() => document.activeElement.id === 'pp-input-1');
  };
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
      await waitUntil(async () => (await saves()) > shown && (await page.evaluate(() => !DataSettings._dataBusy.export)));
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
    await openSealedExport();
    assert.equal(await page.isVisible('#pp-input-2'), true);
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
        await waitUntil(() => page.evaluate(() => !DataSettings._dataBusy.export));
        await openSealedExport();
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
    await openSealedExport();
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
    await page.waitForFunction(() => Frame.PATIENTS.some((p) => p.name === 'Alice Martin'));
  });

  test('a file that is not an export: the error names what is wrong, nothing reloads or is written', async () => {
    const cases = [
      ['vide.json', '[]', "son contenu n'est pas un objet JSON."],
      ['objet.json', '{}', 'il ne contient aucune des listes « patients », « consultations », « ordonnances » ou « agenda ».'],
      ['medicaments.json', JSON.stringify({ liste: 'Pédiatrie', medicaments: [{ name: 'Amoxicilline', forme: 'Gélule' }] }),
        'il ne contient aucune des listes « patients », « consultations », « ordonnances » ou « agenda ».'],
    ];
    await showPanel(page, 'donnees');
    await page.evaluate(() => (window.__sameLoad = true));
    const restored = async () => (await env.host.events()).filter((e) => e.event === 'db-restored').length;
    const eventsBefore = await restored();
    const patientsBefore = await env.host.invoke('get_all_patients');
    for (const [name, text, reason] of cases) {
      const file = path.join(dir, name);
      await writeFile(file, text);
      await page.evaluate(() => document.getElementById('toast-container').replaceChildren());
      await env.host.queueDialog('ask', true);
      await env.host.queueDialog('open', file);
      await page.click('#btn-import');
      await page.locator('.toast.error').waitFor();
      assert.deepEqual(await toastTexts(page), ["Erreur de restauration : Ce fichier n'est pas un export Tarnovelle : " + reason], name);
      await waitUntil(() => page.evaluate(() => !DataSettings._dataBusy.import));
    }
    assert.equal(await restored(), eventsBefore);
    assert.equal(await page.evaluate(() => window.__sameLoad), true);
    assert.deepEqual(await env.host.invoke('get_all_patients'), patientsBefore);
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
      await waitUntil(() => page.evaluate(() => !DataSettings._dataBusy.export && !DataSettings._dataBusy.import));
      assert.equal(commands.sent.filter((c) => c === cmd).length, 1, cmd);
      commands.sent.length = 0;
    }
  });
});
