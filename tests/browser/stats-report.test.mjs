// The statistics PDF report, rendered for real with the bundled libraries and written by the
// native side where the save dialog answered: its pages, their size, the same layout in both
// themes, one export at a time and a cancelled dialog.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { PIN } from './app-support.mjs';
import { launch } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';

// The pages of each report are kept as pictures beside the test output, to be looked at.
const KEEP = path.join(process.cwd(), 'build', 'test', 'tests', 'browser', 'stats-report');
let browser;
let host;
let dir;

before(async () => {
  dir = await mkdtemp(path.join(tmpdir(), 'tnv-report-'));
  await mkdir(KEEP, { recursive: true });
  host = await startHost();
  await host.invoke('create_account', { password: PIN });
  await host.invoke('save_setting', { keyName: 'halvexis_profil', value: { nom: 'Amina <b>Benali</b>' } });
  await host.invoke('save_setting', { keyName: 'halvexis_cabinet', value: { nom: 'Cabinet des Oliviers' } });
  const days = ['2026-03-23', '2026-03-24', '2026-03-25', '2026-03-26'];
  const diags = ['Angine', 'Grippe', 'HTA', 'Asthme', 'Otite', 'Migraine', 'Lombalgie'];
  for (let i = 0; i < 24; i++) {
    await host.invoke('save_consultation', {
      consult: { id: 'c' + i, patient: 'P' + i, date: days[i % 4], diag: diags[i % 7], montant: 1500 + (i % 3) * 500 },
    });
  }
  await host.invoke('save_appointment', {
    appointment: { id: 'op', type: 'operation', date: '2026-03-25', start: 600, status: 'completed', montant: 30000, couts: 5000, patient: 'X' },
  });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await rm(dir, { recursive: true, force: true });
});

async function statsPage(theme) {
  await host.invoke('save_setting', { keyName: 'halvexis_prefs', value: { theme, sound: false } });
  const page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  await page.clock.setFixedTime(new Date('2026-03-26T10:00:00'));
  await page.goto(host.url + 'halvexis-app.html');
  await page.waitForFunction(() => document.documentElement.style.visibility === '' && document.getElementById('dash-rdv-list').childElementCount > 0);
  await page.evaluate(() => {
    Frame.goPage('statistiques');
    // Every toast text, kept: a toast itself is gone after three seconds.
    window.__toasts = [];
    const shown = Frame.notify;
    Frame.notify = (msg, type) => {
      window.__toasts.push(msg);
      return shown(msg, type);
    };
    // What each report page hands to html2canvas, which then draws it as it is: the texts that
    // mix words and spaces (the window's web view gives a word inside such a text a box rounded
    // to whole pixels, and html2canvas draws the word there, so spaces vanish), the shortened
    // texts that still run past their box, and the names of the legend.
    window.__drawn = [];
    const render = html2canvas;
    window.html2canvas = (el, opts) => {
      const mixed = [];
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!n.parentElement.closest('svg') && /\s/.test(n.data) && /\S/.test(n.data)) mixed.push(n.data);
      }
      const cut = Array.from(el.querySelectorAll('.sp-leg-name, .sp-tile-value, .sp-figure-value'));
      window.__drawn.push({
        mixed,
        overflow: cut.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent),
        names: Array.from(el.querySelectorAll('.sp-leg-name'), (e) => e.textContent),
      });
      return render(el, opts);
    };
  });
  return page;
}

// Starts the export from the page's button with the given boxes ticked; resolves once the page
// has shown the toast that ends it.
async function exportReport(page, picks) {
  await page.click('#btn-stat-pdf');
  await page.waitForSelector('#statsPdfModal', { state: 'visible' });
  for (const id of ['pdf-pick-bars', 'pdf-pick-donut', 'pdf-pick-revenus']) await page.setChecked('#' + id, picks.includes(id));
  const before = await page.evaluate(() => {
    window.__drawn = [];
    return window.__toasts.length;
  });
  await page.click('#btn-stats-pdf-go');
  await page.waitForFunction((n) => window.__toasts.length > n && !StatsReport._statsPdfBusy, before, { timeout: 120000 });
  return page.evaluate(() => window.__toasts.at(-1));
}

function pdfPages(file, name) {
  const info = execFileSync('pdfinfo', ['-f', '1', '-l', '99', file], { encoding: 'utf8' });
  const sizes = [...info.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => [Number(m[1]), Number(m[2])]);
  execFileSync('pdftoppm', ['-png', '-r', '60', file, path.join(KEEP, name)]);
  return sizes;
}

// The first page as a small picture: its width, its height and the mean of each of its red,
// green and blue channels, from 0 to 1 (read from the plain PPM that pdftoppm writes).
function firstPageLook(file) {
  execFileSync('pdftoppm', ['-r', '30', '-f', '1', '-l', '1', '-singlefile', file, file + '-look']);
  const ppm = readFileSync(file + '-look.ppm');
  const header = ppm.subarray(0, 20).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  const [w, h] = [Number(header[1]), Number(header[2])];
  const pixels = ppm.subarray(header[0].length);
  const sums = [0, 0, 0];
  for (let i = 0; i < w * h * 3; i++) sums[i % 3] += pixels[i];
  return [w, h, ...sums.map((s) => s / (w * h * 255))];
}

