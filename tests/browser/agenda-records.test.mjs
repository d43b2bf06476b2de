// The agenda in the real application page against the real native side: the patient choice of
// its dialogs, operations and their consultations made, completed, moved and deleted (what is
// stored after each step), and rows from an imported file.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { blockTexts, choosePatient, clearToasts, closeShared, fmtDZ, openScreen, patient, waitToast } from './records-screen.mjs';

after(closeShared);

// Thursday 14 March 2024, 09:10 in Paris.
const THURSDAY = new Date('2024-03-14T09:10:00+01:00');
const PATIENTS = [patient('Amina Kaci'), patient('Yacine Brahimi')];

const stored = (host) => host.invoke('get_all_appointments');
const storedConsults = (host) => host.invoke('get_all_consultations');

describe('the agenda after a save', () => {
  test('an appointment made on the agenda shows there once drawn; one made over another screen, once the agenda is opened', async () => {
    const env = await openScreen({ now: THURSDAY, patients: PATIENTS, screen: 'agenda' });
    const { page } = env;
    try {
      await page.click('#agNewRdv');
      await choosePatient(page, 'rdv', 'Amina', 'Amina Kaci');
      await page.fill('#rdv-time', '11:00');
      await page.click('#rdv-save-btn');
      await waitToast(page, 'success', 'Rendez-vous créé');
      await page.waitForFunction(() => [...document.querySelectorAll('#agSlots .appt')].some((e) => e.innerText.includes('Amina Kaci')));
      await clearToasts(page);
      // From the patients screen, as a patient's record offers it.
      await page.evaluate(() => {
        Frame.goPage('patients');
        Appointments.openRdvModal();
      });
      await choosePatient(page, 'rdv', 'yacine', 'Yacine Brahimi');
      await page.fill('#rdv-time', '11:30');
      await page.click('#rdv-save-btn');
      await waitToast(page, 'success', 'Rendez-vous créé');
      await page.evaluate(() => Frame.goPage('agenda'));
      const blocks = await blockTexts(page);
      assert.equal(blocks.length, 2, blocks.join(' / '));
      assert.ok(blocks.some((b) => b.includes('Amina Kaci')) && blocks.some((b) => b.includes('Yacine Brahimi')), blocks.join(' / '));
      assert.deepEqual(page.errors, []);
    } finally {
      await env.close();
    }
  });
});

describe('choosing the patient', () => {
  test('typing over a chosen patient stores the name the field shows', async () => {
    const env = await openScreen({ now: THURSDAY, patients: PATIENTS, screen: 'agenda' });
    const { page, host } = env;
    try {
      await page.click('#agNewRdv');
      await choosePatient(page, 'rdv', 'Amina', 'Amina Kaci');
      await page.fill('#rdv-patient-search', 'Lina Haddad');
      // No match: the list offers to create the patient or to go on without a record.
      assert.deepEqual(await page.$$eval('#rdv-patient-dd .ag-dd-item', (els) => els.map((e) => e.textContent)), [
        '+ Créer "Lina Haddad"',
        'Continuer en anonyme',
      ]);
      await page.fill('#rdv-time', '11:00');
      await page.click('#rdv-save-btn');
      await waitToast(page, 'success', 'Rendez-vous créé');

      await page.click('#agNewOp');
      await choosePatient(page, 'op', 'yacine', 'Yacine Brahimi');
      await page.fill('#op-patient-search', 'Karim Ziani');
      await page.click('#op-save-btn');
      await waitToast(page, 'success', 'Opération planifiée');

      const appts = await stored(host);
      assert.deepEqual(appts.map((a) => a.patient).sort(), ['Karim Ziani', 'Lina Haddad']);
      const [c] = await storedConsults(host);
      assert.equal(c.patient, 'Karim Ziani');
    } finally {
      await env.close();
    }
  });

  test('a quick creation pressed twice makes one patient; going on anonymously makes none', async () => {
    const env = await openScreen({ now: THURSDAY, patients: PATIENTS, screen: 'agenda' });
    const { page, host } = env;
    try {
      await page.click('#agNewRdv');
      await page.fill('#rdv-patient-search', '  Nadia   Touati ');
      const create = page.locator('#rdv-patient-dd .ag-dd-new');
      await create.evaluate((el) => {
        for (let i = 0; i < 2; i++) el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
      });
      await waitToast(page, 'success', 'Patient créé.');
      const made = (await host.invoke('get_all_patients')).filter((p) => p.name === 'Nadia   Touati');
      assert.equal(made.length, 1);
      assert.equal(made[0].initials, 'NT');
      assert.equal(made[0].color, '#D97706');
      assert.equal(await page.inputValue('#rdv-patient'), made[0].name);
      await page.click('#rdv-cancel-btn');

      await page.click('#agNewRdv');
      await page.fill('#rdv-patient-search', 'Inconnu du quartier');
      page.confirmAnswers.push(true);
      await page.locator('#rdv-patient-dd .ag-dd-anon').dispatchEvent('mousedown');
      assert.equal(page.dialogs.at(-1).message, 'Créer ce RDV sans fiche patient ? Il ne sera pas lié à un dossier.');
      await page.fill('#rdv-time', '09:00');
      await page.click('#rdv-save-btn');
      await waitToast(page, 'success', 'Rendez-vous créé');
      assert.deepEqual((await stored(host)).map((a) => a.patient), ['Inconnu du quartier']);
      assert.equal((await host.invoke('get_all_patients')).length, 3);
    } finally {
      await env.close();
    }
  });
});

