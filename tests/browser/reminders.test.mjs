// Reminders of the application page on the page clock: the appointment toasts five minutes ahead
// and when due (each once, again after a move, none with the stored switch off), and the backup
// banner after 30 days without an export, with its snooze.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { appEnv, openApp } from './app-support.mjs';
import { openPage } from './lib/browser.mjs';

const SEC = 1000;
const MIN = 60 * SEC;
const DAY = 24 * 60 * MIN;
const TODAY = '2026-04-14';
const at = (hhmmss) => new Date(`${TODAY}T${hhmmss}`);

const appt = (id, start, patient, type = 'consultation') => ({ id, date: TODAY, start, duration: 30, type, patient, note: '' });

// Every appointment toast the page shows, with the page-clock times it came and went, and every
// sound played at the reminder's loudness.
function recordReminders() {
  window.__rdvLog = [];
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n.classList && n.classList.contains('rdv-toast')) {
            window.__rdvLog.push({ node: n, text: n.querySelector('.rdv-msg').textContent, shown: Date.now(), gone: null });
          }
        }
        for (const n of r.removedNodes) {
          const entry = window.__rdvLog.find((e) => e.node === n);
          if (entry) entry.gone = Date.now();
        }
      }
    }).observe(document.getElementById('toast-container'), { childList: true });
  });
}

const shown = (page) => page.evaluate(() => window.__rdvLog.map((e) => e.text));

// The page's start-up is over once the appointment check runs every minute.
async function startedApp(env, page) {
  await openApp(env, { page });
  await page.waitForFunction(() => Reminders._rdvReminderInterval !== null);
  await page.evaluate(() => {
    window.__loudSounds = 0;
    const play = Session.Haptics.play.bind(Session.Haptics);
    Session.Haptics.play = (freq, type, duration, vol) => {
      if (vol === 0.25) window.__loudSounds += 1;
      return play(freq, type, duration, vol);
    };
  });
}

