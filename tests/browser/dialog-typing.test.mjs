// What the doctor typed into a dialog stays there: a shortcut or the floating shortcuts button
// does not put another dialog in its place (the first one's content would then be gone on the
// next Escape, with nothing saved, held or asked). A dialog left as it opened still gives way.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { closeShared, openScreen, patient } from './records-screen.mjs';

after(closeShared);

const NOW = new Date('2024-03-14T10:00:00+01:00');
const AMEL = patient('Amel Kaci');
const OP = { id: 'op1', patient: 'Amel Kaci', type: 'operation', titre: 'Cataracte', start: 840, dur: 60, date: '2024-03-14',
  note: '', status: 'pending', montant: 0 };

let env;
before(async () => {
  env = await openScreen({ now: NOW, patients: [AMEL], appts: [OP] });
});
after(async () => env?.close());

const shown = (page) => page.evaluate(() => ({
  active: Dialogs.activeModal,
  displayed: [...document.querySelectorAll('#overlay .modal')].filter((m) => m.style.display === 'block').map((m) => m.id),
  open: document.getElementById('overlay').classList.contains('open'),
}));
const values = (page, ids) => page.evaluate((ids) => ids.map((id) => document.getElementById(id).value), ids);

// Each dialog that takes typing: how it is opened and `t` typed into it (a new text each time,
// as the new-patient form keeps what was typed across closings), and the fields that must still
// hold what was typed.
const DIALOGS = [
  ['new consultation', async (page, t) => {
    await page.keyboard.press('Control+n');
    await page.fill('#con-patient-search', 'Amel');
    await page.locator('#con-patient-dd .con-dd-item', { hasText: 'Amel Kaci' }).first().click();
    await page.fill('#con-motif-input', t);
  }, 'newConsultModal', (t) => ({ 'con-patient': 'Amel Kaci', 'con-motif-input': t })],
  ['new patient', async (page, t) => {
    await page.evaluate(() => Frame.goPage('patients'));
    await page.click('#btn-new-patient');
    await page.fill('#np-first', 'Nadia');
    await page.fill('#np-last', t);
  }, 'addPatientModal', (t) => ({ 'np-first': 'Nadia', 'np-last': t })],
  ['patient edited', async (page, t) => {
    await page.evaluate(() => Frame.goPage('patients'));
    await page.click(`.pat-row[data-pid="${AMEL.id}"]`);
    await page.click('#btn-pm-edit');
    await page.fill('#np-phone', t);
  }, 'addPatientModal', (t) => ({ 'np-id': AMEL.id, 'np-phone': t })],
  ['appointment', async (page, t) => {
    await page.evaluate(() => Frame.goPage('agenda'));
    await page.click('#agNewRdv');
    await page.fill('#rdv-patient-search', t);
    await page.fill('#rdv-time', '11:30');
  }, 'newRdvModal', (t) => ({ 'rdv-patient-search': t, 'rdv-time': '11:30' })],
  ['operation', async (page, t) => {
    await page.evaluate(() => Frame.goPage('agenda'));
    await page.click('#agNewOp');
    await page.fill('#op-titre', 'Appendicectomie');
    await page.fill('#op-note', t);
  }, 'newOperationModal', (t) => ({ 'op-titre': 'Appendicectomie', 'op-note': t })],
  ['operation detail', async (page) => {
    await page.evaluate(() => Operations.openOperationDetail('op1'));
    await page.fill('#opd-montant', '15000');
  }, 'operationDetailModal', () => ({ 'opd-montant': '15000' })],
  ['prescription renamed', async (page, t) => {
    await page.evaluate(() => {
      if (Frame.__ordCache.length === 0) Frame.__ordCache.push({ id: 'o1', customName: 'Jean Dupont', body: 'Doliprane', date: '14/03/2024' });
      Frame.goPage('ordonnances');
    });
    await page.click('[data-ord-rename="o1"]');
    await page.fill('#rename-ord-input', t);
  }, 'renameOrdModal', (t) => ({ 'rename-ord-input': t })],
  ['medication', async (page, t) => {
    await page.evaluate(() => Frame.goPage('medicaments'));
    await page.click('#btn-new-med');
    await page.fill('#nm-name', t);
  }, 'addMedModal', (t) => ({ 'nm-name': t })],
];

