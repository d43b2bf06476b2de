// The dashboard in the real application page against the real native side: the day's counts
// and lists just after midnight in two time zones, the recap of yesterday, the greeting, and
// the task list as it is stored.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PIN, waitUntil } from './app-support.mjs';
import { launch } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

// A fresh native side holding the given records, and the application page at the given local
// time in the given time zone, showing the dashboard once its start-up has drawn it.
async function openDashboard({ timezoneId, now, appointments = [], consults = [], patients = [], profil, tasks }) {
  const host = await startHost();
  await host.invoke('create_account', { password: PIN });
  for (const appointment of appointments) await host.invoke('save_appointment', { appointment });
  for (const consult of consults) await host.invoke('save_consultation', { consult });
  for (const patient of patients) await host.invoke('save_patient_data', { patient });
  if (profil) await host.invoke('save_setting', { keyName: 'halvexis_profil', value: profil });
  if (tasks) await host.invoke('save_setting', { keyName: 'halvexis_tasks', value: tasks });
  const context = await browser.newContext({ timezoneId });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  await page.clock.setFixedTime(now);
  // Every text the greeting shows, in order, from the first drawing on.
  await page.addInitScript(() => {
    window.__greetSeen = [];
    document.addEventListener('DOMContentLoaded', () => {
      const el = document.getElementById('greeting-name');
      new MutationObserver(() => window.__greetSeen.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
    });
  });
  await page.goto(host.url + 'halvexis-app.html');
  await dashboardDrawn(page);
  return {
    host,
    page,
    close: async () => {
      await context.close();
      await host.stop();
    },
  };
}

// The start-up has drawn the dashboard from the loaded records once today's list holds a row
// or its empty text.
function dashboardDrawn(page) {
  return page.waitForFunction(
    () => document.documentElement.style.visibility === '' && document.getElementById('dash-rdv-list').childElementCount > 0,
  );
}

const appt = (id, date, start, type, patient) => ({ id, date, start, duration: 30, type, patient, note: '' });

describe('the day just after midnight', () => {
  // 00:30 on Thursday 26 March 2026 on the wall clock of each zone. In Algiers (UTC+1) the UTC
  // day is still the 25th; in New York (UTC-4 in March) it is already the 26th.
  const zones = [
    { timezoneId: 'Africa/Algiers', now: new Date('2026-03-25T23:30:00Z'), newPatients: 1 },
    { timezoneId: 'America/New_York', now: new Date('2026-03-26T04:30:00Z'), newPatients: 2 },
  ];
  for (const zone of zones) {
    test(zone.timezoneId, async () => {
      const env = await openDashboard({
        ...zone,
        appointments: [
          appt('a-late', '2026-03-26', 17 * 60, 'controle', 'Nadia Ould'),
          appt('a-op', '2026-03-26', 8 * 60, 'operation', 'Karim Saïd'),
          appt('a-odd', '2026-03-26', 9 * 60 + 15, '<img src=x onerror=alert(1)>', '<b>Zoé</b> "O\'Neil"'),
          appt('a-same', '2026-03-26', 17 * 60, 'urgence', 'Ali Ben'),
          appt('y-1', '2026-03-25', 10 * 60, 'consultation', 'Samia Haddad'),
          appt('y-2', '2026-03-25', 9 * 60, 'controle', 'Omar Aït'),
          appt('y-op', '2026-03-25', 7 * 60, 'operation', 'Lina Mera'),
          appt('y-3', '2026-03-25', 11 * 60, 'consultation', 'Inconnu Sans Dossier'),
          appt('old', '2026-03-24', 10 * 60, 'consultation', 'Avant-hier'),
        ],
        consults: [
          { id: 'c1', patient: 'Nadia Ould', date: '2026-03-26', time: '00:10' },
          { id: 'c2', patient: 'Karim Saïd', date: '2026-03-26', time: '00:20' },
          { id: 'c3', patient: 'Samia Haddad', date: '2026-03-25', time: '10:00' },
        ],
        patients: [
          { id: 'p1', name: 'Nadia Ould', createdAt: '2026-03-25' },
          { id: 'p2', name: 'Karim Saïd', createdAt: '2026-03-26' },
          { id: 'p3', name: 'Lina Mera', createdAt: '2026-03-26' },
          { id: 'p4', name: 'Omar Aït', createdAt: '2026-03-20' },
        ],
      });
      const { page } = env;
      try {
        assert.equal(await page.textContent('#dash-today-date'), 'Jeudi 26 Mars 2026');
        assert.equal(await page.textContent('#dash-stat-rdv'), '4');
        // Two stored consultations, and the consultation that today's operation gets at start-up.
        assert.equal(await page.textContent('#dash-stat-consults'), '3');
        const utcDay = zone.now.toISOString().slice(0, 10);
        const expectedNew = ['2026-03-25', '2026-03-26', '2026-03-26', '2026-03-20'].filter((d) => d === utcDay).length;
        assert.equal(expectedNew, zone.newPatients);
        assert.equal(await page.textContent('#dash-stat-patients'), String(zone.newPatients));

        // Today's list: by start, equal starts in stored order, hostile text shown as text.
        const rows = await page.$$eval('#dash-rdv-list .rdv-item', (els) => els.map((el) => ({
          id: el.dataset.appt,
          time: el.querySelector('.rdv-time').textContent,
          name: el.querySelector('.rdv-name').textContent,
          badge: el.querySelector('.badge').className,
          label: el.querySelector('.badge').textContent,
        })));
        const byId = Object.fromEntries(rows.map((r) => [r.id, r]));
        assert.deepEqual(rows.map((r) => r.time), ['08:00', '09:15', '17:00', '17:00']);
        assert.deepEqual(byId['a-op'], { id: 'a-op', time: '08:00', name: 'Karim Saïd', badge: 'badge badge-orange', label: 'Opération' });
        assert.deepEqual(byId['a-odd'], {
          id: 'a-odd', time: '09:15', name: '<b>Zoé</b> "O\'Neil"', badge: 'badge badge-gray', label: '<img src=x onerror=alert(1)>',
        });
        assert.equal(byId['a-late'].badge, 'badge badge-green');
        assert.equal(byId['a-same'].label, 'Urgence');
        assert.equal(await page.locator('#dash-rdv-list img, #dash-rdv-list b').count(), 0);
        assert.equal(await page.isVisible('#dash-rdv-add-btn'), true);

        // Yesterday is the local day before, the operation left out.
        await page.click('#btn-recap');
        await page.waitForSelector('#recapModal', { state: 'visible' });
        assert.equal(await page.textContent('#recap-modal-title'), "Récap d'hier · Mercredi 25 mars 2026");
        assert.deepEqual(
          await page.$$eval('#recap-list .rdv-item', (els) => els.map((el) => [el.querySelector('.rdv-time').textContent, el.dataset.pat])),
          [['09:00', 'Omar Aït'], ['10:00', 'Samia Haddad'], ['11:00', 'Inconnu Sans Dossier']],
        );
        assert.deepEqual(
          await page.$$eval(['#recap-stat-total', '#recap-stat-consult', '#recap-stat-controle'].join(','), (els) => els.map((e) => e.textContent)),
          ['3', '2', '1'],
        );
        assert.deepEqual(page.errors, []);
      } finally {
        await env.close();
      }
    });
  }
});

test('a recap row opens what lies behind the name', async () => {
  const env = await openDashboard({
    timezoneId: 'Africa/Algiers',
    now: new Date('2026-03-26T09:00:00Z'),
    appointments: [
      appt('y-1', '2026-03-25', 9 * 60, 'consultation', 'Samia Haddad'),
      appt('y-2', '2026-03-25', 10 * 60, 'controle', 'Omar Aït'),
      appt('y-3', '2026-03-25', 11 * 60, 'urgence', 'Inconnu Sans Dossier'),
    ],
    consults: [{ id: 'c3', patient: 'Samia Haddad', date: '2026-03-25', time: '09:00' }],
    patients: [{ id: 'p4', name: 'Omar Aït', createdAt: '2026-03-20' }],
  });
  const { page } = env;
  try {
    const openRow = async (name) => {
      await page.click('#mainNav [data-page="dashboard"]');
      await page.click('#btn-recap');
      await page.click(`#recap-list .rdv-item[data-pat="${name}"]`);
      await page.waitForFunction(() => !document.getElementById('page-dashboard').classList.contains('active'));
      return page.$eval('.page.active', (el) => el.id);
    };
    // What opens a moment after the page switch is waited for, then closed with Escape.
    assert.equal(await openRow('Samia Haddad'), 'page-consultations');
    await page.waitForSelector('#spOverlay.open');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#spOverlay.open', { state: 'detached' });
    assert.equal(await openRow('Omar Aït'), 'page-patients');
    await page.waitForSelector('#patientModal', { state: 'visible' });
    assert.equal(await page.textContent('#pm-name'), 'Omar Aït');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#patientModal', { state: 'hidden' });
    assert.equal(await openRow('Inconnu Sans Dossier'), 'page-consultations');
  } finally {
    await env.close();
  }
});

test('the greeting names the doctor once, typed only the first time in a window', async () => {
  const env = await openDashboard({
    timezoneId: 'Africa/Algiers',
    now: new Date('2026-03-26T09:00:00Z'),
    profil: { nom: 'DR.  Amina Benali' },
  });
  const { page } = env;
  try {
    // Typed letter by letter the first time: every text seen is a growing start of the greeting.
    const full = 'Bonjour, Dr. Amina Benali';
    await page.waitForFunction((t) => document.getElementById('greeting-name').textContent === t, full);
    const typed = await page.evaluate(() => window.__greetSeen);
    assert.equal(typed[0], 'B');
    assert.equal(typed.at(-1), full);
    assert.ok(typed.every((t) => full.startsWith(t)) && typed.length >= full.length, JSON.stringify(typed));
    const cases = await page.evaluate(() => ['Dr Amina', 'dr. Amina', '  dR Amina', 'Drissa Kone', 'dr', 'Dr.', '   ', '']
      .map((n) => Dashboard._greetingFor(n)));
    assert.deepEqual(cases, [
      'Bonjour, Dr. Amina', 'Bonjour, Dr. Amina', 'Bonjour, Dr. Amina', 'Bonjour, Dr. Drissa Kone',
      'Bonjour', 'Bonjour', 'Bonjour', 'Bonjour',
    ]);
    // Same window session: the page drawn again shows the whole text at once.
    await page.reload();
    await dashboardDrawn(page);
    assert.equal(await page.textContent('#greeting-name'), full);
    assert.deepEqual(await page.evaluate(() => window.__greetSeen), [full]);
  } finally {
    await env.close();
  }
});

describe('the task list', () => {
  let env;
  before(async () => {
    env = await openDashboard({ timezoneId: 'Africa/Algiers', now: new Date('2026-03-26T09:00:00Z') });
  });
  after(async () => env?.close());

  const stored = () => env.host.invoke('get_setting', { keyName: 'halvexis_tasks' });
  const shownTasks = () => env.page.$$eval('#tasksList .task-item .task-text', (els) => els.map((e) => e.textContent));

  test('starts with the invitation only', async () => {
    const { page } = env;
    assert.equal(await page.isVisible('#dash-task-add-btn'), false);
    assert.equal((await page.textContent('#tasksList')).includes("Rien à suivre pour l'instant."), true);
    await page.click('#tasksList [data-task-first]');
    await page.waitForSelector('#taskInputRow', { state: 'visible' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'taskInput');
    await page.keyboard.press('Enter'); // blank: nothing happens, the row stays open
    await page.fill('#taskInput', '    ');
    await page.click('#btn-task-ok');
    assert.equal(await page.isVisible('#taskInputRow'), true);
    assert.deepEqual(await shownTasks(), []);
  });

  test('tasks added quickly in a row are stored as the last list, in order', async () => {
    const { page } = env;
    // The input row is still open from the blank attempt; then the header button opens it.
    for (const [i, text] of ['Rappeler le labo', '<i>Commander</i> des gants', 'Signer les certificats'].entries()) {
      if (i > 0) await page.click('#dash-task-add-btn');
      await page.fill('#taskInput', '  ' + text + ' ');
      await page.keyboard.press('Enter');
    }
    const expected = ['Rappeler le labo', '<i>Commander</i> des gants', 'Signer les certificats'];
    assert.deepEqual(await shownTasks(), expected);
    await waitUntil(async () => {
      const list = await stored();
      return Array.isArray(list) && list.length === 3;
    });
    // Nothing later may overwrite the last list with an older one.
    await page.waitForFunction(() => !Frame._saveLanes.has('setting:halvexis_tasks'));
    const list = await stored();
    assert.deepEqual(list.map((t) => [t.text, t.done]), expected.map((t) => [t, false]));
    assert.equal(new Set(list.map((t) => t.id)).size, 3);
    for (const t of list) assert.match(t.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await page.waitForSelector('.toast.success');
    assert.equal(await page.locator('#tasksList i').count(), 0);
  });

  test('a completed task folds under its separator and comes back at its place', async () => {
    const { page } = env;
    await page.click('#tasksList .task-item:nth-child(1) .task-check');
    assert.deepEqual(await shownTasks(), ['<i>Commander</i> des gants', 'Signer les certificats']);
    assert.equal((await page.textContent('#tasksList .task-sep')).trim(), 'Terminées (1) ▾');
    await waitUntil(async () => (await stored())[0].done === true);
    await page.click('#tasksList .task-sep');
    assert.equal((await page.textContent('#tasksList .task-sep')).trim(), 'Terminées (1) ▴');
    assert.deepEqual(await shownTasks(), ['<i>Commander</i> des gants', 'Signer les certificats', 'Rappeler le labo']);
    await page.click('#tasksList .task-sep ~ .task-item .task-check');
    assert.deepEqual(await shownTasks(), ['Rappeler le labo', '<i>Commander</i> des gants', 'Signer les certificats']);
    assert.equal(await page.locator('#tasksList .task-sep').count(), 0);
    // Deleting by keyboard: the delete button is a real control.
    await page.focus('#tasksList .task-item:nth-child(2) .task-delete');
    await page.keyboard.press('Enter');
    assert.deepEqual(await shownTasks(), ['Rappeler le labo', 'Signer les certificats']);
    await waitUntil(async () => {
      const list = await stored();
      return list.length === 2 && list.every((t) => t.done === false);
    });
  });
});