describe('the patient lists of the dialogs', () => {
  const MANY = [patient('Hélène Dubois'), patient('helene Martin'), patient('Éric Zerrouk')];
  for (let i = 0; i < 300; i++) MANY.push(patient('Patient ' + String(i).padStart(3, '0')));
  const shown = (page, prefix) => page.$$eval(`#${prefix}-patient-dd .ag-dd-item`, (els) => els.map((e) => e.textContent));

  test('every patient is reached by scrolling, in the working copy\'s order, and a search ignores accents and case', async () => {
    const env = await openScreen({ now: THURSDAY, patients: MANY, screen: 'agenda' });
    const { page } = env;
    try {
      const all = await page.evaluate(() => Frame.PATIENTS.map((p) => p.name));
      // The list comes newest save first, to the second: two patients saved within one second
      // keep no fixed order between them.
      const helenes = all.filter((n) => /^h[eé]l[eè]ne /i.test(n));
      assert.equal(helenes.length, 2);
      for (const [button, prefix] of [['#agNewRdv', 'rdv'], ['#agNewOp', 'op']]) {
        await page.click(button);
        const first = await shown(page, prefix);
        assert.ok(first.length > 0 && first.length < all.length);
        assert.deepEqual(first, all.slice(0, first.length));
        await page.hover(`#${prefix}-patient-dd`);
        for (let i = 0; i < 20 && (await shown(page, prefix)).length < all.length; i++) await page.mouse.wheel(0, 4000);
        assert.deepEqual(await shown(page, prefix), all);

        for (const typed of ['helene', 'HÉLÈNE', ' hélè ']) {
          await page.fill(`#${prefix}-patient-search`, typed);
          assert.deepEqual(await shown(page, prefix), helenes, typed);
        }
        await page.fill(`#${prefix}-patient-search`, 'eric z');
        assert.deepEqual(await shown(page, prefix), ['Éric Zerrouk']);
        await page.keyboard.press('Escape');
      }

      // A patient renamed in the working copy is found under the new name only.
      await page.evaluate(() => {
        Frame.PATIENTS.find((p) => p.name === 'Hélène Dubois').name = 'Hélène Ziani';
      });
      await page.click('#agNewRdv');
      await page.fill('#rdv-patient-search', 'ziani');
      assert.deepEqual(await shown(page, 'rdv'), ['Hélène Ziani']);
      await page.fill('#rdv-patient-search', 'dubois');
      assert.deepEqual(await shown(page, 'rdv'), ['+ Créer "dubois"', 'Continuer en anonyme']);
      assert.deepEqual(page.errors, []);
    } finally {
      await env.close();
    }
  });
});

