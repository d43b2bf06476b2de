// The patients screen in the real application page, against the real native side through the
// test host: adding, refusing, editing, filtering and deleting patients, and hostile names.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import { PIN, sql, waitUntil } from './app-support.mjs';
import { launch } from './lib/browser.mjs';
import { byName, fillForm, formShown, openScreen, storedPatient, waitToast } from './patients-support.mjs';

const TODAY_UTC = '2023-03-05';
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

const openPatientsScreen = (records) => openScreen(browser, records);

async function addPatient(page, f) {
  await page.click('#btn-new-patient');
  await fillForm(page, f);
  await page.click('#btn-save-patient');
}

async function clearToasts(page) {
  await page.evaluate(() => document.getElementById('toast-container').replaceChildren());
}

async function toastTexts(page) {
  return page.$$eval('#toast-container .toast', (ts) => ts.map((t) => t.lastElementChild.textContent));
}

async function listNames(page) {
  // Typing in the search field redraws the list at the next frame.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  return page.$$eval('#patientsList .pat-row .pat-name', (els) => els.map((e) => e.textContent));
}

async function formState(page) {
  return page.evaluate(() => ({
    title: document.getElementById('ap-modal-title').textContent,
    button: document.getElementById('btn-save-patient').textContent,
    id: document.getElementById('np-id').value,
    first: document.getElementById('np-first').value,
    last: document.getElementById('np-last').value,
  }));
}

