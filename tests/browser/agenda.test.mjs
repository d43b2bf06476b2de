// The agenda in the real application page against the real native side: appointments made,
// moved by real drag and drop, edited and deleted, what is stored after each step, the drawn
// hours, and the days and weeks around a change of summer time.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { PIN } from './app-support.mjs';
import { blockTexts, choosePatient, clearToasts, closeShared, openScreen, patient, toastTexts, UUID_V4, waitToast } from './records-screen.mjs';

after(closeShared);

// Thursday 14 March 2024, 09:10 in Paris.
const THURSDAY = new Date('2024-03-14T09:10:00+01:00');
const PATIENTS = [patient('Amina Kaci'), patient('Yacine Brahimi')];

const stored = (host) => host.invoke('get_all_appointments');

function row(page, hhmm) {
  return page.locator(`#agSlots .ag-row[data-start="${Number(hhmm.slice(0, 2)) * 60 + Number(hhmm.slice(3))}"]`);
}

describe('an appointment through its life', () => {
  test('made from a row, edited, moved by dragging to quarters and days, then deleted', async () => {
    const env = await openScreen({ now: THURSDAY, patients: PATIENTS, screen: 'agenda' });
    const { page, host } = env;
    try {
      assert.equal(await page.textContent('#agDateLbl'), 'Jeudi 14 mars 2024');
      await row(page, '10:00').click();
      assert.equal(await page.inputValue('#rdv-date'), '2024-03-14');
      assert.equal(await page.inputValue('#rdv-time'), '10:00');
      await choosePatient(page, 'rdv', 'amina', 'Amina Kaci');
      await page.click('#rdv-save-btn');
      await waitToast(page, 'success', 'Rendez-vous créé');
      // The agenda is drawn again once the toast is painted.
      await page.waitForSelector('#agSlots .appt');
      let [a] = await stored(host);
      assert.match(a.id, UUID_V4);
      assert.deepEqual(a, { id: a.id, patient: 'Amina Kaci', type: 'consultation', start: 600, dur: 20, date: '2024-03-14' });
      assert.deepEqual(await blockTexts(page), ['Amina Kaci | Consultation · 10:00']);
      // A 20-minute block keeps a readable height in the day view.
      assert.equal(await page.$eval('#agSlots .appt', (e) => e.getBoundingClientRect().height), 42);

      // Opened from the week while the agenda shows another day: its own date stays.
      await page.click('#btnSemaine');
      await page.click('#agPrev');
      assert.equal(await page.textContent('#agDateLbl'), 'Mercredi 13 mars 2024');
      const weekBlock = page.locator('.wk-col[data-date="2024-03-14"] .appt');
      assert.ok(Math.abs((await weekBlock.boundingBox()).height - 80 / 3) < 0.1);
      await weekBlock.click();
      assert.equal(await page.textContent('#rdvModalTitle'), 'Modifier le rendez-vous');
      assert.equal(await page.inputValue('#rdv-date'), '2024-03-14');
      await page.selectOption('#rdv-type', 'urgence');
      await page.click('#rdv-save-btn');
      await waitToast(page, 'success', 'Rendez-vous modifié');
      [a] = await stored(host);
      assert.deepEqual([a.type, a.date, a.start], ['urgence', '2024-03-14', 600]);

      // Dropped at four heights of four rows: the quarter under the pointer.
      await page.click('#btnJour');
      await page.click('#agNext');
      for (const [target, y, expected] of [['11:00', 5, 660], ['12:00', 25, 735], ['13:00', 50, 810], ['14:00', 77, 885]]) {
        await clearToasts(page);
        await page.locator('#agSlots .appt').dragTo(row(page, target), { targetPosition: { x: 300, y } });
        const hhmm = String(Math.floor(expected / 60)).padStart(2, '0') + ':' + String(expected % 60).padStart(2, '0');
        await waitToast(page, 'info', 'Rendez-vous déplacé à ' + hhmm);
        [a] = await stored(host);
        assert.deepEqual([a.start, a.date], [expected, '2024-03-14'], `drop at ${target} +${y}px`);
      }

      // In the week, onto Saturday's column at 09:15.
      await page.click('#btnSemaine');
      await page.locator('.wk-col[data-date="2024-03-14"] .appt').dragTo(page.locator('.wk-col[data-date="2024-03-16"]'), {
        targetPosition: { x: 40, y: 80 + 25 },
      });
      await waitToast(page, 'info', 'Rendez-vous déplacé à 09:15');
      [a] = await stored(host);
      assert.deepEqual([a.start, a.date], [555, '2024-03-16']);
      assert.equal(await page.locator('.wk-col[data-date="2024-03-16"] .appt').count(), 1);
      assert.equal(await page.locator('.wk-col[data-date="2024-03-14"] .appt').count(), 0);

      // A refused deletion puts the appointment back.
      await host.invoke('lock_session');
      await clearToasts(page);
      page.confirmAnswers.push(true);
      await page.locator('.wk-col[data-date="2024-03-16"] .appt').click();
      await page.click('#rdv-delete-btn');
      await page.waitForFunction(() => document.querySelector('#toast-container .toast.error'));
      assert.match((await toastTexts(page))[0], /^Erreur de sauvegarde : /);
      assert.equal(await page.locator('.wk-col[data-date="2024-03-16"] .appt').count(), 1);
      await host.invoke('verify_password', { password: PIN });

      page.confirmAnswers.push(true);
      await page.locator('.wk-col[data-date="2024-03-16"] .appt').click();
      await page.click('#rdv-delete-btn');
      await waitToast(page, 'info', 'Rendez-vous supprimé');
      assert.deepEqual(await stored(host), []);
      assert.equal(await page.locator('.wk-col .appt').count(), 0);
      assert.deepEqual(page.dialogs.map((d) => d.message), [
        'Voulez-vous vraiment supprimer ce rendez-vous ?',
        'Voulez-vous vraiment supprimer ce rendez-vous ?',
      ]);
      assert.deepEqual(page.errors, []);
    } finally {
      await env.close();
    }
  });

  test('the dialog refuses what cannot be booked and keeps itself open', async () => {
    const env = await openScreen({
      now: THURSDAY,
      patients: PATIENTS,
      appts: [{ id: 'r1', patient: 'Amina Kaci', type: 'consultation', start: 600, dur: 20, date: '2024-03-14' }],
      screen: 'agenda',
    });
    const { page, host } = env;
    try {
      const cases = [
        ['', '10:00', 'Veuillez remplir tous les champs.'],
        ['Amina Kaci', '', 'Veuillez remplir tous les champs.'],
        ['Amina Kaci', '07:59', "L'heure doit être entre 08:00 et 17:00."],
        ['Amina Kaci', '17:00', "L'heure doit être entre 08:00 et 17:00."],
        ['Amina Kaci', '10:00', 'Ce patient a déjà un rendez-vous à cette heure.'],
      ];
      for (const [name, time, message] of cases) {
        await clearToasts(page);
        await page.click('#agNewRdv');
        await page.fill('#rdv-patient-search', name);
        await page.fill('#rdv-time', time);
        await page.click('#rdv-save-btn');
        await waitToast(page, 'error', message);
        assert.equal(await page.isVisible('#newRdvModal'), true, `${name} ${time}`);
        await page.click('#rdv-cancel-btn');
      }
      // Another patient in the same slot is fine, and a typed name needs no record.
      await page.click('#agNewRdv');
      await page.fill('#rdv-patient-search', 'Sofiane Mebarki');
      await page.fill('#rdv-time', '16:59');
      await page.click('#rdv-save-btn');
      await waitToast(page, 'success', 'Rendez-vous créé');
      assert.deepEqual((await stored(host)).map((a) => [a.patient, a.start]).sort(), [['Amina Kaci', 600], ['Sofiane Mebarki', 1019]]);
      assert.equal((await host.invoke('get_all_patients')).length, 2);

      // Edited after it was deleted elsewhere: said, and nothing stored.
      await page.locator('#agSlots .appt', { hasText: 'Amina Kaci' }).click();
      await page.evaluate(() => Frame.APPTS.splice(Frame.APPTS.findIndex((a) => a.id === 'r1'), 1));
      await host.invoke('delete_appointment', { id: 'r1' });
      await clearToasts(page);
      await page.click('#rdv-save-btn');
      await waitToast(page, 'error', "Ce rendez-vous n'existe plus : modification non enregistrée.");
      assert.deepEqual((await stored(host)).map((a) => a.patient), ['Sofiane Mebarki']);
      assert.deepEqual(page.errors, []);
    } finally {
      await env.close();
    }
  });
});