describe('appointment reminders', () => {
  let env;
  before(async () => {
    env = await appEnv();
    // The clock runs on for long idle stretches here: no auto-lock in the middle of them.
    await env.host.invoke('save_setting', { keyName: 'halvexis_security', value: { autoLockEnabled: false } });
    await env.host.invoke('save_appointment', { appointment: appt('a-amina', 600, 'Amina Haddad') });
    // Another day, same time: never announced today.
    await env.host.invoke('save_appointment', { appointment: { ...appt('a-other-day', 600, 'Karim Saidi'), date: '2026-04-15' } });
  });
  after(async () => env?.close());

  test('five minutes ahead and when due, once each; an appointment seen late only when due; again after a move', async () => {
    const page = await openPage(env.browser);
    await page.clock.install({ time: at('09:50:00') });
    await page.addInitScript(recordReminders);
    await startedApp(env, page);
    await page.clock.pauseAt(at('09:54:30'));
    assert.deepEqual(await shown(page), []);

    // Checks run once a minute, off the minute: the five-minute toast comes in the two minutes
    // from 09:55, and no later check repeats it.
    await page.clock.runFor(2 * MIN);
    assert.deepEqual(await shown(page), ['RDV dans 5 min — Amina Haddad à 10:00']);
    assert.equal(await page.evaluate(() => window.__loudSounds), 1);
    await page.clock.runFor(30 * SEC);

    // Booked at 09:57 for 10:00: too late for the five-minute toast.
    await page.evaluate((a) => Frame.APPTS.push(a), appt('a-yacine', 600, 'Yacine <b>Amrani</b>', 'operation'));
    await page.clock.runFor(4 * MIN + 30 * SEC);
    assert.deepEqual(await shown(page), [
      'RDV dans 5 min — Amina Haddad à 10:00',
      "C'est l'heure — Amina Haddad à 10:00",
      "C'est l'heure — Yacine <b>Amrani</b> à 10:00",
    ]);
    assert.equal(await page.evaluate(() => window.__loudSounds), 3);
    // Each toast stood 30 seconds, side by side with the others.
    assert.deepEqual(await page.evaluate(() => window.__rdvLog.map((e) => e.gone - e.shown)), [30 * SEC, 30 * SEC, 30 * SEC]);
    assert.equal(await page.locator('#toast-container b').count(), 0);

    // Moved to 10:30 by the agenda: announced again at its new time.
    await page.evaluate(() => {
      Frame.APPTS.find((a) => a.id === 'a-amina').start = 630;
    });
    await page.clock.runFor(23 * MIN);
    assert.equal((await shown(page)).length, 3);
    for (let i = 0; i < 30 && (await page.locator('.rdv-toast').count()) === 0; i++) await page.clock.runFor(5 * SEC);
    assert.deepEqual((await shown(page)).slice(3), ['RDV dans 5 min — Amina Haddad à 10:30']);
    // The close button takes a toast away before its time.
    await page.click('.rdv-toast .rdv-close');
    assert.equal(await page.locator('.rdv-toast').count(), 0);
    await page.clock.runFor(5 * MIN);
    assert.deepEqual((await shown(page)).slice(4), ["C'est l'heure — Amina Haddad à 10:30"]);

    // Locked: no more checks.
    await page.evaluate(() => {
      Reminders.stopRdvReminder();
      Frame.APPTS.find((a) => a.id === 'a-amina').start = 660;
    });
    await page.clock.runFor(35 * MIN);
    assert.equal((await shown(page)).length, 5);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("the switch's label says when the reminders come, and they come then", async () => {
    const page = await openPage(env.browser);
    await page.clock.install({ time: at('09:40:00') });
    await page.addInitScript(recordReminders);
    await startedApp(env, page);
    const label = await page.textContent('#notif-rdv-label small');
    const ahead = /(\d+) minutes? avant/.exec(label);
    assert.ok(ahead, `the label names no lead time: ${label}`);
    assert.match(label, /à son heure/, 'the label names the reminder when the appointment is due');
    const minutes = Number(ahead[1]);
    // From half a minute before the named lead time, over the two minutes the check may take.
    await page.clock.pauseAt(new Date(at('10:00:00').getTime() - minutes * MIN - 30 * SEC));
    await page.clock.runFor(2 * MIN);
    assert.deepEqual(await shown(page), [`RDV dans ${minutes} min — Amina Haddad à 10:00`]);
    await page.close();
  });

  test('with the switch stored off, no toast and no sound, not even at load', async () => {
    await env.host.invoke('save_setting', { keyName: 'halvexis_notifications', value: { rdv: false } });
    const page = await openPage(env.browser);
    // Loaded inside the five-minute window: a check before the switch is read would announce it.
    await page.clock.install({ time: at('09:55:05') });
    await page.addInitScript(recordReminders);
    await startedApp(env, page);
    assert.equal(await page.evaluate(() => document.getElementById('notif-rdv').classList.contains('on')), false);
    await page.clock.pauseAt(at('09:57:00'));
    await page.clock.runFor(5 * MIN);
    assert.deepEqual(await shown(page), []);
    assert.equal(await page.evaluate(() => window.__loudSounds), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
    await env.host.invoke('save_setting', { keyName: 'halvexis_notifications', value: { rdv: true } });
  });
});

describe('backup banner', () => {
  const T = new Date('2026-04-14T09:00:00');
  let env;
  before(async () => {
    env = await appEnv();
  });
  after(async () => env?.close());

  // The application page at the fixed time `now`, with the given local-storage keys.
  async function openAt(now, storage = {}) {
    const page = await openPage(env.browser);
    await page.clock.setFixedTime(now);
    await page.addInitScript((entries) => {
      for (const [k, v] of entries) localStorage.setItem(k, v);
    }, Object.entries(storage));
    await startedApp(env, page);
    return page;
  }

  const banner = (page) =>
    page.evaluate(() => {
      const el = document.getElementById('backup-banner');
      return {
        shown: getComputedStyle(el).display === 'flex',
        bodyClass: document.body.classList.contains('has-backup-banner'),
        text: el.querySelector('#backup-banner-text').textContent,
      };
    });

  const NEUTRAL = 'Pensez à exporter vos données régulièrement pour garder une copie de sauvegarde.';

  test('nothing to lose, no banner; the first patient brings the neutral text', async () => {
    let page = await openAt(T);
    assert.equal((await banner(page)).shown, false);
    await page.close();

    await env.host.invoke('save_patient_data', { patient: { id: 'p1', name: 'Amina Haddad' } });
    page = await openAt(T);
    assert.deepEqual(await banner(page), { shown: true, bodyClass: true, text: NEUTRAL });
    // Under the banner, the top bar stops lower.
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.topnav')).top), '62px');
    // The body makes room for the banner: the top bar, lower, does not cover the top of the page.
    assert.equal(await page.evaluate(() => {
      const bar = document.querySelector('.topnav').getBoundingClientRect();
      return document.querySelector('.page.active').getBoundingClientRect().top >= bar.bottom;
    }), true);
    await page.close();
  });

  const since = (days) => 'Vous n\'avez pas sauvegardé depuis ' + days + '. Pensez à exporter vos données.';
  const cases = [
    ['exported exactly 30 days ago', { last_export_date: String(T - 30 * DAY) }, since('30 jours')],
    ['exported a minute short of 30 days ago', { last_export_date: String(T - 30 * DAY + MIN) }, null],
    ['exported 41 days and 23 hours ago (whole days)', { last_export_date: String(T - 42 * DAY + 60 * MIN) }, since('41 jours')],
    ['an export date that is not all digits', { last_export_date: '1.7e12' }, NEUTRAL],
    ['a snooze still running', { backup_snooze_until: String(T.getTime() + MIN) }, null],
    ['a snooze that is not all digits', { backup_snooze_until: '9e99', last_export_date: String(T - 40 * DAY) }, since('40 jours')],
  ];
  for (const [name, storage, text] of cases) {
    test(name, async () => {
      const page = await openAt(T, storage);
      const b = await banner(page);
      if (text === null) assert.equal(b.shown, false);
      else assert.deepEqual(b, { shown: true, bodyClass: true, text });
      await page.close();
    });
  }

  test("the prescription sheet's controls at the top of the window lie above the banner", async () => {
    await env.host.invoke('save_patient_data', { patient: { id: 'p1', name: 'Amina Haddad' } });
    const page = await openAt(T);
    assert.equal((await banner(page)).shown, true);
    await page.evaluate(() => OrdonnancePreview.printOrdonnance({ patient: 'Amina Haddad', lines: [{ name: 'Paracétamol', pos: '1 cp x 3/j', dur: '5 j' }] }));
    await page.waitForFunction(() => document.getElementById('ordonnanceOverlay').classList.contains('open'));
    const reached = await page.evaluate(() =>
      ['oo-name-ar-btn', 'oo-keyboard-btn', 'oo-close-btn', 'oo-print-btn'].map((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return [id, document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('button')?.id ?? null];
      }),
    );
    assert.deepEqual(reached, [['oo-name-ar-btn', 'oo-name-ar-btn'], ['oo-keyboard-btn', 'oo-keyboard-btn'], ['oo-close-btn', 'oo-close-btn'], ['oo-print-btn', 'oo-print-btn']]);
    await page.click('#oo-close-btn');
    assert.equal(await page.evaluate(() => document.getElementById('ordonnanceOverlay').classList.contains('open')), false);
    // Back on the page, the banner is there to be used.
    await page.click('#backup-banner .bb-close');
    assert.equal((await banner(page)).shown, false);
    await page.close();
  });

  test('closing stores nothing; "3 mois" keeps it away for 90 days, then the 30-day rule holds', async () => {
    let page = await openAt(T);
    await page.click('#backup-banner .bb-close');
    assert.deepEqual(await banner(page), { shown: false, bodyClass: false, text: NEUTRAL });
    assert.equal(await page.evaluate(() => localStorage.getItem('backup_snooze_until')), null);
    await page.close();

    page = await openAt(T);
    assert.equal((await banner(page)).shown, true);
    await page.selectOption('#backup-banner .bb-snooze', '90');
    assert.equal((await banner(page)).shown, false);
    assert.equal(await page.inputValue('#backup-banner .bb-snooze'), '');
    assert.equal(
      await page.evaluate(() => [...document.querySelectorAll('#toast-container .toast.info')].map((t) => t.lastElementChild.textContent).join('|')),
      'Rappel de sauvegarde désactivé pendant 3 mois.',
    );
    const until = await page.evaluate(() => localStorage.getItem('backup_snooze_until'));
    assert.equal(until, String(T.getTime() + 90 * DAY));
    await page.close();

    // Long without an export, yet snoozed.
    page = await openAt(new Date(Number(until) - MIN), { backup_snooze_until: until });
    assert.equal((await banner(page)).shown, false);
    await page.close();
    // The snooze is over: an export 10 days old keeps it away, none at all shows it.
    page = await openAt(new Date(Number(until)), { backup_snooze_until: until, last_export_date: String(Number(until) - 10 * DAY) });
    assert.equal((await banner(page)).shown, false);
    await page.close();
    page = await openAt(new Date(Number(until)), { backup_snooze_until: until });
    assert.deepEqual(await banner(page), { shown: true, bodyClass: true, text: NEUTRAL });
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
