// Page benchmark (not a test) of a practice of ten years: 10,000 patients, 100,000
// consultations and 10,000 appointments stored through the native side, then the real
// application page against the test host, unlocked with the PIN, in each engine given: Chromium,
// and WebKitGTK, the engine of the application's window (bench/engines.mjs), each with a host of
// its own, the parts measured in turn in one engine and the other. Each figure runs from the
// action (a letter typed, a screen or record opened, a click) to the painted frame that shows its
// result (two animation frames later); the median and the range of the runs are printed, with
// the ratio of the engines' medians.
//
//   node bench/practice-page.mjs [--patients 10000] [--consultations 100000]
//       [--appointments 10000] [--runs 5] [--host build/test/src/shell/tnv-test-host]
//       [--parts screens,keystrokes,records,toutes,saves,statistics] [--engines chromium,webkit]
import { parseArgs } from 'node:util';
import { startEngine } from './engines.mjs';
import { fmtSpread, installTiming, makePractice, spread, storePractice, useHost } from './practice-data.mjs';

const { values: opts } = parseArgs({
  options: {
    patients: { type: 'string', default: '10000' },
    consultations: { type: 'string', default: '100000' },
    appointments: { type: 'string', default: '10000' },
    runs: { type: 'string', default: '5' },
    host: { type: 'string' },
    // Some of the parts only (the start-up always runs: it opens the page).
    parts: { type: 'string', default: 'screens,keystrokes,records,toutes,saves,statistics' },
    engines: { type: 'string', default: 'chromium,webkit' },
  },
});
const parts = new Set(opts.parts.split(','));
const engineNames = opts.engines.split(',');
const RUNS = Number(opts.runs);
// The long ones (start-up, every row of the full list, the PDF report) run fewer times.
const LONG_RUNS = Math.max(1, Math.min(RUNS, 3));
useHost(opts.host);
const { startHost } = await import('../tests/browser/lib/host.mjs');
const PIN = '482915';

const practice = makePractice({
  patients: Number(opts.patients),
  consultations: Number(opts.consultations),
  appointments: Number(opts.appointments),
});
const counts = { patients: practice.patients.length, consultations: practice.consultations.length, appointments: practice.appointments.length };
// A name to narrow each search down to one patient.
const target = practice.patients[Math.floor(practice.patients.length * 0.42)].name;

const t0 = Date.now();
// A run at the full size takes a while: each part says on the standard error when it is done.
const done = (side, part) => console.error(`${((Date.now() - t0) / 1000).toFixed(0)} s: ${side.name}: ${part} measured`);
const put = (side, row, value, unit = 'ms') => {
  if (!side.figures.has(row)) side.figures.set(row, { values: [], unit });
  side.figures.get(row).values.push(value);
};

// In the application page: the moment the start-up has drawn the dashboard over every record
// read, taken at the painted frame after it, and the page's uncaught errors. An engine that runs
// this only once the document is there (WebDriver) could come after the moment: that is marked.
function watchStartUp(n) {
  if (!location.pathname.endsWith('/halvexis-app.html')) return;
  window.__errors = [];
  addEventListener('error', (e) => window.__errors.push(String(e.message)));
  addEventListener('unhandledrejection', (e) => window.__errors.push(String(e.reason && e.reason.message || e.reason)));
  const loaded = () => {
    try {
      return document.documentElement.style.visibility === '' && Frame.PATIENTS.length === n.patients &&
        Frame.APPTS.length === n.appointments && Frame.CONSULTS.length >= n.consultations;
    } catch (_) {
      return false;
    }
  };
  window.__watchedLate = loaded();
  const watch = () => {
    if (!loaded()) return requestAnimationFrame(watch);
    requestAnimationFrame(() => requestAnimationFrame(() => { window.__drawnAt = performance.timeOrigin + performance.now(); }));
  };
  requestAnimationFrame(watch);
}

// Waits in the page, without frames (a page not yet drawing has none), until the test given as
// source is true.
const until = (e, test) => e.evaluate(async (src) => {
  const ok = eval(src);
  while (!ok()) await new Promise((resolve) => setTimeout(resolve, 50));
}, test);