describe('days and weeks', () => {
  test('around the change to and from summer time, and on a Sunday', async () => {
    // Sunday 31 March 2024: clocks go forward in Paris at 02:00.
    const env = await openScreen({
      now: new Date('2024-03-31T10:00:00+02:00'),
      appts: [
        { id: 'mon', patient: 'Lundi Patient', type: 'controle', start: 540, dur: 20, date: '2024-03-25' },
        { id: 'sun', patient: 'Dimanche Patient', type: 'consultation', start: 540, dur: 20, date: '2024-03-31' },
      ],
      screen: 'agenda',
    });
    const { page } = env;
    try {
      const label = () => page.textContent('#agDateLbl');
      const header = () => page.$$eval('#wkHeader .wk-day', (els) => els.map((e) => e.textContent));
      assert.equal(await label(), 'Dimanche 31 mars 2024');
      await page.click('#btnSemaine');
      // A Sunday belongs to the week that began the Monday before.
      assert.deepEqual(await header(), ['Lun 25 mar.', 'Mar 26 mar.', 'Mer 27 mar.', 'Jeu 28 mar.', 'Ven 29 mar.', 'Sam 30 mar.', 'Dim 31 mar.']);
      assert.deepEqual(await page.$$eval('#wkHeader .wk-day.today', (els) => els.map((e) => e.textContent)), ['Dim 31 mar.']);
      assert.deepEqual(await blockTexts(page, '.wk-col[data-date="2024-03-25"]'), ['Lundi Patient']);
      assert.deepEqual(await blockTexts(page, '.wk-col[data-date="2024-03-31"]'), ['Dimanche Patient']);
      await page.click('#agNext');
      assert.equal(await label(), 'Lundi 1 avril 2024');
      assert.equal((await header())[0], 'Lun 1 avr.');
      for (const expected of ['Dimanche 31 mars 2024', 'Samedi 30 mars 2024']) {
        await page.click('#agPrev');
        assert.equal(await label(), expected);
      }
      // And back across the change to winter time, 27 October 2024.
      await page.evaluate(() => {
        Agenda.goToDate(new Date(2024, 9, 26));
      });
      for (const expected of ['Dimanche 27 octobre 2024', 'Lundi 28 octobre 2024']) {
        await page.click('#agNext');
        assert.equal(await label(), expected);
      }
      assert.deepEqual((await header()).slice(0, 2), ['Lun 28 oct.', 'Mar 29 oct.']);
      await page.click('#agToday');
      assert.equal(await label(), 'Dimanche 31 mars 2024');
    } finally {
      await env.close();
    }
  });

  test('the drawn hours follow the practice and ignore hours that are not hours', async () => {
    const env = await openScreen({
      now: THURSDAY,
      appts: [{ id: 'late', patient: 'Tard', type: 'consultation', start: 16 * 60 + 30, dur: 20, date: '2024-03-14' }],
      screen: 'agenda',
    });
    const { page, host } = env;
    try {
      const hours = (ouverture, fermeture) =>
        page.evaluate(([o, f]) => {
          Frame.setCabinetCache({ ouverture: o, fermeture: f });
          Agenda.syncAgendaHours();
          Agenda.renderAgenda();
          return [...document.querySelectorAll('#agTimeLbls .ag-time-lbl')].map((e) => e.textContent);
        }, [ouverture, fermeture]);
      const rows = () => page.locator('#agSlots .ag-row').count();
      assert.deepEqual(await hours('09:00', '09:00'), ['09:00', '10:00']);
      const cases = [
        ['8:30', '17:00', ['08:30', '09:30', '10:30', '11:30', '12:30', '13:30', '14:30', '15:30', '16:30'], 9],
        ['24:00', '7h', ['08:30', '09:30', '10:30', '11:30', '12:30', '13:30', '14:30', '15:30', '16:30'], 9],
        ['<b>', '12:60', ['08:30', '09:30', '10:30', '11:30', '12:30', '13:30', '14:30', '15:30', '16:30'], 9],
      ];
      for (const [o, f, labels, n] of cases) {
        assert.deepEqual(await hours(o, f), labels, `${o}–${f}`);
        assert.equal(await rows(), n);
      }
      // With 08:30–17:00, a drop in the last row at or after 17:00 is refused.
      await page.locator('#agSlots .appt').dragTo(page.locator('#agSlots .ag-row').last(), { targetPosition: { x: 300, y: 45 } });
      await waitToast(page, 'error', "L'heure doit être entre 08:30 et 17:00.");
      assert.equal((await stored(host))[0].start, 990);
      await page.click('#agNewRdv');
      await page.fill('#rdv-patient-search', 'Tard');
      await page.fill('#rdv-time', '17:00');
      await page.click('#rdv-save-btn');
      await waitToast(page, 'error', "L'heure doit être entre 08:30 et 17:00.");
    } finally {
      await env.close();
    }
  });
});