describe('an operation and its consultation', () => {
  test('planned, completed with an amount, moved and deleted: what op:<id> holds after each', async () => {
    const env = await openScreen({ now: THURSDAY, patients: PATIENTS, settings: { halvexis_profil: { nom: 'Benali' } }, screen: 'agenda' });
    const { page, host } = env;
    try {
      await page.click('#agNewOp');
      assert.equal(await page.inputValue('#op-date'), '2024-03-14');
      await choosePatient(page, 'op', 'amina', 'Amina Kaci');
      await page.fill('#op-titre', ' Cataracte ');
      await page.fill('#op-note', 'Salle 2');
      // Pressed twice while the consultation's save is on its way: one operation.
      await page.$eval('#op-save-btn', (b) => {
        b.click();
        b.click();
      });
      await waitToast(page, 'success', 'Opération planifiée');
      let appts = await stored(host);
      assert.equal(appts.length, 1);
      const op = appts[0];
      assert.deepEqual(op, {
        id: op.id, patient: 'Amina Kaci', titre: 'Cataracte', type: 'operation', start: 480, dur: 60,
        date: '2024-03-14', note: 'Salle 2', status: 'pending', montant: 0,
      });
      let [c] = await storedConsults(host);
      assert.deepEqual(c, {
        id: 'op:' + op.id, patient: 'Amina Kaci', date: '2024-03-14', time: '08:00', motif: 'Amina Kaci', obs: 'Salle 2',
        diag: '—', presc: '—', inst: '', montant: 0, doctor: 'Dr. Benali', today: true, entryType: 'operation', opId: op.id,
      });
      assert.deepEqual(await page.$$eval('#agSlots .appt', (els) => els.map((e) => e.className)), ['appt operation']);

      // Completed with an amount; a negative cost is stored as 0.
      await page.click('#agSlots .appt.operation');
      assert.equal(await page.textContent('#opd-meta'), 'Amina Kaci · 14/03/2024 · 08:00');
      assert.equal(await page.textContent('#opd-status-text'), 'En attente');
      await page.click('#opd-status-btn');
      assert.equal(await page.textContent('#opd-status-text'), 'Terminée ✓');
      await page.fill('#opd-montant', '15000');
      await page.fill('#opd-couts', '-5');
      await page.fill('#opd-note', 'Salle 3, Dr Ait');
      await page.click('#opd-save-btn');
      await waitToast(page, 'success', 'Opération terminée · ' + fmtDZ(15000) + ' DA encaissés');
      [appts] = [await stored(host)];
      assert.deepEqual([appts[0].status, appts[0].montant, appts[0].couts, appts[0].note], ['completed', 15000, 0, 'Salle 3, Dr Ait']);
      [c] = await storedConsults(host);
      assert.deepEqual([c.montant, c.obs], [15000, 'Salle 3, Dr Ait']);
      assert.deepEqual(await blockTexts(page), ['Amina Kaci ✓ | Terminée · 08:00 · ' + fmtDZ(15000) + ' DA']);

      // Dragged to Friday 11:00 in the week: the consultation follows.
      await page.click('#btnSemaine');
      await page.locator('.wk-col[data-date="2024-03-14"] .appt').dragTo(page.locator('.wk-col[data-date="2024-03-15"]'), {
        targetPosition: { x: 40, y: 3 * 80 + 5 },
      });
      await waitToast(page, 'info', 'Rendez-vous déplacé à 11:00');
      [c] = await storedConsults(host);
      assert.deepEqual([c.date, c.time, c.today], ['2024-03-15', '11:00', false]);
      assert.deepEqual([(await stored(host))[0].date, (await stored(host))[0].start], ['2024-03-15', 660]);

      // Deleted from the calendar: its consultation stays.
      page.confirmAnswers.push(true);
      await page.click('.wk-col[data-date="2024-03-15"] .appt');
      await page.click('#opd-delete-btn');
      await waitToast(page, 'success', 'Opération supprimée');
      assert.deepEqual(await stored(host), []);
      assert.deepEqual((await storedConsults(host)).map((x) => x.id), ['op:' + op.id]);
      assert.deepEqual(page.errors, []);
    } finally {
      await env.close();
    }
  });

  test('what is typed while its consultation is being saved goes into the operation and the consultation', async () => {
    const env = await openScreen({ now: THURSDAY, patients: PATIENTS, screen: 'agenda' });
    const { page, host } = env;
    try {
      let release;
      const gate = new Promise((r) => (release = r));
      let held = false;
      await page.route('**/_shell/invoke', async (route) => {
        const m = JSON.parse(route.request().postData() || 'null');
        if (m && m.cmd === 'save_consultation' && !held) {
          held = true;
          await gate;
        }
        await route.fallback();
      });
      await page.click('#agNewOp');
      await choosePatient(page, 'op', 'amina', 'Amina Kaci');
      await page.fill('#op-titre', 'Cataracte');
      await page.click('#op-save-btn');
      await page.waitForFunction(() => Frame.creating('appt'));
      await page.fill('#op-titre', 'Cataracte œil droit');
      await page.fill('#op-note', 'Salle 2, anesthésie locale');
      release();
      await waitToast(page, 'success', 'Opération planifiée');
      await page.unrouteAll({ behavior: 'wait' });
      const [op] = await stored(host);
      assert.deepEqual([op.titre, op.note], ['Cataracte œil droit', 'Salle 2, anesthésie locale']);
      const [c] = await storedConsults(host);
      assert.deepEqual([c.id, c.motif, c.obs], ['op:' + op.id, 'Amina Kaci', 'Salle 2, anesthésie locale']);
    } finally {
      await env.close();
    }
  });

  test("what the consultation form wrote stays when the operation's details are saved", async () => {
    const op = { id: 'op1', patient: 'Yacine Brahimi', titre: 'Hernie', type: 'operation', start: 600, dur: 60,
      date: '2024-03-14', note: 'Salle 1', status: 'pending', montant: 0 };
    const consult = { id: 'op:op1', patient: 'Yacine Brahimi', date: '2024-03-14', time: '10:00', motif: 'Hernie inguinale',
      obs: 'Examen clinique écrit', diag: 'Hernie', presc: 'Paracétamol 1 g', inst: 'Repos', montant: 0,
      doctor: 'Dr. Benali', today: true, entryType: 'operation', opId: 'op1' };
    // A consultation put on hold while linked to the operation carries the same link.
    const held = { id: 'held1', patient: 'Yacine Brahimi', date: '2024-03-10', time: '—', motif: 'Avant opération', obs: 'En pause',
      diag: '—', presc: '—', inst: '', montant: 0, hold: true, opId: 'op1' };
    const env = await openScreen({ now: THURSDAY, appts: [op], consults: [held, consult], screen: 'agenda' });
    const { page, host } = env;
    try {
      await page.click('#agSlots .appt.operation');
      await page.fill('#opd-note', 'Salle 4');
      for (const [field, value] of [['#opd-montant', '1e12'], ['#opd-couts', '2500']]) await page.fill(field, value);
      await page.click('#opd-save-btn');
      await waitToast(page, 'info', 'Opération mise à jour');
      const consults = await storedConsults(host);
      assert.deepEqual(consults.find((x) => x.id === 'held1'), held);
      const c = consults.find((x) => x.id === 'op:op1');
      assert.deepEqual(
        [c.obs, c.presc, c.diag, c.inst, c.motif, c.montant],
        ['Examen clinique écrit', 'Paracétamol 1 g', 'Hernie', 'Repos', 'Hernie inguinale', 0],
      );
      const [a] = await stored(host);
      assert.deepEqual([a.note, a.montant, a.couts], ['Salle 4', 0, 2500]);
    } finally {
      await env.close();
    }
  });
});