// ── Start-up: the PIN's last digit to the drawn dashboard, beside the four list commands ──
async function startUp(side) {
  const { e, host } = side;
  for (let run = 0; run < LONG_RUNS; run++) {
    if (run > 0) {
      await e.open('about:blank');
      await host.invoke('lock_session');
    }
    await e.open(host.loginUrl);
    await until(e, "() => document.querySelector('.panel.active')");
    await e.evaluate(() => document.querySelector('.pin-box').focus());
    await e.type(PIN.slice(0, -1));
    const pressed = Date.now();
    await e.type(PIN.slice(-1));
    await e.opened('/halvexis-app.html');
    await until(e, '() => window.__drawnAt !== undefined');
    const { drawnAt, navigatedAt, late } = await e.evaluate(() => ({ drawnAt: window.__drawnAt, navigatedAt: performance.timeOrigin, late: window.__watchedLate }));
    if (late) console.error(`${side.name}: the dashboard was drawn before the watch began; this start-up is left out`);
    else {
      put(side, 'start-up: PIN to the drawn dashboard', drawnAt - pressed);
      put(side, 'start-up: the application page\'s start to the drawn dashboard', drawnAt - navigatedAt);
    }
    // The settings and catalogue reads of the start-up have answered by now.
    await e.quiet();
    put(side, 'the four list commands alone (in parallel, answers parsed)', await e.evaluate(async () => {
      const t = performance.now();
      await Promise.all(['get_all_patients', 'get_all_consultations', 'get_all_appointments', 'get_all_prescriptions'].map((c) => Native.invoke(c)));
      return performance.now() - t;
    }));
  }
  await prepare(side);
  done(side, 'start-up');
}

// The timing and the page's own helpers for the lists, in the page opened.
async function prepare(side) {
  const { e } = side;
  await installTiming(e);
  // The page's own helpers for the lists: the consultation list done drawing its slices.
  await e.evaluate(() => {
    // What the list holds: its rows and day headings, the headings among them.
    // What the list holds once drawn; `all` as if every consultation were shown.
    window.__conExpected = (all = Consultations.conViewAll) => {
      const query = Consultations._conSearchField().toLowerCase().trim();
      const today = Helpers.fmtDate(new Date());
      const dateFilter = Frame._byId('conDateFilter').value;
      let list = ConsultSearch._chooseConsults(query);
      if (dateFilter || all) {
        if (dateFilter) list = list.filter((c) => c.date === dateFilter);
        if (list.length === 0) return { items: 1, heads: 0 };
        const items = ConsultSearch._groupedItems(list, today);
        return { items: items.length, heads: items.filter((it) => it.head !== undefined).length };
      }
      return { items: Math.max(1, list.filter((c) => c.date === today).length), heads: 0 };
    };
    // The list in place: every row in the page, or (a list that draws only the rows near the
    // screen) the list at the full height of its rows and headings, with rows and headings and no
    // gap over the part of it on screen.
    window.__conInPlace = ({ items, heads }) => {
      const el = Frame._byId('conToday');
      if (el.childElementCount === items) return true;
      const row = el.querySelector('.con-row:not(:last-child)');
      const head = el.querySelector('.con-group-head');
      if (!row || (heads > 0 && !head)) return false;
      const full = (items - heads) * row.getBoundingClientRect().height + (heads ? heads * head.getBoundingClientRect().height : 0);
      if (Math.abs(el.clientHeight - full) > 2) return false;
      const list = el.getBoundingClientRect();
      let at = Math.max(0, list.top + el.clientTop);
      const end = Math.min(innerHeight, list.bottom - el.clientTop);
      for (const e of el.children) {
        if (!e.matches('.con-row, .con-group-head')) continue;
        const r = e.getBoundingClientRect();
        if (r.bottom <= at) continue;
        if (r.top > at + 0.5) return false;
        at = r.bottom;
        if (at >= end) return true;
      }
      return at >= end - 0.5;
    };
    window.__conSettled = () => new Promise((resolve) => {
      const expected = window.__conExpected();
      const check = () => (window.__conInPlace(expected) ? resolve() : requestAnimationFrame(check));
      check();
    });
    // Resolves once the page's running transitions and animations of a set length are over (a
    // dialog's entry, a screen's): a keystroke is timed over the settled page, as a user types.
    window.__still = () => Promise.all(document.getAnimations()
      .filter((a) => a.playState === 'running' && Number.isFinite(a.effect?.getComputedTiming().endTime))
      .map((a) => a.finished.catch(() => undefined)));
    window.__type = (id, text) => {
      const field = Frame._byId(id);
      field.value = text;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    };
  });
  side.run = (src) => e.evaluate((src) => eval(src)(), src);
  side.time = (src) => e.evaluate((src) => window.__time(eval(src)), src);
}