// What the doctor may do next that opens a dialog.
const OPENERS = [
  ['Ctrl+M', (page) => page.keyboard.press('Control+m')],
  ['Ctrl+/', (page) => page.keyboard.press('Control+/')],
  ['Ctrl+N', (page) => page.keyboard.press('Control+n')],
  ['the shortcuts button', (page) => page.click('#btn-shortcuts')],
];

describe('a dialog holding what was typed', () => {
  test('stays, with its content, when another dialog is asked for', async () => {
    const { page } = env;
    // Every case is tried; those whose dialog was replaced or emptied are listed.
    const lost = [];
    for (const [name, open, id, typed] of DIALOGS) {
      for (const [opener, press] of OPENERS) {
        const text = `Texte ${name} ${opener}`;
        const fields = typed(text);
        await open(page, text);
        await press(page);
        const kept = { ...(await shown(page)), values: await values(page, Object.keys(fields)) };
        if (!isDeepStrictEqual(kept, { active: id, displayed: [id], open: true, values: Object.values(fields) })) {
          lost.push(`${name}, then ${opener}`);
        }
        await page.keyboard.press('Escape');
        assert.deepEqual(await shown(page), { active: null, displayed: [], open: false }, name);
      }
    }
    assert.deepEqual(lost, []);
    assert.deepEqual(page.errors, []);
  });

  test('the consultation typed into can still be saved after the shortcut', async () => {
    const { page, host } = env;
    const [, open] = DIALOGS[0];
    await open(page, 'Toux sèche');
    await page.keyboard.press('Control+m');
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => Dialogs.activeModal === null);
    const saved = await host.invoke('get_all_consultations');
    assert.deepEqual(saved.map((c) => [c.patient, c.motif]), [['Amel Kaci', 'Toux sèche']]);
  });

  test('a dialog left as it opened gives way to the one asked for', async () => {
    const { page } = env;
    const cases = [
      [(p) => p.keyboard.press('Control+n'), (p) => p.keyboard.press('Control+m'), 'addPatientModal'],
      [(p) => p.keyboard.press('Control+n'), (p) => p.keyboard.press('Control+/'), 'shortcutsModal'],
      [(p) => p.click('#btn-new-patient'), (p) => p.click('#btn-shortcuts'), 'shortcutsModal'],
      [(p) => p.evaluate(() => Operations.openOperationDetail('op1')), (p) => p.keyboard.press('Control+n'), 'newConsultModal'],
    ];
    await page.evaluate(() => Frame.goPage('patients'));
    for (const [open, press, id] of cases) {
      await open(page);
      await press(page);
      assert.deepEqual(await shown(page), { active: id, displayed: [id], open: true }, id);
      await page.keyboard.press('Escape');
    }
    assert.deepEqual(page.errors, []);
  });

  test('the side panel, above the dialogs, does not load its consultation over one being typed', async () => {
    const { page } = env;
    await page.evaluate(() => {
      Frame.CONSULTS.unshift({ id: 'c-side', patient: 'Yacine Brahimi', date: '2024-03-14', time: '09:00', motif: 'Contrôle', diag: '—', presc: '—', montant: 0 });
      Frame.goPage('consultations');
    });
    await page.locator('#conToday .con-row', { hasText: 'Yacine Brahimi' }).click();
    await page.keyboard.press('Control+n');
    await page.fill('#con-motif-input', 'Fièvre');
    await page.click('#sp-edit-btn');
    assert.deepEqual(await values(page, ['con-id', 'con-motif-input']), ['', 'Fièvre']);
    await page.keyboard.press('Escape');
    assert.deepEqual(page.errors, []);
  });
});