describe('adding a patient', () => {
  let env;
  before(async () => {
    env = await openPatientsScreen();
  });
  after(async () => env?.close());

  test('an empty practice invites to add the first patient', async () => {
    const { page } = env;
    assert.match(await page.textContent('#patientsEmpty'), /Aucun patient pour l'instant/);
    await page.click('#patientsEmpty button');
    assert.equal(await formShown(page), true);
    await page.click('#btn-cancel-patient');
  });

  test('a new patient is announced, listed and stored as one encrypted row', async () => {
    const { page, host } = env;
    await addPatient(page, {
      first: ' Yasmina ',
      last: 'Ouldkaci',
      dob: '1990-07-14',
      phone: ' 0555 12 34 56 ',
      alerts: 'Pénicilline, , Aspirine ,',
      antecedents: ' Appendicectomie ',
      blood: 'O+',
      notes: 'Anxieuse',
    });
    await waitToast(page, 'success', 'Yasmina Ouldkaci ajouté');
    assert.equal(await formShown(page), false);
    assert.deepEqual(await listNames(page), ['Yasmina Ouldkaci']);

    const stored = await host.invoke('get_all_patients');
    assert.equal(stored.length, 1);
    assert.match(stored[0].id, UUID_V4);
    assert.deepEqual(stored[0], {
      id: stored[0].id,
      name: 'Yasmina Ouldkaci',
      rawDob: '1990-07-14',
      dob: '14/07/1990',
      age: 32,
      phone: '0555 12 34 56',
      address: '—',
      initials: 'YO',
      color: '#2563EB',
      alerts: ['Pénicilline', 'Aspirine'],
      antecedents: 'Appendicectomie',
      pathologies: '',
      blood: 'O+',
      notes: 'Anxieuse',
      visits: [],
      createdAt: TODAY_UTC,
    });
    assert.deepEqual(await page.evaluate(() => Frame.PATIENTS.map((p) => p.id)), [stored[0].id]);

    // The file on disk (with its write-ahead log) holds none of it in clear.
    assert.equal(sql(env, 'SELECT count(*) FROM patients'), '1');
    const files = [host.dbPath, host.dbPath + '-wal'].filter((f) => existsSync(f));
    for (const f of files) {
      const bytes = await readFile(f);
      for (const word of ['Ouldkaci', 'Yasmina', 'Appendicectomie', 'Anxieuse']) {
        assert.equal(bytes.includes(Buffer.from(word, 'utf8')), false, `${word} in ${f}`);
      }
    }

    // The form was emptied for the next patient.
    await page.click('#btn-new-patient');
    assert.deepEqual(await formState(page), { title: 'Nouveau patient', button: 'Ajouter', id: '', first: '', last: '' });
    await page.click('#btn-cancel-patient');
  });

  test('the age is counted in whole calendar years; the colour follows the patient count', async () => {
    const { page, host } = env;
    const palette = ['#2563EB', '#059669', '#D97706', '#7C3AED', '#DC2626', '#0891B2'];
    const cases = [
      ['Anniv Aujourdhui', '2020-03-05', 3], // the birthday itself, with no leap day in between
      ['Anniv Demain', '2018-03-06', 4], // the day before, with two leap days in between
      ['Ne Bissextile', '2004-02-29', 19],
      ['Sans Date', '', 0],
      ['Sixieme Patient', '', 0],
      ['Septieme Patient', '', 0],
    ];
    for (const [name, dob, age] of cases) {
      const count = await page.evaluate(() => Frame.PATIENTS.length);
      const [first, last] = name.split(' ');
      await addPatient(page, { first, last, dob });
      await waitToast(page, 'success', name + ' ajouté');
      const [p] = await byName(host, name);
      assert.equal(p.age, age, name);
      assert.equal(p.dob, dob ? dob.split('-').reverse().join('/') : '—', name);
      assert.equal(p.color, palette[count % 6], name);
    }
  });
});

describe('refused and failed saves', () => {
  let env;
  before(async () => {
    env = await openPatientsScreen({
      patients: [storedPatient({ id: 'p-kaci', name: 'Amina Kaci', initials: 'AK', color: '#2563EB' })],
    });
  });
  after(async () => env?.close());

  test('empty names and a full name that differs only in case are refused', async () => {
    const { page, host } = env;
    const cases = [
      ['', 'Kaci', 'Prénom et nom requis.'],
      ['Amina', '   ', 'Prénom et nom requis.'],
      ['  ', '', 'Prénom et nom requis.'],
      ['AMINA', 'kaci', 'Ce patient existe déjà.'],
      [' amina ', ' KACI ', 'Ce patient existe déjà.'],
    ];
    await page.click('#btn-new-patient');
    for (const [first, last, message] of cases) {
      await clearToasts(page);
      await fillForm(page, { first, last });
      await page.click('#btn-save-patient');
      await waitToast(page, 'error', message);
      assert.equal(await formShown(page), true, `${first}|${last}`);
    }
    assert.equal((await host.invoke('get_all_patients')).length, 1);
    assert.equal(await page.evaluate(() => Frame.PATIENTS.length), 1);
    await page.click('#btn-cancel-patient');
  });

  test('a second press while the save is pending creates the patient once', async () => {
    const { page, host } = env;
    await clearToasts(page);
    await page.click('#btn-new-patient');
    await fillForm(page, { first: 'Rania', last: 'Bouzid' });
    await page.evaluate(() => {
      const b = document.getElementById('btn-save-patient');
      b.click();
      b.click();
      b.click();
    });
    await waitToast(page, 'success', 'Rania Bouzid ajouté');
    assert.equal((await byName(host, 'Rania Bouzid')).length, 1);
    assert.equal(await page.evaluate(() => Frame.PATIENTS.filter((p) => p.name === 'Rania Bouzid').length), 1);
    assert.deepEqual((await toastTexts(page)).filter((t) => t.endsWith(' ajouté')), ['Rania Bouzid ajouté']);
  });

  test('a refused creation leaves the working copy and the open form as they were', async () => {
    const { page, host } = env;
    await clearToasts(page);
    const before = await page.evaluate(() => JSON.stringify(Frame.PATIENTS));
    await host.invoke('lock_session');
    await addPatient(page, { first: 'Nadia', last: 'Sahraoui', phone: '0550' });
    await waitToast(page, 'error', 'Erreur de sauvegarde : Non authentifié');
    assert.equal(await page.evaluate(() => JSON.stringify(Frame.PATIENTS)), before);
    assert.equal(await formShown(page), true);
    assert.deepEqual(await formState(page), {
      title: 'Nouveau patient',
      button: 'Ajouter',
      id: '',
      first: 'Nadia',
      last: 'Sahraoui',
    });
    assert.equal(await page.inputValue('#np-phone'), '0550');
    assert.equal(await page.isEnabled('#btn-save-patient'), true);
    assert.equal((await listNames(page)).includes('Nadia Sahraoui'), false);

    // The form kept everything for another try.
    assert.equal(await host.invoke('verify_password', { password: PIN }), true);
    await page.click('#btn-save-patient');
    await waitToast(page, 'success', 'Nadia Sahraoui ajouté');
    assert.equal((await byName(host, 'Nadia Sahraoui'))[0].phone, '0550');
  });
});

describe('editing a patient', () => {
  let env;
  const martin = storedPatient({
    id: 'p-martin',
    name: 'Jean Paul Martin',
    rawDob: '1980-05-01',
    dob: '01/05/1980',
    age: 40,
    phone: '0661 22 33 44',
    initials: 'JP',
    color: '#7C3AED',
    alerts: ['Latex', 'Iode'],
    antecedents: 'Asthme',
    visits: [{ date: '2022-05-01', motif: 'Grippe' }],
    createdAt: '2020-01-15',
    mutuelle: 'CNAS',
  });
  const haddad = storedPatient({ id: 'p-haddad', name: 'Samia Haddad', initials: 'SH', color: '#059669', age: 51 });
  before(async () => {
    env = await openPatientsScreen({ patients: [martin, haddad] });
  });
  after(async () => env?.close());

  async function openEdit(page, pid) {
    await page.click(`#patientsList .pat-row[data-pid="${pid}"]`);
    await page.click('#btn-pm-edit');
  }

  test('the record shows the stored patient and the form opens with its fields split back', async () => {
    const { page } = env;
    await page.click('#patientsList .pat-row[data-pid="p-martin"]');
    const shown = await page.evaluate(() =>
      Object.fromEntries(
        ['pm-name', 'pm-age', 'pm-dob', 'pm-phone', 'pm-antecedents', 'pm-pathologies', 'pm-alerts', 'pm-visits'].map(
          (id) => [id, document.getElementById(id).textContent],
        ),
      ),
    );
    assert.deepEqual(shown, {
      'pm-name': 'Jean Paul Martin',
      'pm-age': '40 ans',
      'pm-dob': '01/05/1980',
      'pm-phone': '0661 22 33 44',
      'pm-antecedents': 'Asthme',
      'pm-pathologies': '—',
      'pm-alerts': 'LatexIode',
      'pm-visits': '2022-05-01Grippe',
    });
    assert.equal(await page.getAttribute('#patientsList .pat-row.selected', 'data-pid'), 'p-martin');

    await page.click('#btn-pm-edit');
    assert.deepEqual(await formState(page), {
      title: 'Modifier le patient',
      button: 'Enregistrer',
      id: 'p-martin',
      first: 'Jean',
      last: 'Paul Martin',
    });
    assert.equal(await page.inputValue('#np-dob'), '1980-05-01');
    assert.equal(await page.inputValue('#np-alerts'), 'Latex, Iode');
    assert.equal(await page.inputValue('#np-address'), '', 'a dash is shown as an empty field');
    // The record was left: its row is no longer marked.
    assert.equal(await page.$('#patientsList .pat-row.selected'), null);
  });

  test('an edit replaces the form fields and keeps id, colour, createdAt and the rest', async () => {
    const { page, host } = env;
    await fillForm(page, { last: 'Paul Martinez', phone: '0770 00 00 00', alerts: '' });
    await page.click('#btn-save-patient');
    await waitToast(page, 'success', 'Patient mis à jour');
    assert.equal(await formShown(page), false);

    const stored = await host.invoke('get_all_patients');
    assert.equal(stored.length, 2);
    const p = stored.find((r) => r.id === 'p-martin');
    assert.deepEqual(p, {
      ...martin,
      name: 'Jean Paul Martinez',
      initials: 'JP',
      phone: '0770 00 00 00',
      alerts: [],
      age: 42,
    });
    assert.deepEqual(await listNames(page), ['Jean Paul Martinez', 'Samia Haddad']);

    await page.click('#btn-new-patient');
    assert.deepEqual(await formState(page), { title: 'Nouveau patient', button: 'Ajouter', id: '', first: '', last: '' });
    await page.click('#btn-cancel-patient');
  });

  test('renaming onto an existing name is accepted and marks both as namesakes', async () => {
    const { page, host } = env;
    await openEdit(page, 'p-haddad');
    await fillForm(page, { first: 'jean', last: 'paul martinez' });
    await page.click('#btn-save-patient');
    await waitToast(page, 'success', 'Patient mis à jour');
    assert.equal((await host.invoke('get_all_patients')).find((r) => r.id === 'p-haddad').name, 'jean paul martinez');
    const rows = await page.$$eval('#patientsList .pat-row', (rs) =>
      rs.map((r) => [r.dataset.pid, r.querySelector('.pat-name').textContent, r.querySelector('.pat-meta').textContent]),
    );
    assert.deepEqual(rows.sort(), [
      // The edit counted the age again from the (empty) birth date.
      ['p-haddad', 'jean paul martinez (homonyme)', '0 ans · — · né(e) —'],
      ['p-martin', 'Jean Paul Martinez (homonyme)', '42 ans · 0770 00 00 00 · né(e) 01/05/1980'],
    ]);
  });

  test('closing an edit empties the form; closing a new one keeps what was typed', async () => {
    const { page } = env;
    await openEdit(page, 'p-martin');
    await page.keyboard.press('Escape');
    await page.click('#btn-new-patient');
    assert.deepEqual(await formState(page), { title: 'Nouveau patient', button: 'Ajouter', id: '', first: '', last: '' });
    await fillForm(page, { first: 'Brouillon' });
    await page.click('#btn-cancel-patient');
    await page.click('#btn-new-patient');
    assert.equal(await page.inputValue('#np-first'), 'Brouillon');
    await page.click('#btn-cancel-patient');
  });

  test('saving an edit of a patient removed meanwhile says so and stores nothing', async () => {
    const { page, host } = env;
    await openEdit(page, 'p-haddad');
    // What the reset of all data does to the working copy under an open form.
    await page.evaluate(() => Frame.PATIENTS.splice(Frame.PATIENTS.findIndex((p) => p.id === 'p-haddad'), 1));
    await fillForm(page, { last: 'Ressuscite' });
    await clearToasts(page);
    await page.click('#btn-save-patient');
    await waitToast(page, 'error', "Ce patient n'existe plus : modification non enregistrée.");
    assert.equal(await formShown(page), false);
    assert.equal((await host.invoke('get_all_patients')).find((r) => r.id === 'p-haddad').name, 'jean paul martinez');
    assert.deepEqual(await toastTexts(page), ["Ce patient n'existe plus : modification non enregistrée."]);
  });
});

describe('a save on its way and a doubled click', () => {
  let env;
  // Enough rows to lie under every button of the dialogs.
  const patients = Array.from({ length: 30 }, (_, i) =>
    storedPatient({ id: 'w' + i, name: 'Wassim N' + String(i).padStart(2, '0'), initials: 'WN' }),
  );
  before(async () => {
    env = await openPatientsScreen({ patients });
  });
  after(async () => env?.close());

  // Holds every save_patient_data request until release() is called; from then on they pass.
  async function holdSaves(page) {
    const held = [];
    let release;
    const released = new Promise((r) => (release = r));
    await page.route((url) => url.pathname.endsWith('/_shell/invoke'), async (route) => {
      if (route.request().postDataJSON()?.cmd !== 'save_patient_data') return route.continue();
      held.push(route);
      await released;
      return route.continue();
    });
    return {
      sent: () => waitUntil(() => held.length > 0),
      release,
    };
  }

  const FIELDS = ['first', 'last', 'dob', 'phone', 'address', 'alerts', 'antecedents', 'pathologies', 'blood'];
  const editable = (page) => Promise.all(FIELDS.map((f) => page.locator('#np-' + f).isEditable()));

  test('a creation on its way keeps its form as sent, and its answer empties and closes it', async () => {
    const { page, host } = env;
    await clearToasts(page);
    const saves = await holdSaves(page);
    await addPatient(page, { first: 'Imane', last: 'Rahmani', phone: '0551' });
    await saves.sent();
    assert.deepEqual(await editable(page), FIELDS.map(() => false));
    await page.focus('#np-phone');
    await page.keyboard.type('99');
    assert.equal(await page.inputValue('#np-phone'), '0551');

    // Left and opened again, the form still shows what is on its way.
    await page.keyboard.press('Escape');
    await page.click('#btn-new-patient');
    assert.equal(await page.inputValue('#np-first'), 'Imane');
    assert.deepEqual(await editable(page), FIELDS.map(() => false));

    saves.release();
    await waitToast(page, 'success', 'Imane Rahmani ajouté');
    assert.equal(await formShown(page), false);
    assert.equal((await byName(host, 'Imane Rahmani'))[0].phone, '0551');
    await page.click('#btn-new-patient');
    assert.deepEqual(await formState(page), { title: 'Nouveau patient', button: 'Ajouter', id: '', first: '', last: '' });
    assert.deepEqual(await editable(page), FIELDS.map(() => true));
    await page.click('#btn-cancel-patient');
  });

  test('a form filled again while a creation is on its way is left as it is', async () => {
    const { page, host } = env;
    await clearToasts(page);
    const saves = await holdSaves(page);
    await addPatient(page, { first: 'Walid', last: 'Cherif' });
    await saves.sent();
    await page.keyboard.press('Escape');

    // An edit opened meanwhile can be typed into, and once left, so can the next new patient.
    await page.click('#patientsList .pat-row[data-pid="w3"]');
    await page.click('#btn-pm-edit');
    assert.deepEqual(await editable(page), FIELDS.map(() => true));
    await page.keyboard.press('Escape');
    await page.click('#btn-new-patient');
    await fillForm(page, { first: 'Sofiane', last: 'Mekki' });

    saves.release();
    await waitToast(page, 'success', 'Walid Cherif ajouté');
    assert.equal(await formShown(page), true);
    assert.deepEqual(await formState(page), { title: 'Nouveau patient', button: 'Ajouter', id: '', first: 'Sofiane', last: 'Mekki' });
    await page.click('#btn-save-patient');
    await waitToast(page, 'success', 'Sofiane Mekki ajouté');
    assert.equal((await byName(host, 'Sofiane Mekki')).length, 1);
    assert.equal((await byName(host, 'Walid Cherif')).length, 1);
  });

  test('a double click on the save button of an edit saves once and opens nothing', async () => {
    const { page, host } = env;
    await clearToasts(page);
    await page.click('#patientsList .pat-row[data-pid="w7"]');
    await page.click('#btn-pm-edit');
    await fillForm(page, { phone: '0662' });
    await page.locator('#btn-save-patient').scrollIntoViewIfNeeded();
    const box = await page.locator('#btn-save-patient').boundingBox();
    await page.dblclick('#btn-save-patient');
    await waitToast(page, 'success', 'Patient mis à jour');
    // A row lies where the button was, so the second click had something to open.
    const under = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x, y)?.closest('.pat-row')?.dataset.pid ?? null,
      [box.x + box.width / 2, box.y + box.height / 2],
    );
    assert.notEqual(under, null);
    assert.equal(await page.evaluate(() => document.getElementById('overlay').classList.contains('open')), false);
    assert.equal(await page.evaluate(() => Patients.activePatientId), null);
    assert.equal((await host.invoke('get_all_patients')).find((p) => p.id === 'w7').phone, '0662');

    // The click after it is an ordinary one again.
    await page.click(`#patientsList .pat-row[data-pid="${under}"]`);
    assert.equal(await page.evaluate(() => Patients.activePatientId), under);
    await page.keyboard.press('Escape');
  });
});

