// Held consultations and the consultation timer against the real native side: putting on hold,
// resuming, deleting, the badge, and counts that survive a wall clock set back.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { waitUntil } from './app-support.mjs';
import { clearToasts, dialogShown, openConsultApp, openNewConsult, pickSuggestion, storedPatient, waitToast } from './consult-support.mjs';
import { launch } from './lib/browser.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

const AMINA = storedPatient({ id: 'p-amina', name: 'Amina Haddad', initials: 'AH' });
const YACINE = storedPatient({ id: 'p-yacine', name: 'Yacine Amrani', initials: 'YA' });
const START = new Date('2026-05-20T08:00:00Z');

async function badge(page) {
  return page.evaluate(() => {
    const b = document.getElementById('holdCount');
    return b.style.display === 'none' ? '' : b.textContent;
  });
}

async function sidebarNames(page) {
  return page.$$eval('#con-hold-sidebar-list .hold-sb-item .hold-sb-name', (els) => els.map((e) => e.textContent));
}

async function stored(host, id) {
  return (await host.invoke('get_all_consultations')).find((c) => c.id === id);
}

describe('holding and resuming', () => {
  let env;
  before(async () => {
    env = await openConsultApp(browser, {
      now: START,
      patients: [AMINA, YACINE],
      consults: [
        // Held on an earlier day, with a count from an older timer and one that is no number.
        { id: 'c-old', patient: 'Amina Haddad', date: '2026-05-18', time: '—', motif: 'Ancien', hold: true, accumSec: 90, presc: '—', diag: '—' },
        { id: 'c-bad', patient: 'Yacine Amrani', date: '2026-05-17', time: '—', motif: 'Compte abîmé', hold: true, timerElapsedMs: 'beaucoup', timerState: 'running', presc: '—', diag: '—' },
      ],
    });
  });
  after(async () => env?.close());

  test('a hold without a patient is refused and the timer keeps counting', async () => {
    const { page } = env;
    assert.equal(await badge(page), '2');
    await page.clock.pauseAt(new Date('2026-05-20T08:10:00Z'));
    await openNewConsult(page);
    await page.clock.runFor(10_000);
    await page.keyboard.press('Control+h');
    await page.clock.runFor(2_000);
    assert.equal(await page.textContent('#con-timer'), '0:12');
    await page.clock.resume();
    await waitToast(page, 'error', 'Sélectionnez un patient avant de mettre en attente.');
    await page.keyboard.press('Escape');
  });

  test('a hold keeps the count, a second one the same day adds to it, and the badge counts records', async () => {
    const { page, host } = env;
    await clearToasts(page);
    await page.clock.pauseAt(new Date('2026-05-20T08:20:00Z'));
    await openNewConsult(page);
    await page.clock.runFor(65_000);
    await page.fill('#con-patient-search', 'Amina Haddad');
    await page.fill('#con-motif-input', 'Douleur');
    await page.fill('#con-obs', 'Premier examen');
    await page.click('#con-hold-btn');
    // The dialog stays open, empty, counting from 0:00 for the next patient.
    assert.equal(await dialogShown(page), true);
    assert.equal(await page.inputValue('#con-patient-search'), '');
    assert.equal(await page.textContent('#con-timer'), '0:00');
    assert.equal(await badge(page), '3');
    const first = await page.evaluate(() => Frame.CONSULTS.find((c) => c.hold && c.date === '2026-05-20'));
    assert.deepEqual([first.patient, first.time, first.motif, first.timerElapsedMs, first.timerState], ['Amina Haddad', '—', 'Douleur', 65_000, 'paused']);

    // Set the wall clock back an hour: the count runs on regardless.
    await page.clock.setSystemTime(new Date('2026-05-20T07:21:00Z'));
    await page.clock.runFor(30_000);
    await page.clock.setSystemTime(new Date('2026-05-20T08:22:00Z'));
    await page.fill('#con-patient-search', 'Amina Haddad');
    await page.fill('#con-motif-input', '');
    await page.fill('#con-inst', 'Revenir demain');
    await page.keyboard.press('Control+h');
    await page.clock.resume();
    await waitToast(page, 'info', 'Amina Haddad mis en attente');
    assert.equal(await badge(page), '3');
    const merged = await waitUntil(async () => {
      const c = await stored(host, first.id);
      return c && c.inst === 'Revenir demain' && c;
    });
    assert.deepEqual([merged.motif, merged.obs, merged.timerElapsedMs, merged.hold], ['Douleur', 'Premier examen', 95_000, true]);
    // Newest first; the earlier day's hold of the same patient is a record of its own.
    assert.deepEqual(await sidebarNames(page), ['Amina Haddad', 'Amina Haddad', 'Yacine Amrani']);
  });

  test('resuming from the sidebar counts on from the held count; typed content goes on hold first', async () => {
    const { page, host } = env;
    await clearToasts(page);
    await page.clock.pauseAt(new Date('2026-05-20T08:30:00Z'));
    // A new consultation is being typed when the doctor resumes another one.
    await page.fill('#con-patient-search', 'Yacine Amrani');
    await page.fill('#con-motif-input', 'Vertiges');
    await page.click('#con-hold-sidebar-list [data-hold="c-old"]');
    await page.waitForFunction(() => document.getElementById('con-id').value === 'c-old');
    assert.equal(await page.textContent('#con-timer'), '1:30');
    assert.equal(await page.inputValue('#con-motif-input'), 'Ancien');
    assert.equal(await page.evaluate(() => Frame.CONSULTS.some((c) => c.patient === 'Yacine Amrani' && c.motif === 'Vertiges' && c.hold)), true);
    await page.clock.runFor(20_000);
    assert.equal(await page.textContent('#con-timer'), '1:50');

    // Switching to a record whose stored count is no number starts it from nothing.
    await page.click('#con-hold-sidebar-list [data-hold="c-bad"]');
    await page.waitForFunction(() => document.getElementById('con-id').value === 'c-bad');
    assert.equal(await page.textContent('#con-timer'), '0:00');
    await page.clock.runFor(4_000);
    assert.equal(await page.textContent('#con-timer'), '0:04');
    await page.clock.resume();
    // The one left was saved with its count, still running for when it is bound again.
    const left = await waitUntil(async () => {
      const c = await stored(host, 'c-old');
      return c && c.timerElapsedMs === 110_000 && c;
    });
    assert.deepEqual([left.timerState, left.motif, left.hold], ['running', 'Ancien', true]);
    assert.equal(await page.evaluate(() => document.querySelector('#con-hold-sidebar-list .current').dataset.hold), 'c-bad');
  });

  test('finishing a held consultation keeps its counted time as its duration and ends the hold', async () => {
    const { page, host } = env;
    await clearToasts(page);
    await page.click('#con-hold-sidebar-list [data-hold="c-old"]');
    await page.waitForFunction(() => document.getElementById('con-id').value === 'c-old');
    await page.click('#btn-con-save');
    await waitToast(page, 'success', 'Consultation mise à jour');
    const c = await stored(host, 'c-old');
    assert.equal(c.hold, false);
    assert.match(c.duration, /^1:5\d$/);
    assert.deepEqual([c.timerElapsedMs, c.timerState], [0, 'paused']);
  });

  test('deleting the held consultation loaded in the form empties it and restarts the timer', async () => {
    const { page, host } = env;
    await clearToasts(page);
    // The edit saved by the test before opened that consultation's side panel over the page.
    await page.keyboard.press('Escape');
    await page.click('#holdBtn');
    await page.waitForFunction(() => document.getElementById('holdPanel').classList.contains('open'));
    assert.match(await page.textContent('#holdPanelCount'), /^\(\d\)$/);
    await page.click('#holdList [data-hold="c-bad"]');
    await page.waitForFunction(() => document.getElementById('con-id').value === 'c-bad');
    const before = await badge(page);
    page.confirmAnswers.push(false);
    await page.click('#con-hold-sidebar-list [data-hold-del="c-bad"]');
    assert.equal(await page.inputValue('#con-id'), 'c-bad');
    page.confirmAnswers.push(true);
    await page.click('#con-hold-sidebar-list [data-hold-del="c-bad"]');
    assert.deepEqual(page.dialogs.slice(-2).map((d) => d.message), [
      'Supprimer la consultation en attente de Yacine Amrani ? Cette action est irréversible.',
      'Supprimer la consultation en attente de Yacine Amrani ? Cette action est irréversible.',
    ]);
    await waitToast(page, 'success', 'Consultation supprimée');
    assert.deepEqual(
      [await page.inputValue('#con-id'), await page.inputValue('#con-patient-search'), await page.textContent('#con-modal-title')],
      ['', '', 'Nouvelle consultation'],
    );
    assert.equal(await badge(page), String(Number(before) - 1));
    assert.equal(await stored(host, 'c-bad'), undefined);
  });
});