async function screens(side) {
  const { time } = side;
  // ── Screens: each opened from the practice's hub ──
  const screens = ['dashboard', 'patients', 'agenda', 'consultations', 'statistiques', 'medicaments', 'ordonnances', 'parametres'];
  for (let i = 0; i < RUNS; i++) {
    for (const screen of screens) {
      await time("() => Frame.goPage('cabinet')");
      put(side, `open a screen: ${screen}`, await time(`() => Frame.goPage('${screen}')`));
    }
  }

  done(side, 'screens');
}

async function keystrokes(side) {
  const { e, run } = side;
  // ── Search keystrokes: a first letter that many records hold into the empty field, and the
  // last letter of a name that only one holds, each pressed as a key into the focused field
  // (what comes before it is put in as the field's value) ──
  const names = { first: 'k', firstLabel: '"k" (every Karim)', full: target.toLowerCase(), fullLabel: 'last letter of one patient\'s name' };
  // A key pressed, from its keydown in the page to the painted frame after the input it gave:
  // a value put into a focused field by a script is no keystroke, and WebKitGTK paints such a
  // change over an open dialog at two to three times a typed letter's cost.
  const pressed = async (key) => {
    await e.evaluate(() => {
      window.__keyDone = new Promise((resolve) => {
        let down = null;
        const onDown = () => { down = down === null ? performance.now() : down; };
        const onInput = () => {
          removeEventListener('keydown', onDown, true);
          removeEventListener('input', onInput, true);
          window.__painted().then(() => resolve(performance.now() - down));
        };
        addEventListener('keydown', onDown, true);
        addEventListener('input', onInput, true);
      });
    });
    await e.type(key);
    return e.evaluate(() => window.__keyDone);
  };
  const keystrokes = async (label, id, prepare, { first, firstLabel, full, fullLabel } = names) => {
    const settled = id === 'conSearch' ? () => e.evaluate(() => window.__conSettled()) : () => undefined;
    for (let i = 0; i < RUNS; i++) {
      await run(prepare);
      await run(`() => { window.__type('${id}', ''); Frame._byId('${id}').focus(); }`);
      await settled();
      await e.evaluate(() => window.__still());
      await e.evaluate(() => window.__painted());
      put(side, `keystroke, ${label}: ${firstLabel}`, await pressed(first));
      await run(`() => window.__type('${id}', ${JSON.stringify(full.slice(0, -1))})`);
      await settled();
      await e.evaluate(() => window.__still());
      await e.evaluate(() => window.__painted());
      put(side, `keystroke, ${label}: ${fullLabel}`, await pressed(full.slice(-1)));
      await settled();
    }
    await run(`() => window.__type('${id}', '')`);
    await settled();
  };
  await keystrokes('patients', 'patSearch', "() => Frame.goPage('patients')");
  await keystrokes('consultations (all shown)', 'conSearch', "() => { Frame.goPage('consultations'); if (!Consultations.conViewAll) Consultations.toggleConViewAll(); }");
  await run("() => { if (Consultations.conViewAll) Consultations.toggleConViewAll(); }");
  await keystrokes('consultation dialog, patient', 'con-patient-search', "() => { Dialogs.closeOverlay(); Frame.goPage('consultations'); Dialogs.openModal('newConsultModal'); }");
  await keystrokes('consultation dialog, diagnosis', 'diag-search', "() => { Dialogs.closeOverlay(); Dialogs.openModal('newConsultModal'); }",
    { first: 'a', firstLabel: '"a" (many diagnoses)', full: 'reflux gastro-œsophagien', fullLabel: 'last letter of one diagnosis' });
  await keystrokes('appointment dialog, patient', 'rdv-patient-search', "() => { Dialogs.closeOverlay(); Frame.goPage('agenda'); Appointments.openRdvModal(); }");
  await keystrokes('operation dialog, patient', 'op-patient-search', "() => { Dialogs.closeOverlay(); Operations.openOperationModal(); }");
  await run('() => Dialogs.closeOverlay()');

  done(side, 'keystrokes');
}