describe('writes of one patient served out of order', () => {
  let env;
  const patients = [
    storedPatient({ id: 'o-nadia', name: 'Nadia Oukil', phone: '0550', initials: 'NO' }),
    storedPatient({ id: 'o-farid', name: 'Farid Oukil', phone: '0551', initials: 'FO' }),
    storedPatient({ id: 'o-sara', name: 'Sara Oukil', phone: '0552', initials: 'SO' }),
  ];
  before(async () => {
    env = await openPatientsScreen({ patients });
  });
  after(async () => env?.close());

  // Holds the first call of `cmd` until release(); every other call goes at once, so a later
  // call can be served before it, as the native side's pool of workers may do.
  async function holdFirst(page, cmd) {
    let held = null;
    let release;
    const released = new Promise((r) => (release = r));
    const matches = (url) => url.pathname.endsWith('/_shell/invoke');
    const handler = async (route) => {
      if (held === null && route.request().postDataJSON()?.cmd === cmd) {
        held = route;
        await released;
      }
      return route.continue();
    };
    await page.route(matches, handler);
    return { sent: () => waitUntil(() => held !== null), release, stop: () => page.unroute(matches, handler) };
  }

  // Every toast shown from here on, also one gone again by the time the test looks.
  async function recordToasts(page) {
    await page.evaluate(() => {
      window.__shown = [];
      if (!window.__notify) {
        window.__notify = Frame.notify;
        Frame.notify = (msg, type) => {
          window.__shown.push(msg);
          return window.__notify(msg, type);
        };
      }
    });
  }
  const shown = (page) => page.evaluate(() => window.__shown);
  const storedById = async (host, id) => (await host.invoke('get_all_patients')).find((p) => p.id === id);
  // A later call is either served already (nothing keeps it back) or waiting behind the held one.
  const waitingOrServed = (page, key, served) =>
    waitUntil(async () => (await page.evaluate((key) => {
      const lane = Frame._saveLanes.get(key);
      return !!(lane && (lane.next || lane.del));
    }, key)) || (await served()));

  async function editPhone(page, pid, phone) {
    await page.click(`#patientsList .pat-row[data-pid="${pid}"]`);
    await page.click('#btn-pm-edit');
    await fillForm(page, { phone });
    await page.click('#btn-save-patient');
  }

  test('of two edits, the later is stored even when the earlier is served last', async () => {
    const { page, host } = env;
    await recordToasts(page);
    const hold = await holdFirst(page, 'save_patient_data');
    await editPhone(page, 'o-nadia', '0661');
    await hold.sent();
    await editPhone(page, 'o-nadia', '0772');
    await waitingOrServed(page, 'patient:o-nadia', async () => (await storedById(host, 'o-nadia')).phone === '0772');
    hold.release();
    await waitUntil(async () => (await shown(page)).filter((m) => m === 'Patient mis à jour').length === 2);
    await hold.stop();
    assert.equal((await storedById(host, 'o-nadia')).phone, '0772');
  });

  test('a deletion waits for the edit on its way, and nothing saved after it brings the patient back', async () => {
    const { page, host } = env;
    await recordToasts(page);
    const hold = await holdFirst(page, 'save_patient_data');
    await editPhone(page, 'o-farid', '0990');
    await hold.sent();
    page.confirmAnswers.push(true);
    await page.click('#patientsList .pat-row[data-pid="o-farid"]');
    await page.click('#btn-pm-delete');
    await waitingOrServed(page, 'patient:o-farid', async () => (await storedById(host, 'o-farid')) === undefined);
    hold.release();
    await waitUntil(async () => {
      const msgs = await shown(page);
      return msgs.includes('Patient mis à jour') && msgs.includes('Farid Oukil supprimé');
    });
    await hold.stop();
    assert.equal(await storedById(host, 'o-farid'), undefined);

    // A save of the deleted record sent afterwards (a form left open elsewhere) is refused.
    page.confirmAnswers.push(true);
    await page.click('#patientsList .pat-row[data-pid="o-sara"]');
    await page.click('#btn-pm-delete');
    const late = await page.evaluate(() =>
      Frame._sendPatient({ id: 'o-sara', name: 'Sara Oukil', phone: '0000' }).then(() => 'stored', (e) => e));
    assert.equal(late, "Enregistrement supprimé entre-temps : la modification n'a pas été enregistrée.");
    await waitUntil(async () => (await shown(page)).includes('Sara Oukil supprimé'));
    assert.equal(await storedById(host, 'o-sara'), undefined);

    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('#pat-letters button').length === 26);
    assert.deepEqual(await page.evaluate(() => Frame.PATIENTS.map((p) => p.id)), ['o-nadia']);
  });
});