describe('rows from an imported file', () => {
  test('hostile names, types and ids are shown as text, and blocks outside the hours stay reachable', async () => {
    const appts = [
      { id: "x'); window.__pwned = 1; ('", patient: '<img src=x onerror="window.__pwned=1">', type: 'urgence" onclick="window.__pwned=1',
        start: 600, dur: 20, date: '2024-03-14' },
      { id: 'early', patient: 'Avant <b>8h</b>', type: 'controle', start: 300, dur: 20, date: '2024-03-14' },
      { id: 'late', patient: 'Après 17h', type: 'operation', titre: '<script>window.__pwned=1</script>', start: 1300, dur: 60,
        date: '2024-03-14', status: 'pending', montant: 'beaucoup' },
      { id: 42, patient: { nom: 'objet' }, type: null, start: '720', dur: null, date: '2024-03-14' },
    ];
    const env = await openScreen({ now: THURSDAY, appts, screen: 'agenda' });
    const { page } = env;
    try {
      const blocks = await page.$$eval('#agSlots .appt', (els) =>
        els.map((e) => ({ cls: e.className, name: e.querySelector('.appt-name').textContent, line: e.querySelector('.appt-line').textContent,
          top: parseFloat(e.style.top), bottom: parseFloat(e.style.top) + parseFloat(e.style.height) })));
      const byName = Object.fromEntries(blocks.map((b) => [b.name, b]));
      assert.equal(byName['<img src=x onerror="window.__pwned=1">'].cls, 'appt consultation');
      assert.equal(byName['Avant <b>8h</b>'].top, 0);
      assert.equal(byName['Après 17h'].bottom, 9 * 80);
      assert.equal(byName['Après 17h'].line, '<script>window.__pwned=1</script> · 21:40');
      assert.equal(await page.locator('#agSlots img, #agSlots b, #agSlots script').count(), 0);

      await page.locator('#agSlots .appt', { hasText: 'Après 17h' }).click();
      assert.equal(await page.textContent('#opd-titre'), '<script>window.__pwned=1</script>');
      await page.keyboard.press('Escape');
      await page.locator('#agSlots .appt', { hasText: 'Avant' }).click();
      assert.equal(await page.inputValue('#rdv-patient-search'), 'Avant <b>8h</b>');
      await page.keyboard.press('Escape');
      await page.locator('#agSlots .appt', { hasText: '<img' }).click();
      assert.equal(await page.inputValue('#rdv-id'), "x'); window.__pwned = 1; ('");
      await page.keyboard.press('Escape');
      await page.click('#btnSemaine');
      assert.equal(await page.locator('.wk-col[data-date="2024-03-14"] .appt').count(), 4);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(page.errors, []);
    } finally {
      await env.close();
    }
  });
});