async function records(side) {
  const { e, run, time } = side;
  // ── A patient's record, the consultation side panel, the dialogs: open and close ──
  await run("() => Frame.goPage('patients')");
  for (let i = 0; i < RUNS; i++) {
    const id = practice.patients[(i * 997) % practice.patients.length].id;
    await e.evaluate(() => window.__painted());
    put(side, 'patient record: open', await time(`() => PatientRecord.openPatient('${id}')`));
    put(side, 'patient record: close', await time('() => Dialogs.closeOverlay()'));
  }
  for (const all of [false, true]) {
    await run(`() => { Frame.goPage('consultations'); if (Consultations.conViewAll !== ${all}) Consultations.toggleConViewAll(); }`);
    const mode = all ? 'all consultations shown' : 'today\'s list';
    for (let i = 0; i < RUNS; i++) {
      await e.evaluate(() => window.__conSettled());
      const id = await run(`() => Frame.CONSULTS.find((c) => c.date === Helpers.fmtDate(new Date()) && !Operations.isOperationConsult(c)).id`);
      put(side, `consultation side panel (${mode}): open`, await time(`() => ConsultPanel.openConsultPanel(${JSON.stringify(id)})`));
      await e.evaluate(() => window.__conSettled());
      put(side, `consultation side panel (${mode}): close`, await time('() => ConsultPanel.closeSidePanel()'));
    }
  }
  await e.evaluate(() => window.__conSettled());
  await run('() => { if (Consultations.conViewAll) Consultations.toggleConViewAll(); }');
  const dialogs = [['consultation dialog', "() => Dialogs.openModal('newConsultModal')"], ['appointment dialog', '() => Appointments.openRdvModal()'],
    ['operation dialog', '() => Operations.openOperationModal()']];
  for (let i = 0; i < RUNS; i++) {
    for (const [name, open] of dialogs) {
      put(side, `${name}: open`, await time(open));
      put(side, `${name}: close`, await time('() => Dialogs.closeOverlay()'));
    }
  }

  done(side, 'records, panels and dialogs');
}