describe('filters', () => {
  let env;
  const patients = [
    storedPatient({ id: 'f1', name: 'Ali Mineur', age: 18 }),
    storedPatient({ id: 'f2', name: 'Badr Adulte', age: 19, alerts: ['Latex'] }),
    storedPatient({ id: 'f3', name: 'Chems Adulte', age: 60 }),
    storedPatient({ id: 'f4', name: 'Dalia Senior', age: 61, alerts: [] }),
    { id: 'f5', name: 'Elias Sansage', initials: 'ES' }, // a record without age or alerts
  ];
  const consults = [
    { id: 'c1', patient: 'Badr Adulte', date: '2023-03-02' },
    { id: 'c2', patient: 'chems adulte', date: '2023-03-01' }, // another spelling is another name
    { id: 'c3', patient: 'Dalia Senior', date: '2023-02-28' }, // last month
  ];
  const ALL = patients.map((p) => p.name);
  before(async () => {
    env = await openPatientsScreen({ patients, consults });
  });
  after(async () => env?.close());

  const cases = [
    ['no filter', [], ALL],
    ['minors (below 19, a missing age counts as 0)', [['age', 'enfant']], ['Ali Mineur', 'Elias Sansage']],
    ['adults (19 to 60)', [['age', 'adulte']], ['Badr Adulte', 'Chems Adulte']],
    ['seniors (above 60)', [['age', 'senior']], ['Dalia Senior']],
    ['a letter', [['letter', 'C']], ['Chems Adulte']],
    ['the active letter again clears it', [['letter', 'C'], ['letter', 'C']], ALL],
    ['a letter without patients', [['letter', 'Q']], []],
    ['with allergies', [['toggle', 'pat-f-alerts']], ['Badr Adulte']],
    ['seen this month (exact name, this month)', [['toggle', 'pat-f-recent']], ['Badr Adulte']],
    ['search, trimmed and without case', [['search', '  ADUL ']], ['Badr Adulte', 'Chems Adulte']],
    ['search and age together', [['search', 'adul'], ['age', 'senior']], []],
  ];

  test('each filter keeps exactly its patients', async () => {
    const { page } = env;
    for (const [label, steps, expected] of cases) {
      await page.click('#btn-pat-reset');
      await page.fill('#patSearch', '');
      for (const [kind, arg] of steps) {
        if (kind === 'age') await page.click(`.pat-age-btn[data-val="${arg}"]`);
        else if (kind === 'letter') await page.click(`#pat-letters [data-letter="${arg}"]`);
        else if (kind === 'toggle') await page.click(`.pat-toggle-row[data-toggle="${arg}"]`);
        else await page.fill('#patSearch', arg);
      }
      assert.deepEqual(await listNames(page), expected, label);
      if (expected.length === 0) assert.match(await page.textContent('#patientsEmpty'), /Aucun patient trouvé/, label);
    }
  });

  test('the letter bar and the switches show the filter state', async () => {
    const { page } = env;
    await page.fill('#patSearch', '');
    await page.click('#btn-pat-reset');
    await page.click('#pat-letters [data-letter="D"]');
    await page.click('.pat-toggle-row[data-toggle="pat-f-alerts"]');
    await page.click('.pat-age-btn[data-val="senior"]');
    const state = () =>
      page.evaluate(() => ({
        faint: [...document.querySelectorAll('#pat-letters .faint')].map((b) => b.textContent).join(''),
        active: [...document.querySelectorAll('#pat-letters .active')].map((b) => b.textContent).join(''),
        age: [...document.querySelectorAll('.pat-age-btn.active')].map((b) => b.dataset.val),
        alerts: document.getElementById('pat-f-alerts-vis').classList.contains('on'),
      }));
    assert.deepEqual(await state(), { faint: 'FGHIJKLMNOPQRSTUVWXYZ', active: 'D', age: ['senior'], alerts: true });
    await page.click('#btn-pat-reset');
    assert.deepEqual(await state(), { faint: 'FGHIJKLMNOPQRSTUVWXYZ', active: '', age: ['all'], alerts: false });
    assert.deepEqual(await listNames(page), ALL);
  });
  test('back on the page, the list follows the search text that the field still shows', async () => {
    const { page } = env;
    await page.click('#btn-pat-reset');
    await page.fill('#patSearch', 'adul');
    await page.click('#page-patients .breadcrumb [data-go="cabinet"]');
    await page.click('.cab-card[data-go="patients"]');
    assert.equal(await page.inputValue('#patSearch'), 'adul');
    assert.deepEqual(await listNames(page), ['Badr Adulte', 'Chems Adulte']);
    await page.fill('#patSearch', '');
  });
});

