// Clearing the consultation dialog's fields, with its audit entry and its 6-second undo,
// against the real native side.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { sql, waitUntil } from './app-support.mjs';
import { openConsultApp, storedPatient, toastTexts } from './consult-support.mjs';
import { launch } from './lib/browser.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

const AMINA = storedPatient({ id: 'p-amina', name: 'Amina Haddad', initials: 'AH', antecedents: 'Asthme' });

describe('clearing the fields', () => {
  let env;
  before(async () => {
    env = await openConsultApp(browser, { now: new Date(), patients: [AMINA], consults: [{ id: 'c-1', patient: 'Amina Haddad', date: '2026-01-05', motif: 'Suivi', diag: 'Asthme — léger', presc: '—' }] });
  });
  after(async () => env?.close());

  test('empties the form, leaves an audit entry, and undo within 6 s puts back fields, rows, links and drafts', async () => {
    const { page, host } = env;
    await page.evaluate(() => ConsultForm.editConsult('c-1'));
    await page.fill('#con-obs', 'Sibilants');
    await page.fill('#presc-search', 'Salbutamol');
    await page.press('#presc-search', 'Enter');
    await page.fill('#presc-pos-0', '2 bouffées');
    await host.queueDialog('open', '/home/doc/examens/spiro.2026.pdf');
    await page.click('#con-examen-add-btn');
    await page.click('#btn-exam-pick');
    await page.waitForFunction(() => document.getElementById('exam-path').value !== '');
    await page.click('#btn-exam-add');
    await page.evaluate(() => localStorage.setItem('halv_draft_consult', '{"motif":"x"}'));
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));

    await page.click('#btn-con-clear');
    const emptied = await page.evaluate(() => ({
      obs: document.getElementById('con-obs').value,
      motif: document.getElementById('con-motif-input').value,
      patient: document.getElementById('con-patient-search').value,
      diag: document.getElementById('diag-pathologie').value,
      rows: ConsultForm.prescSelected.length,
      chips: document.querySelectorAll('#con-examens-chips .exam-chip').length,
      id: document.getElementById('con-id').value,
      title: document.getElementById('con-modal-title').textContent,
      banner: document.getElementById('consult-undo-banner').style.display,
    }));
    assert.deepEqual(emptied, { obs: '', motif: '', patient: '', diag: '', rows: 0, chips: 0, id: 'c-1', title: 'Modifier la consultation', banner: 'flex' });
    await page.clock.runFor(5000);
    await page.click('#btn-undo-clear');
    const restored = await page.evaluate(() => ({
      obs: document.getElementById('con-obs').value,
      motif: document.getElementById('con-motif-input').value,
      patient: document.getElementById('con-patient').value,
      diag: document.getElementById('diag-selected-label').textContent,
      detail: document.getElementById('diag-detail').value,
      pos: document.getElementById('presc-pos-0').value,
      chips: [...document.querySelectorAll('#con-examens-chips .exam-chip')].map((c) => c.textContent),
      draft: localStorage.getItem('halv_draft_consult'),
      banner: document.getElementById('consult-undo-banner').style.display,
    }));
    assert.deepEqual(restored, {
      obs: 'Sibilants', motif: 'Suivi', patient: 'Amina Haddad', diag: 'Asthme', detail: 'léger', pos: '2 bouffées',
      chips: ['Radio · spiro.2026×'], draft: '{"motif":"x"}', banner: 'none',
    });
    assert.deepEqual(await toastTexts(page), ['Champs restaurés']);

    await page.click('#btn-con-clear');
    await page.clock.runFor(6000);
    assert.equal(await page.evaluate(() => document.getElementById('consult-undo-banner').style.display), 'none');
    await page.evaluate(() => ConsultSave.undoClearConsult());
    assert.equal(await page.inputValue('#con-obs'), '');
    assert.deepEqual(await toastTexts(page), []);
    await page.clock.resume();
    const audit = await waitUntil(() => {
      const rows = sql(env, "SELECT action, entity_id, ifnull(user_id, 'NULL') FROM audit_log");
      return rows.split('\n').length === 2 && rows;
    });
    assert.equal(audit, 'clear_consultation_fields|c-1|NULL\nclear_consultation_fields|c-1|NULL');
  });
});