async function toutes(side) {
  const { e, run } = side;
  // ── "Toutes": the first frame, every row in place with the frame rate meanwhile, the last row scrolled to ──
  for (let i = 0; i < LONG_RUNS; i++) {
    const r = await e.evaluate(async () => {
      Frame.goPage('consultations');
      if (Consultations.conViewAll) Consultations.toggleConViewAll();
      window.scrollTo(0, 0);
      await window.__painted();
      const el = Frame._byId('conToday');
      const expected = window.__conExpected(true);
      const lastId = String(ConsultSearch._groupedItems(ConsultSearch._chooseConsults(''), Helpers.fmtDate(new Date())).at(-1).id);
      const start = performance.now();
      Frame._byId('conViewAllBtn').click();
      let frames = 0;
      let last = start;
      let longest = 0;
      let first = null;
      // A wait that a minute of frames has not ended stops the run with what the list shows,
      // rather than holding it until the driver's own time-out.
      const STALL = 60000;
      const stalled = (what) => new Error(`"Toutes": ${what} after ${STALL / 1000} s: ${JSON.stringify({ expected,
        children: el.childElementCount, height: el.clientHeight, scrollY, lastRow: el.lastElementChild?.dataset.cid, lastId })}`);
      const all = await new Promise((resolve, reject) => {
        const frame = () => {
          const now = performance.now();
          frames++;
          longest = Math.max(longest, now - last);
          last = now;
          if (frames === 2) first = now - start;
          if (frames >= 2 && window.__conInPlace(expected)) resolve(now - start);
          else if (now - start > STALL) reject(stalled('the rows are not in place'));
          else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      });
      // The end of the list scrolled to the bottom of the screen, until the painted frame that
      // shows its last row.
      const scrolled = performance.now();
      window.scrollBy(0, el.getBoundingClientRect().bottom - innerHeight);
      await new Promise((resolve, reject) => {
        const frame = () => {
          const last = el.lastElementChild;
          const r = last.getBoundingClientRect();
          if (last.dataset.cid === lastId && r.top >= 0 && r.bottom <= innerHeight + 0.5) resolve();
          else if (performance.now() - scrolled > STALL) reject(stalled('the last row is not on screen'));
          else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      });
      await window.__painted();
      return { first, all, fps: (frames / all) * 1000, longest, scroll: performance.now() - scrolled, rows: expected.items };
    });
    put(side, '"Toutes": first frame', r.first);
    put(side, `"Toutes": every row in place (${r.rows} rows and day headings)`, r.all);
    put(side, '"Toutes": frames per second while the rows arrive', r.fps, 'fps');
    put(side, '"Toutes": longest frame while the rows arrive', r.longest);
    put(side, '"Toutes": scrolled to the last row', r.scroll);
    put(side, '"Toutes": from the click to the last row shown', r.all + r.scroll);
  }
  await run('() => { window.scrollTo(0, 0); if (Consultations.conViewAll) Consultations.toggleConViewAll(); }');

  done(side, '"Toutes"');
}

async function saves(side) {
  const { e, run } = side;
  // ── Saving: the toast's delay after the command's answer ──
  await e.evaluate(() => {
    window.__toastAfter = (cmd, action) => new Promise((resolve) => {
      const original = Native.invoke;
      let answered = null;
      Native.invoke = (c, a) => {
        const p = original(c, a);
        if (c === cmd) p.then(() => { answered = answered === null ? performance.now() : answered; });
        return p;
      };
      const box = Frame._byId('toast-container');
      box.replaceChildren();
      const seen = new MutationObserver(() => {
        if (!box.querySelector('.toast.success')) return;
        seen.disconnect();
        window.__painted().then(() => {
          Native.invoke = original;
          resolve(performance.now() - answered);
        });
      });
      seen.observe(box, { childList: true });
      action();
    });
  });
  const saves = [
    ['patient edited (form saved)', 'save_patient_data', (i) => `() => { Frame.goPage('patients'); PatientRecord.openPatient('${practice.patients[i * 31].id}'); PatientForm.editPatient(); Frame._byId('np-notes').value = 'Revu le ${i}'; }`, "() => Frame._byId('btn-save-patient').click()"],
    ['new consultation', 'save_consultation', () => `() => { Frame.goPage('consultations'); Dialogs.openModal('newConsultModal'); ConsultPatients.selectConsultPatient(${JSON.stringify(target)}); Frame._byId('con-motif-input').value = 'Contrôle'; }`, "() => Frame._byId('btn-con-save').click()"],
    ['new appointment', 'save_appointment', (i) => `() => { Frame.goPage('agenda'); Appointments.openRdvModal(); Frame._byId('rdv-patient-search').value = ${JSON.stringify(target)}; Frame._byId('rdv-patient').value = ${JSON.stringify(target)}; Frame._byId('rdv-time').value = '${String(9 + i).padStart(2, '0')}:10'; }`, "() => Frame._byId('rdv-save-btn').click()"],
  ];
  for (let i = 0; i < RUNS; i++) {
    for (const [name, cmd, prepare, save] of saves) {
      await run(prepare(i));
      await e.evaluate(() => window.__painted());
      put(side, `toast after the answer: ${name}`, await e.evaluate(([cmd, save]) => window.__toastAfter(cmd, eval(save)), [cmd, save]));
      await e.evaluate(() => window.__conSettled());
    }
  }

  done(side, 'saves');
}

async function statistics(side) {
  const { e, time } = side;
  // ── Statistics: the page, a change of period, the two-page PDF report ──
  for (let i = 0; i < RUNS; i++) {
    await time("() => Frame.goPage('cabinet')");
    put(side, 'statistics: page opened', await time("() => Frame.goPage('statistiques')"));
    for (const period of ['annee', 'dixans', 'semaine']) {
      put(side, `statistics: period changed (to ${period})`,
        await time(`() => document.querySelector('#stat-period-seg [data-period="${period}"]').click()`));
    }
  }
  const saveDialogs = async () => (await side.host.dialogRequests()).filter((d) => d.kind === 'save').length;
  for (let i = 0; i < LONG_RUNS; i++) {
    await side.host.queueDialog('save', null);
    const before = await saveDialogs();
    const ms = await e.evaluate(async () => {
      for (const id of ['pdf-pick-bars', 'pdf-pick-donut', 'pdf-pick-revenus']) document.getElementById(id).checked = true;
      const t = performance.now();
      await StatsReport.confirmExportStatsPdf();
      return performance.now() - t;
    });
    // A report that failed on the way ends early with an error toast: no figure for it.
    if (await saveDialogs() !== before + 1) {
      const toast = await e.evaluate(() => [...document.querySelectorAll('#toast-container .toast.error')].map((t) => t.textContent).join(' | '));
      throw new Error(`${side.name}: the PDF report did not reach the save dialog (${toast || 'no error shown'})`);
    }
    put(side, 'statistics: PDF report, two pages, up to the save dialog', ms);
  }

  done(side, 'statistics');
}

// One engine's side of the run: its test host holding the practice, its page, its figures.
const sides = await Promise.all(engineNames.map(async (name) => {
  const host = await startHost();
  await host.invoke('create_account', { password: PIN });
  // A full run takes longer than the ten idle minutes after which the page locks itself and
  // empties its working copy: the benchmark's events are no user activity.
  await host.invoke('save_setting', { keyName: 'halvexis_security', value: { autoLockEnabled: false } });
  const bytes = await storePractice(host, practice);
  await host.invoke('lock_session');
  console.log(`${name}: stored ${counts.patients} patients, ${counts.consultations} consultations, ${counts.appointments} appointments ` +
    `(${(bytes / 1048576).toFixed(0)} MiB of records) in ${((Date.now() - t0) / 1000).toFixed(0)} s`);
  return { name, host, figures: new Map() };
}));
try {
  for (const side of sides) {
    side.e = await startEngine(side.name);
    await side.e.atStart(watchStartUp, counts);
  }
  const measured = [startUp, screens, keystrokes, records, toutes, saves, statistics]
    .filter((part) => part === startUp || parts.has(part.name));
  // Part by part, one engine then the other: both see the machine's load of the same minutes.
  for (const part of measured) {
    for (const side of sides) await part(side);
  }
  printTable();
  for (const side of sides) {
    const errors = await side.e.evaluate(() => window.__errors);
    if (errors.length) console.log(`${side.name}: page errors:`, errors);
  }
} finally {
  for (const side of sides) {
    await side.e?.close();
    await side.host.stop();
  }
}

function printTable() {
  console.log(`\n${counts.patients} patients, ${counts.consultations} consultations, ${counts.appointments} appointments; ` +
    `${RUNS} runs (${LONG_RUNS} for the long ones): median (min–max)\n`);
  const rows = [...new Set(sides.flatMap((side) => [...side.figures.keys()]))];
  const cell = (side, row) => (side.figures.has(row) ? fmtSpread(side.figures.get(row).values, side.figures.get(row).unit) : '–');
  const median = (side, row) => side.figures.has(row) ? spread(side.figures.get(row).values).median : NaN;
  const width = Math.max(...rows.map((k) => k.length));
  const cols = sides.map((side) => Math.max(side.name.length, ...rows.map((row) => cell(side, row).length)));
  const ratio = sides.length === 2 ? (row) => (median(sides[1], row) / median(sides[0], row)).toFixed(2) : () => '';
  console.log(`  ${''.padEnd(width)}  ${sides.map((side, i) => side.name.padEnd(cols[i])).join('  ')}` +
    (sides.length === 2 ? `  ${sides[1].name}/${sides[0].name}` : ''));
  for (const row of rows) console.log(`  ${row.padEnd(width)}  ${sides.map((side, i) => cell(side, row).padEnd(cols[i])).join('  ')}  ${ratio(row)}`);
  for (const side of sides) {
    const startup = median(side, 'start-up: PIN to the drawn dashboard');
    const lists = median(side, 'the four list commands alone (in parallel, answers parsed)');
    console.log(`\n  ${side.name}: start-up / the four list commands (medians): ${(startup / lists).toFixed(2)}`);
  }
}
