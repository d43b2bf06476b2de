// Page benchmark of the patients screen with a big practice: the real application page in
// Chromium against the test host, the patients stored through the native side first.
//
//   node bench/patients_page.mjs [--patients 5000] [--runs 7] [--host PATH]
//
// The host defaults to the bench preset's build, then the test preset's. Each figure is the
// time from the action (a click, a key, a page switch) until the frame that shows its result
// has been painted (two animation frames later), as the page itself measures it; the median
// and the range of the runs are printed.
import { parseArgs } from 'node:util';
import { fmtSpread, installTiming, patient, useHost } from './practice-data.mjs';

const { values: opts } = parseArgs({
  options: {
    patients: { type: 'string', default: '5000' },
    runs: { type: 'string', default: '7' },
    host: { type: 'string' },
  },
});
const COUNT = Number(opts.patients);
const RUNS = Number(opts.runs);
useHost(opts.host);

const { startHost } = await import('../tests/browser/lib/host.mjs');
const { launch, openPage } = await import('../tests/browser/lib/browser.mjs');

const host = await startHost();
const browser = await launch();
try {
  await host.invoke('create_account', { password: '482915' });
  for (let i = 0; i < COUNT; i += 16) {
    await Promise.all(
      Array.from({ length: Math.min(16, COUNT - i) }, (_, j) => host.invoke('save_patient_data', { patient: patient(i + j) })),
    );
  }

  const page = await openPage(browser);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(host.url + 'halvexis-app.html');
  await page.waitForFunction(
    (n) => document.documentElement.style.visibility === '' && Frame.PATIENTS.length === n && !!document.querySelector('#pat-letters button'),
    COUNT,
    { timeout: 120000 },
  );
  await installTiming(page);
  page.setDefaultTimeout(120000);
  const time = (src) => page.evaluate((src) => window.__time(eval(src)), src);

  const figures = { 'list, first opening': [], 'list, opened again': [], 'record, open': [], 'record, close': [], keystroke: [] };
  figures['list, first opening'].push(await time("() => Frame.goPage('patients')"));
  for (let run = 0; run < RUNS; run++) {
    await time("() => Frame.goPage('cabinet')");
    figures['list, opened again'].push(await time("() => Frame.goPage('patients')"));

    const id = `bench-${(run * 997) % COUNT}`;
    figures['record, open'].push(await time(`() => PatientRecord.openPatient('${id}')`));
    figures['record, close'].push(await time('() => Dialogs.closeOverlay()'));

    await page.fill('#patSearch', '');
    await page.evaluate(() => window.__painted());
    // One letter that every stored name holds, so the list stays the same: the field's input
    // event, as a key gives it.
    figures.keystroke.push(
      await time("() => { const f = document.getElementById('patSearch'); f.value += 'a'; f.dispatchEvent(new Event('input', { bubbles: true })); }"),
    );
  }
  await page.fill('#patSearch', '');

  console.log(`patients screen, ${COUNT} patients, ${RUNS} runs (median, min–max):`);
  for (const [name, values] of Object.entries(figures)) console.log(`  ${name.padEnd(22)} ${fmtSpread(values)}`);
  if (page.errors.length) console.log('page errors:', page.errors.map((e) => e.message));
} finally {
  await browser.close();
  await host.stop();
}
