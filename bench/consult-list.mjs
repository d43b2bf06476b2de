// Times the consultation list and the agenda with a large practice in Chromium: 50,000
// consultations and 5,000 appointments in the working copy. Each figure runs from the user's
// action to the next painted frame (the handler, style, layout and paint), or until the whole
// list is in place, median of 7 runs.
//
//   TNV_TEST_HOST=build/test/src/shell/tnv-test-host node bench/consult-list.mjs
import { PIN } from '../tests/browser/app-support.mjs';
import { launch } from '../tests/browser/lib/browser.mjs';
import { startHost } from '../tests/browser/lib/host.mjs';

const CONSULTS = 50000;
const APPTS = 5000;
const RUNS = 7;

const host = await startHost();
const browser = await launch();
try {
  await host.invoke('create_account', { password: PIN });
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await page.goto(host.url + 'halvexis-app.html');
  await page.waitForFunction(() => document.documentElement.style.visibility === '');
  await page.waitForLoadState('networkidle');

  // Records as the start-up would hold them: about 1,800 patients, three years of days.
  await page.evaluate(([nc, na]) => {
    const motifs = ['Toux', 'Fièvre', 'Contrôle tension', 'Douleur abdominale', 'Certificat', 'Suivi diabète'];
    const day = (i) => {
      const d = new Date();
      d.setDate(d.getDate() - (i % 1100));
      return Helpers.fmtDate(d);
    };
    for (let i = 0; i < nc; i++) {
      Frame.CONSULTS.push({
        id: 'c' + i, patient: 'Patient ' + (i % 1800) + ' Nom' + (i % 97), date: day(i), time: '09:' + String(i % 60).padStart(2, '0'),
        motif: motifs[i % motifs.length], diag: 'Diagnostic ' + (i % 40), presc: '—', obs: '', inst: '', montant: 1500,
        ...(i % 10 === 0 ? { entryType: 'operation', opId: 'a' + i } : {}),
      });
    }
    const today = new Date();
    for (let i = 0; i < na; i++) {
      const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() + (i % 250) - 125);
      Frame.APPTS.push({ id: 'a' + i, patient: 'Patient ' + (i % 1800), type: ['consultation', 'controle', 'urgence', 'operation'][i % 4],
        start: 480 + (i % 27) * 20, dur: 20, date: Helpers.fmtDate(d) });
    }
  }, [CONSULTS, APPTS]);

  // One action, then wait for the frame after it has been painted.
  const timeAction = (action, done) =>
    page.evaluate(async ([code, doneCode]) => {
      const t0 = performance.now();
      new Function(code)();
      const finished = doneCode ? new Function('return (' + doneCode + ')()') : () => true;
      do await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      while (!finished());
      return performance.now() - t0;
    }, [action, done ? done.toString() : null]);

  const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const figures = {};
  const measure = async (name, prepare, action, done) => {
    const runs = [];
    for (let i = 0; i < RUNS; i++) {
      if (prepare) await page.evaluate(prepare);
      runs.push(await timeAction(action, done));
    }
    figures[name] = median(runs);
  };

  await page.evaluate(() => Frame.goPage('consultations'));
  // "Toutes" pressed from today's list.
  await measure('"Toutes" (50,000 rows, grouped by day): first frame',
    'if (Consultations.conViewAll) Consultations.toggleConViewAll();',
    "document.getElementById('conViewAllBtn').click();");
  // The whole list in place: as high as all its rows and day headings (the rows near the screen
  // drawn, the others holding their place), or every row in the page.
  const allItems = "window.__conAll = ConsultSearch._groupedItems(ConsultSearch._chooseConsults(''), Helpers.fmtDate(new Date()));";
  await measure('"Toutes": every row in place',
    'if (Consultations.conViewAll) Consultations.toggleConViewAll(); ' + allItems,
    "document.getElementById('conViewAllBtn').click();",
    () => {
      const el = document.getElementById('conToday');
      const items = window.__conAll;
      if (el.childElementCount === items.length) return true;
      const heads = items.filter((it) => it.head !== undefined).length;
      const row = el.querySelector('.con-row:not(:last-child)');
      const head = el.querySelector('.con-group-head');
      if (!row || !head) return false;
      const full = (items.length - heads) * row.getBoundingClientRect().height + heads * head.getBoundingClientRect().height;
      return Math.abs(el.clientHeight - full) <= 2;
    });
  // From the top of the list to its last row on screen.
  await measure('"Toutes": scrolled to the last row',
    'if (!Consultations.conViewAll) Consultations.toggleConViewAll(); window.scrollTo(0, 0); ' + allItems,
    "const el = document.getElementById('conToday'); window.scrollBy(0, el.getBoundingClientRect().bottom - innerHeight);",
    () => {
      const last = document.getElementById('conToday').lastElementChild;
      const r = last.getBoundingClientRect();
      return last.dataset.cid === String(window.__conAll.at(-1).id) &&
        r.top >= 0 && r.bottom <= innerHeight + 0.5;
    });
  await page.evaluate(() => window.scrollTo(0, 0));
  // One keystroke in the search field while all consultations are shown.
  await measure('one search keystroke ("p" over all rows)',
    "if (!Consultations.conViewAll) Consultations.toggleConViewAll(); document.getElementById('conSearch').value = '';",
    "const f = document.getElementById('conSearch'); f.value = 'p'; f.dispatchEvent(new Event('input'));");
  await measure('one search keystroke narrowing to one patient ("patient 17 nom17")',
    "if (!Consultations.conViewAll) Consultations.toggleConViewAll(); document.getElementById('conSearch').value = 'patient 17 nom1';",
    "const f = document.getElementById('conSearch'); f.value = 'patient 17 nom17'; f.dispatchEvent(new Event('input'));");
  await page.evaluate(() => {
    document.getElementById('conSearch').value = '';
    Frame.goPage('agenda');
  });
  await measure('agenda day view (5,000 appointments)', "Agenda.setAgendaView('jour');", 'Agenda.changeDay(1);');
  await measure('agenda week view (5,000 appointments)', "Agenda.setAgendaView('semaine');", 'Agenda.changeDay(7);');

  for (const [name, ms] of Object.entries(figures)) console.log(`${name.padEnd(62)} ${ms.toFixed(0).padStart(6)} ms`);
} finally {
  await browser.close();
  await host.stop();
}
