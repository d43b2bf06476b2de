// Page benchmark (not a test): the statistics page and its PDF report over a large practice.
// 50,000 consultations and 5,000 appointments are put into the page's working copy (the native
// side's own list times are measured by bench_records), then the page is drawn and the report
// rendered a few times; the median and the range are printed.
//
//   TNV_TEST_HOST=build/test/src/shell/tnv-test-host node bench/stats-page.mjs
import { launch } from '../tests/browser/lib/browser.mjs';
import { startHost } from '../tests/browser/lib/host.mjs';

const RUNS = 5;
const host = await startHost();
await host.invoke('create_account', { password: '482915' });
const browser = await launch();
const page = await browser.newPage();
await page.goto(host.url + 'halvexis-app.html');
await page.waitForFunction(() => document.documentElement.style.visibility === '' && document.getElementById('dash-rdv-list').childElementCount > 0);
await page.evaluate(() => {
  const iso = (d) => Helpers.toIso(d);
  const diags = Array.from({ length: 60 }, (_, i) => 'Diagnostic ' + i);
  const today = new Date();
  for (let i = 0; i < 50000; i++) {
    const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() - (i % 4000));
    Frame.CONSULTS.push({ id: 'c' + i, patient: 'Patient ' + (i % 5000), date: iso(d), diag: diags[(i * 7) % 60], montant: 1500 + (i % 4) * 500, couts: i % 9 === 0 ? 800 : 0 });
  }
  for (let i = 0; i < 5000; i++) {
    const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() - (i % 400));
    Frame.APPTS.push({ id: 'a' + i, date: iso(d), start: 480 + (i % 40) * 15, type: i % 10 === 0 ? 'operation' : 'consultation', status: 'completed', montant: 20000, patient: 'P' + i });
  }
});

function summary(name, times) {
  const s = [...times].sort((a, b) => a - b);
  console.log(`${name}: median ${s[Math.floor(s.length / 2)].toFixed(0)} ms (${s[0].toFixed(0)}–${s.at(-1).toFixed(0)} ms over ${s.length} runs)`);
}

const draw = [];
for (let i = 0; i < RUNS; i++) {
  draw.push(await page.evaluate(() => {
    const t0 = performance.now();
    Frame.goPage('statistiques');
    // The drawing is synchronous; the next frame shows it laid out.
    return new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now() - t0)));
  }));
  await page.evaluate(() => Frame.goPage('dashboard'));
}
summary('statistics page drawn (50,000 consultations, 5,000 appointments)', draw);

const report = [];
for (let i = 0; i < 3; i++) {
  await host.queueDialog('save', null);
  report.push(await page.evaluate(async () => {
    for (const id of ['pdf-pick-bars', 'pdf-pick-donut', 'pdf-pick-revenus']) document.getElementById(id).checked = true;
    const t0 = performance.now();
    await StatsReport.confirmExportStatsPdf();
    return performance.now() - t0;
  }));
}
summary('report rendered, two pages, up to the save dialog', report);

await browser.close();
await host.stop();