describe('a big practice', () => {
  // Many screens of rows, so most of them lie far below the visible part of the list.
  const FIRST = ['Amel', 'Bilal', 'Chems', 'Dalia', 'Elias', 'Farid', 'Hana', 'Karim', 'Lina', 'Mehdi', 'Nadia', 'Omar',
    'Rania', 'Samir', 'Tarek', 'Walid', 'Yasmine', 'Zohra'];
  const COUNT = 540;
  const patients = Array.from({ length: COUNT }, (_, i) =>
    storedPatient({ id: `b${i}`, name: `${FIRST[i % FIRST.length]} Patient ${String(i).padStart(3, '0')}`, age: 30, initials: 'BP' }),
  );
  let env;
  before(async () => {
    env = await openPatientsScreen({ patients });
  });
  after(async () => env?.close());

  // The row shows its own name where it lies on the screen, not only in the document.
  const shownAt = (page, pid) =>
    page.waitForFunction((pid) => {
      const row = document.querySelector(`#patientsList .pat-row[data-pid="${pid}"]`);
      const name = row && row.querySelector('.pat-name');
      if (!name) return false;
      const r = name.getBoundingClientRect();
      if (r.top < 0 || r.bottom > window.innerHeight) return false;
      const hit = document.elementFromPoint(r.left + 5, (r.top + r.bottom) / 2);
      return !!hit && name.contains(hit);
    }, pid);

  test('a row far down the list is reached, opened and shown with the keyboard and through the search', async () => {
    const { page } = env;
    assert.equal(await page.locator('#patientsList .pat-row').count(), COUNT);
    assert.equal(await page.locator('#patientsList .pat-sep').count(), FIRST.length);
    const last = await page.$$eval('#patientsList .pat-row', (rs) => rs[rs.length - 1].dataset.pid);
    const lastName = patients.find((p) => p.id === last).name;
    assert.match(lastName, /^Zohra /);

    const cases = [
      // [how the row is reached, the key that opens it]
      ['focused in the whole list', () => page.focus(`#patientsList .pat-row[data-pid="${last}"]`), 'Enter'],
      ['found by the search, then Tab', async () => {
        await page.focus('#patSearch');
        await page.keyboard.type(lastName.slice(-11).toLowerCase());
        await page.waitForFunction(() => document.querySelectorAll('#patientsList .pat-row').length === 1);
        for (let i = 0; i < 60 && !(await page.evaluate(() => document.activeElement.classList.contains('pat-row'))); i++) {
          await page.keyboard.press('Tab');
        }
      }, ' '],
    ];
    for (const [label, reach, key] of cases) {
      await reach();
      assert.equal(await page.evaluate(() => document.activeElement.dataset.pid), last, label);
      await page.keyboard.press(key);
      assert.equal(await page.evaluate(() => Dialogs.activeModal), 'patientModal', label);
      assert.equal(await page.textContent('#pm-name'), lastName, label);
      assert.equal(await page.getAttribute('#patientsList .pat-row.selected', 'data-pid'), last, label);
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.pid), last, label);
      await shownAt(page, last);
    }
    await page.fill('#patSearch', '');
  });
});