test('three charts give two A4 landscape pages, the same in the dark theme', async () => {
  const results = {};
  for (const theme of ['clair', 'sombre']) {
    const page = await statsPage(theme);
    const file = path.join(dir, `report-${theme}.pdf`);
    await host.queueDialog('save', file);
    assert.equal(await exportReport(page, ['pdf-pick-bars', 'pdf-pick-donut', 'pdf-pick-revenus']), 'Rapport PDF exporté ✓');
    const bytes = await readFile(file);
    assert.equal(bytes.subarray(0, 5).toString('latin1'), '%PDF-');
    const sizes = pdfPages(file, 'three-' + theme);
    assert.deepEqual(sizes, [[841.89, 595.28], [841.89, 595.28]]);
    results[theme] = firstPageLook(file);
    // The frame is emptied and hidden again.
    assert.deepEqual(await page.$eval('#stats-print-frame', (f) => [f.innerHTML, f.getAttribute('style')]), ['', 'display:none']);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
  const [w, h, r, g, b] = results.sombre;
  assert.ok(r > 0.85 && g > 0.85 && b > 0.85, 'a light page in the dark theme: ' + results.sombre);
  assert.deepEqual([w, h], results.clair.slice(0, 2));
  for (let i = 2; i < 5; i++) assert.ok(Math.abs(results.sombre[i] - results.clair[i]) < 0.01, `${results.sombre} / ${results.clair}`);
  const dialogs = (await host.dialogRequests()).filter((d) => d.kind === 'save');
  assert.equal(dialogs.at(-1).defaultPath, 'stats_tarnovelle_2026-03-26.pdf');
  assert.equal(dialogs.at(-1).title, 'Enregistrer le rapport PDF');
  assert.deepEqual(dialogs.at(-1).filters, [{ name: 'PDF', extensions: ['pdf'] }]);
});

// Every page of a report, read at 96 dots per inch (one pixel a CSS pixel): the top of the footer
// (its rule, the lowest row drawn across the sheet in the rule's grey), the lowest row above it
// where anything but the page's background is drawn, the lowest drawn row of the whole sheet, and
// whether anything is drawn in the side margins. A card whose content runs past its place draws
// over the footer, under it or off the sheet's edge.
function sheetRows(file) {
  const stem = file + '-sheet';
  execFileSync('pdftoppm', ['-r', '96', file, stem]);
  return readdirSync(path.dirname(file)).filter((f) => f.startsWith(path.basename(stem)) && f.endsWith('.ppm')).sort().map((f) => {
    const ppm = readFileSync(path.join(path.dirname(file), f));
    const header = ppm.subarray(0, 20).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
    const [w, h] = [Number(header[1]), Number(header[2])];
    const px = ppm.subarray(header[0].length);
    const near = (i, rgb, tol) => rgb.every((c, k) => Math.abs(px[i * 3 + k] - c) <= tol);
    const paper = [0xF5, 0xF5, 0xF7];
    const margin = Math.round((13 / 297) * w);
    const drawn = (y, x0, x1) => {
      for (let x = x0; x < x1; x++) if (!near(y * w + x, paper, 10)) return true;
      return false;
    };
    let footerTop = -1;
    for (let y = h - 1; y >= 0 && footerTop < 0; y--) {
      let rule = 0;
      for (let x = margin; x < w - margin; x++) if (near(y * w + x, [0xE5, 0xE5, 0xEA], 8)) rule++;
      if (rule > 0.9 * (w - 2 * margin)) footerTop = y;
    }
    let contentBottom = -1;
    for (let y = footerTop - 1; y >= 0 && contentBottom < 0; y--) if (drawn(y, 0, w)) contentBottom = y;
    let lowest = -1;
    for (let y = h - 1; y >= 0 && lowest < 0; y--) if (drawn(y, 0, w)) lowest = y;
    let sides = false;
    for (let y = 0; y < h && !sides; y++) sides = drawn(y, 0, margin - 2) || drawn(y, w - margin + 2, w);
    return { file: f, footerTop, contentBottom, lowest, sides, h };
  });
}

const LONG_DIAGS = [
  'Hypertension artérielle essentielle avec atteinte rénale chronique de stade 3 et protéinurie',
  'Diabète de type 2 non insulinodépendant déséquilibré malgré une bithérapie orale bien suivie',
  'Bronchopneumopathie chronique obstructive en exacerbation aiguë sur surinfection bactérienne',
  'Syndrome anxiodépressif réactionnel avec troubles du sommeil persistants depuis plusieurs mois',
  'Lombosciatique gauche L5 hyperalgique résistante aux antalgiques de palier deux habituels',
];

test('every choice of charts fits its sheets, long legends too, the footer at the foot', async () => {
  const cases = [
    { picks: ['pdf-pick-bars'], pages: 1 },
    { picks: ['pdf-pick-donut'], pages: 1 },
    { picks: ['pdf-pick-revenus'], pages: 1 },
    { picks: ['pdf-pick-bars', 'pdf-pick-donut'], pages: 1 },
    { picks: ['pdf-pick-bars', 'pdf-pick-revenus'], pages: 1 },
    { picks: ['pdf-pick-donut', 'pdf-pick-revenus'], pages: 1 },
    { picks: ['pdf-pick-bars', 'pdf-pick-donut', 'pdf-pick-revenus'], pages: 2 },
    // Five long diagnoses before "Autres", and amounts in the millions on the revenue split line.
    { name: 'long', picks: ['pdf-pick-donut', 'pdf-pick-revenus'], pages: 1, records: true },
    { name: 'long', picks: ['pdf-pick-bars', 'pdf-pick-donut', 'pdf-pick-revenus'], pages: 2 },
  ];
  let page = await statsPage('clair');
  for (const c of cases) {
    if (c.records) {
      await page.close();
      for (let i = 0; i < 30; i++) {
        await host.invoke('save_consultation', {
          consult: { id: 'long' + i, patient: 'L' + i, date: '2026-03-2' + (3 + (i % 4)), diag: LONG_DIAGS[i % 5], montant: 185000 + i * 1000 },
        });
      }
      await host.invoke('save_appointment', {
        appointment: { id: 'op-long', type: 'operation', date: '2026-03-24', start: 600, status: 'completed', montant: 4750000, couts: 125000, patient: 'Y' },
      });
      page = await statsPage('clair');
    }
    const name = (c.name ? c.name + '-' : '') + c.picks.map((p) => p.replace('pdf-pick-', '')).join('-');
    const file = path.join(dir, `report-${name}.pdf`);
    await host.queueDialog('save', file);
    assert.equal(await exportReport(page, c.picks), 'Rapport PDF exporté ✓', name);
    // Every word drawn from a text of its own, and a name too long for the legend shortened
    // with an ellipsis to what its row shows.
    const drawn = await page.evaluate(() => window.__drawn);
    assert.equal(drawn.length, c.pages, name);
    for (const d of drawn) {
      assert.deepEqual(d.mixed, [], name);
      assert.deepEqual(d.overflow, [], name);
    }
    const names = drawn.flatMap((d) => d.names);
    const shortened = names.filter((n) => n.endsWith('…') && LONG_DIAGS.some((l) => l.startsWith(n.slice(0, -1))));
    assert.equal(shortened.length, c.name === 'long' ? 5 : 0, `${name}: ${names}`);
    assert.deepEqual(pdfPages(file, name), Array(c.pages).fill([841.89, 595.28]), name);
    const sheets = sheetRows(file);
    assert.equal(sheets.length, c.pages, name);
    for (const s of sheets) {
      const what = `${name} ${s.file}: ${JSON.stringify(s)}`;
      // The footer stands at the foot: its rule 13 mm (49 px) and its own height above the edge.
      assert.ok(s.footerTop > s.h - 49 - 40 && s.footerTop < s.h - 49, what);
      // The cards end above it, with the page's gap (7 mm, 26 px) between them.
      assert.ok(s.contentBottom > 0 && s.contentBottom < s.footerTop - 20, what);
      // Under the rule only the footer's line of text, and nothing in the side margins.
      assert.ok(s.lowest < s.footerTop + 28, what);
      assert.equal(s.sides, false, what);
    }
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('nothing ticked, a second start while one runs, and a cancelled dialog', async () => {
  const page = await statsPage('clair');
  await page.click('#btn-stat-pdf');
  for (const id of ['pdf-pick-bars', 'pdf-pick-donut', 'pdf-pick-revenus']) await page.setChecked('#' + id, false);
  await page.click('#btn-stats-pdf-go');
  assert.deepEqual(await page.evaluate(() => window.__toasts), ['Sélectionnez au moins un graphique à exporter.']);
  assert.equal(await page.isVisible('#statsPdfModal'), true);
  await page.setChecked('#pdf-pick-bars', true);

  const saveDialogs = async () => (await host.dialogRequests()).filter((d) => d.kind === 'save').length;
  const dialogsBefore = await saveDialogs();
  const before = await readdir(dir);
  await host.queueDialog('save', null);
  const answers = await page.evaluate(async () => {
    const first = StatsReport.confirmExportStatsPdf();
    const second = StatsReport.confirmExportStatsPdf();
    StatsReport.exportStatsPdf();
    return Promise.all([first, second]);
  });
  assert.deepEqual(answers, [null, null].map(() => undefined));
  assert.deepEqual(await page.evaluate(() => window.__toasts.slice(1)), ['Un export PDF est déjà en cours.', 'Un export PDF est déjà en cours.']);
  assert.equal(await page.isVisible('#statsPdfModal'), false);
  assert.equal(await saveDialogs(), dialogsBefore + 1);
  assert.deepEqual(await readdir(dir), before);
  assert.deepEqual(page.errors, []);
  await page.close();
});