describe('appointments at the same time', () => {
  // Two patients at 10:00 and a third at 10:10 overlap one another; 14:00 stands alone.
  const APPTS_AT_TEN = [
    { id: 'o1', patient: 'Amina Kaci', type: 'consultation', start: 600, dur: 20, date: '2024-03-14' },
    { id: 'o2', patient: 'Yacine Brahimi', type: 'controle', start: 600, dur: 20, date: '2024-03-14' },
    { id: 'o3', patient: 'Sofiane Mebarki', type: 'urgence', start: 610, dur: 20, date: '2024-03-14' },
    { id: 'o4', patient: 'Lina Haddad', type: 'consultation', start: 840, dur: 20, date: '2024-03-14' },
  ];

  // Each block of the scope as [its id, the id of the block found at its centre, its box],
  // once the moved block's short highlight (drawn slightly smaller) is over.
  const blocks = async (page, scope) => {
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    return page.$$eval(`${scope} .appt`, (els) =>
      els.map((e) => {
        const r = e.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { id: e.dataset.id, hit: hit?.closest('.appt')?.dataset.id ?? null, left: r.left, right: r.right, width: r.width };
      }),
    );
  };

  function assertSideBySide(list, together, alone, where) {
    for (const b of list) assert.equal(b.hit, b.id, `${where}: ${b.id} can be reached`);
    const byId = Object.fromEntries(list.map((b) => [b.id, b]));
    const row = together.map((id) => byId[id]).sort((x, y) => x.left - y.left);
    for (let i = 1; i < row.length; i++) assert.ok(row[i - 1].right <= row[i].left, `${where}: ${row[i - 1].id} beside ${row[i].id}`);
    for (const id of alone) assert.ok(byId[id].width > row.length * byId[together[0]].width, `${where}: ${id} keeps the width`);
  }

  test('stand side by side in the day and the week, each opened and dragged on its own', async () => {
    const env = await openScreen({ now: THURSDAY, patients: PATIENTS, appts: APPTS_AT_TEN, screen: 'agenda' });
    const { page, host } = env;
    const names = Object.fromEntries(APPTS_AT_TEN.map((a) => [a.id, a.patient]));
    const opens = async (scope) => {
      for (const id of ['o1', 'o2', 'o3']) {
        await page.locator(`${scope} .appt[data-id="${id}"]`).click();
        assert.equal(await page.textContent('#rdvModalTitle'), 'Modifier le rendez-vous');
        assert.equal(await page.inputValue('#rdv-patient-search'), names[id]);
        await page.click('#rdv-cancel-btn');
      }
    };
    try {
      assertSideBySide(await blocks(page, '#agSlots'), ['o1', 'o2', 'o3'], ['o4'], 'day');
      await opens('#agSlots');
      await page.locator('#agSlots .appt[data-id="o2"]').dragTo(row(page, '11:00'), { targetPosition: { x: 300, y: 5 } });
      await waitToast(page, 'info', 'Rendez-vous déplacé à 11:00');
      const starts = async () => Object.fromEntries((await stored(host)).map((a) => [a.id, [a.date, a.start]]));
      assert.deepEqual(await starts(), {
        o1: ['2024-03-14', 600], o2: ['2024-03-14', 660], o3: ['2024-03-14', 610], o4: ['2024-03-14', 840],
      });
      // What is left at 10:00 shares the width between two.
      assertSideBySide(await blocks(page, '#agSlots'), ['o1', 'o3'], ['o2', 'o4'], 'day after the move');

      await page.click('#btnSemaine');
      const thursday = '.wk-col[data-date="2024-03-14"]';
      await clearToasts(page);
      // Dropped onto the two blocks at 10:00: it joins them.
      await page.locator(`${thursday} .appt[data-id="o2"]`).dragTo(page.locator(`${thursday} .appt[data-id="o1"]`));
      await waitToast(page, 'info', 'Rendez-vous déplacé à 10:00');
      assertSideBySide(await blocks(page, thursday), ['o1', 'o2', 'o3'], ['o4'], 'week');
      await opens(thursday);
      await clearToasts(page);
      await page.locator(`${thursday} .appt[data-id="o3"]`).dragTo(page.locator('.wk-col[data-date="2024-03-15"]'), {
        targetPosition: { x: 40, y: 2 * 80 + 5 },
      });
      await waitToast(page, 'info', 'Rendez-vous déplacé à 10:00');
      assert.deepEqual(await starts(), {
        o1: ['2024-03-14', 600], o2: ['2024-03-14', 600], o3: ['2024-03-15', 600], o4: ['2024-03-14', 840],
      });
      assertSideBySide(await blocks(page, thursday), ['o1', 'o2'], ['o4'], 'week after the move');
      assert.deepEqual(page.errors, []);
    } finally {
      await env.close();
    }
  });
});