describe('deleting a patient', () => {
  let env;
  before(async () => {
    env = await openPatientsScreen({
      patients: [
        storedPatient({ id: 'd-karim', name: 'Karim Belkacem' }),
        storedPatient({ id: 'd-lina', name: 'Lina Ferhat' }),
      ],
      consults: [{ id: 'c-karim', patient: 'Karim Belkacem', date: '2023-03-01' }],
    });
  });
  after(async () => env?.close());

  test('asks first, then removes the patient and leaves one audit entry', async () => {
    const { page, host } = env;
    await page.click('#patientsList .pat-row[data-pid="d-karim"]');

    page.confirmAnswers.push(false);
    await page.click('#btn-pm-delete');
    assert.deepEqual(page.dialogs, [
      { type: 'confirm', message: 'Supprimer définitivement le dossier de Karim Belkacem ? Cette action est irréversible.' },
    ]);
    assert.equal((await host.invoke('get_all_patients')).length, 2);
    assert.equal(await page.evaluate(() => Frame.PATIENTS.length), 2);
    assert.equal(sql(env, 'SELECT count(*) FROM audit_log'), '0');

    // Every toast shown from here on, also one gone again by the time the audit row is there.
    await page.evaluate(() => {
      const show = Frame.notify;
      window.__shown = [];
      Frame.notify = (msg, type) => {
        window.__shown.push(msg);
        return show(msg, type);
      };
    });
    page.confirmAnswers.push(true);
    await page.click('#btn-pm-delete');
    await waitToast(page, 'success', 'Karim Belkacem supprimé');
    assert.deepEqual(await listNames(page), ['Lina Ferhat']);
    assert.equal(await page.evaluate(() => document.getElementById('overlay').classList.contains('open')), false);
    assert.deepEqual((await host.invoke('get_all_patients')).map((p) => p.id), ['d-lina']);
    // The entry is sent beside the deletion without waiting; give it its moment.
    const audit = await waitUntil(() =>
      sql(env, "SELECT action, entity_id, ifnull(user_id, 'NULL') FROM audit_log"),
    );
    assert.equal(audit, 'delete_patient|d-karim|NULL');
    // The consultations keep the name they carry.
    assert.deepEqual((await host.invoke('get_all_consultations')).map((c) => c.patient), ['Karim Belkacem']);
    assert.deepEqual(await page.evaluate(() => window.__shown), ['Karim Belkacem supprimé']);
  });
});

describe('a name made of quotes and markup', () => {
  let env;
  const FIRST = "O'Brien";
  const LAST = `"<b>x</b>" & ');alert(1);//`;
  const NAME = `${FIRST} ${LAST}`;
  const ALERT = '<img src=x onerror="window.__pwned=1">';
  const ANTECEDENTS = '</span><script>window.__pwned=2</script>';
  before(async () => {
    env = await openPatientsScreen();
  });
  after(async () => env?.close());

  async function noScriptRan(page) {
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(page.dialogs.filter((d) => d.type !== 'confirm'), []);
    assert.deepEqual(page.errors, []);
    assert.equal(await page.$$eval('#page-patients b, #page-patients img, #overlay b, #overlay img', (e) => e.length), 0);
  }

  test('is shown literally in the toast, the list, the record and the form', async () => {
    const { page, host } = env;
    await addPatient(page, { first: FIRST, last: LAST, alerts: `${ALERT}, ok`, antecedents: ANTECEDENTS });
    await waitToast(page, 'success', `${NAME} ajouté`);
    assert.deepEqual(await listNames(page), [NAME]);
    assert.equal(await page.textContent('#patientsList .pat-avatar'), `O"`);
    assert.equal(await page.textContent('#patientsList .pat-sep'), 'O');

    await page.click('#patientsList .pat-row');
    assert.equal(await page.textContent('#pm-name'), NAME);
    assert.deepEqual(await page.$$eval('#pm-alerts .badge', (bs) => bs.map((b) => b.textContent)), [ALERT, 'ok']);
    assert.equal(await page.textContent('#pm-antecedents'), ANTECEDENTS);

    await page.click('#btn-pm-edit');
    assert.equal(await page.inputValue('#np-first'), FIRST);
    assert.equal(await page.inputValue('#np-last'), LAST);
    await page.click('#btn-save-patient');
    await waitToast(page, 'success', 'Patient mis à jour');
    const [stored] = await host.invoke('get_all_patients');
    assert.equal(stored.name, NAME);
    assert.deepEqual(stored.alerts, [ALERT, 'ok']);
    await noScriptRan(page);
  });

  test('its row, filters and deletion still work', async () => {
    const { page, host } = env;
    await page.fill('#patSearch', `');ALERT(1)`);
    assert.deepEqual(await listNames(page), [NAME]);
    await page.click('#pat-letters [data-letter="O"]');
    assert.deepEqual(await listNames(page), [NAME]);
    await page.click('#patientsList .pat-row');
    page.confirmAnswers.push(true);
    await page.click('#btn-pm-delete');
    await waitToast(page, 'success', `${NAME} supprimé`);
    assert.equal(page.dialogs.at(-1).message, `Supprimer définitivement le dossier de ${NAME} ? Cette action est irréversible.`);
    assert.deepEqual(await host.invoke('get_all_patients'), []);
    await noScriptRan(page);
  });

  test('a name that starts with an emoji keeps it whole in its letter group and avatar', async () => {
    const { page } = env;
    await page.fill('#patSearch', '');
    await page.click('#btn-pat-reset');
    await addPatient(page, { first: '🙂Lina', last: '𝒵errouk' });
    await waitToast(page, 'success', '🙂Lina 𝒵errouk ajouté');
    assert.equal(await page.textContent('#patientsList .pat-sep'), '🙂');
    assert.equal(await page.textContent('#patientsList .pat-avatar'), '🙂𝒵');
    await noScriptRan(page);
  });
});

