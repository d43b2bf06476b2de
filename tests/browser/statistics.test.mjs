// The statistics screen over records stored through the real native side: bins of a week that
// crosses the spring daylight-saving change, impossible dates, amounts stored as text or not at
// all, a negative net, and the diagnoses; figures read from the page and from its SVG.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PIN } from './app-support.mjs';
import { launch } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';

// Sunday 29 March 2026, noon in Paris: the clocks went forward at 02:00 that night, so the
// week from Monday 23 is one hour short of six whole days by the time it reaches Sunday.
const NOW = new Date('2026-03-29T10:00:00Z');

const consult = (id, date, fields = {}) => ({ id, patient: 'P ' + id, date, ...fields });
const CONSULTS = [
  consult('mon-1', '2026-03-23', { montant: 1000 }),
  consult('mon-2', '2026-03-23', { montant: '1500' }),
  consult('tue', '2026-03-24', { montant: 'beaucoup' }),
  consult('tue-op', '2026-03-24', { montant: 5000, entryType: 'operation' }),
  consult('sun', '2026-03-29', { montant: 2000, couts: 2500 }),
  consult('next-mon', '2026-03-30', { montant: 700 }),
  consult('feb-30', '2026-02-30', { montant: 9999 }),
  consult('month-13', '2026-13-01', { montant: 9999 }),
  consult('day-7', '2026-03-07'),
  consult('day-8', '2026-03-08'),
  consult('last-year', '2025-03-23', { montant: 400 }),
  consult('no-amount', '2026-03-28', { montant: null }),
];
// Diagnoses of last year: counted in the diagnoses, outside every period shown below.
// The list comes back newest first, so counts are kept apart: only the two inside "Autres" tie.
const DIAGS = [
  '  Angine ', ...Array(5).fill('Angine'), ...Array(5).fill('Grippe'), ...Array(4).fill('HTA'), ...Array(3).fill('Asthme'),
  'Otite', 'Otite ', 'Migraine', '<img src=x onerror=alert(1)>', '—', '   ', '',
];
// A consultation without a real date is in no figure, its diagnosis included.
const UNDATED = [
  consult('u-empty', '', { diag: 'Angine' }), consult('u-feb', '2026-02-30', { diag: 'Angine' }),
  consult('u-short', '2026-3-5', { diag: 'Grippe' }), consult('u-zero', '0000-03-05', { diag: 'Zona' }),
  consult('u-none', undefined, { diag: 'Zona' }), consult('u-number', 20260305, { diag: 'Zona' }),
];
const APPTS = [
  { id: 'op-done', type: 'operation', date: '2026-03-25', start: 600, status: 'completed', montant: 10000, couts: 4000, patient: 'X' },
  { id: 'op-planned', type: 'operation', date: '2026-03-26', start: 600, status: 'planned', montant: 8000, patient: 'Y' },
  { id: 'rdv', type: 'consultation', date: '2026-03-25', start: 540, patient: 'Z' },
];

let browser;
let host;
let context;
let page;
before(async () => {
  host = await startHost();
  await host.invoke('create_account', { password: PIN });
  for (const c of CONSULTS) await host.invoke('save_consultation', { consult: c });
  for (const [i, diag] of DIAGS.entries()) await host.invoke('save_consultation', { consult: { id: 'd' + String(i).padStart(2, '0'), patient: 'D', date: '2025-06-1' + (i % 10), diag } });
  for (const c of UNDATED) await host.invoke('save_consultation', { consult: c });
  for (const a of APPTS) await host.invoke('save_appointment', { appointment: a });
  browser = await launch();
  context = await browser.newContext({ timezoneId: 'Europe/Paris' });
  page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  await page.clock.setFixedTime(NOW);
  await page.goto(host.url + 'halvexis-app.html');
  await page.waitForFunction(() => document.documentElement.style.visibility === '' && document.getElementById('dash-rdv-list').childElementCount > 0);
  await page.click('#mainNav [data-page="cabinet"]');
  await page.click('.cab-card[data-go="statistiques"]');
  await page.waitForSelector('#stat-bar-chart svg');
});
after(async () => {
  await context?.close();
  await browser?.close();
  await host?.stop();
});

const text = (sel) => page.$eval(sel, (el) => el.textContent.replace(/\s/g, ' '));
const bars = (sel) => page.$$eval(sel + ' rect.stat-bar', (els) => els.map((r) => ({
  x: Number(r.getAttribute('x')), h: Number(r.getAttribute('height')), fill: r.getAttribute('fill'),
})));

test('the week: Sunday in its own bin, impossible dates nowhere, operations once', async () => {
  assert.equal(await text('#stat-today-date'), "Aujourd'hui — 29 mars");
  assert.equal(await text('#stat-bar-subtitle'), 'Jours de la semaine');
  // Mon 2, Tue 1 (the operation's consultation left out), Wed and Thu the two operations,
  // Sat the consultation without an amount, Sun 1.
  const week = await bars('#stat-bar-chart');
  assert.equal(week.length, 6);
  const plotH = 200 - 20 - 32;
  assert.deepEqual(week.map((b) => b.h), [plotH, plotH / 2, plotH / 2, plotH / 2, plotH / 2, plotH / 2]);
  assert.deepEqual(week.map((b) => b.fill), ['#3B82F6', '#BFDBFE', '#BFDBFE', '#BFDBFE', '#BFDBFE', '#BFDBFE']);
  const labels = await page.$$eval('#stat-bar-chart text.stat-bin-label', (els) => els.map((e) => e.textContent));
  assert.deepEqual(labels, ['Lun', 'Mar', 'Mer', 'Jeu', 'Ven', 'Sam', 'Dim']);
  // The last bar stands in the last step: Sunday was not floored into Saturday.
  const step = (560 - 34 - 12) / 7;
  assert.ok(week[5].x > 34 + step * 6, JSON.stringify(week));
  assert.equal(await text('#stat-bar-max-val'), '2');
  assert.equal(await text('#stat-bar-min-val'), '1');

  // Revenue: Mon 1000 + "1500", Wed the completed operation's 6000, Sun -500.
  assert.equal(await text('#stat-rev-subtitle'), 'Cette semaine');
  assert.equal(await text('#stat-rev-total'), '8 000 DA');
  assert.equal(await text('#stat-rev-max'), '6 000 DA');
  assert.equal(await text('#stat-rev-consults'), '5');
});

test('the enlarged revenue: stacks scaled to their positive part, negative net shown', async () => {
  await page.click('[data-stat-open="revenus"]');
  await page.waitForSelector('#statRevenusModal', { state: 'visible' });
  const segs = await page.$$eval('#stat-rev-chart-modal rect', (els) => els.map((r) => ({
    cls: r.getAttribute('class'), y: Number(r.getAttribute('y')), h: Number(r.getAttribute('height')), rx: r.getAttribute('rx'),
  })));
  const plotH = 300 - 24 - 40;
  const base = 24 + plotH;
  assert.deepEqual(segs.map((s) => s.cls), ['stat-seg-consult', 'stat-seg-op']);
  const [mon, wed] = segs;
  assert.equal(wed.h, plotH);
  assert.equal(wed.y, 24);
  assert.equal(Math.round(mon.h * 100) / 100, Math.round((2500 / 6000) * plotH * 100) / 100);
  assert.ok(segs.every((s) => s.y >= 24 && s.y + s.h <= base + 0.01));
  const values = await page.$$eval('#stat-rev-chart-modal text.stat-bar-value', (els) => els.map((e) => [e.textContent, e.getAttribute('font-weight')]));
  assert.deepEqual(values, [['3k', null], ['6k', '700'], ['-500', null]]);
  const tiles = await page.$$eval('#stat-rev-total-modal .stat-tile', (els) => els.map((e) => e.textContent.replace(/\s/g, ' ')));
  assert.deepEqual(tiles, ['Total8 000 DA', 'Meilleur jour6 000 DAMer', 'Jours actifs2sur 7']);
  await page.keyboard.press('Escape');
});

test('periods: the month, then ten years leave the revenue card on the month', async () => {
  await page.click('#stat-period-seg button[data-period="mois"]');
  assert.equal(await text('#stat-bar-subtitle'), 'Semaines du mois');
  assert.deepEqual((await bars('#stat-bar-chart')).map((b) => b.fill), ['#BFDBFE', '#BFDBFE', '#3B82F6']);
  assert.equal(await text('#stat-rev-subtitle'), 'Ce mois');
  // March: 1000 + 1500 + 6000 - 500 + 700 (the 30th, in week 4).
  assert.equal(await text('#stat-rev-total'), '8 700 DA');

  await page.click('#stat-period-seg button[data-period="dixans"]');
  assert.equal(await text('#stat-bar-subtitle'), 'Années');
  const years = await page.$$eval('#stat-bar-chart text.stat-bin-label', (els) => els.map((e) => e.textContent));
  assert.deepEqual([years[0], years.at(-1)], ['2017', '2026']);
  assert.equal((await bars('#stat-bar-chart')).length, 2);
  assert.equal(await text('#stat-rev-subtitle'), 'Ce mois');

  await page.click('[data-stat-open="revenus"]');
  assert.equal(await page.$eval('#stat-rev-period-seg button.active', (b) => b.dataset.period), 'mois');
  assert.equal(await text('#stat-rev-subtitle-modal'), 'Ce mois');
  await page.keyboard.press('Escape');
});

test('the year: March in its own month, the revenue card on the year', async () => {
  await page.click('#stat-period-seg button[data-period="annee"]');
  assert.equal(await text('#stat-bar-subtitle'), "Mois de l'année");
  // Every March record of the week test, the month's 7th, 8th and 30th, both operations.
  const year = await bars('#stat-bar-chart');
  assert.equal(year.length, 1);
  const step = (560 - 34 - 12) / 12;
  assert.ok(year[0].x > 34 + step * 2 && year[0].x < 34 + step * 3, JSON.stringify(year));
  assert.equal(await text('#stat-bar-max-val'), '10');
  assert.equal(await text('#stat-rev-subtitle'), 'Cette année');
  assert.equal(await text('#stat-rev-total'), '8 700 DA');
  assert.equal(await text('#stat-rev-max'), '6 000 DA');
  assert.equal(await text('#stat-rev-consults'), '8');
});

test('diagnoses: trimmed, five colours and "Autres", names shown as text', async () => {
  const chips = await page.$$eval('#stat-donut-chips .stat-chip', (els) => els.map((e) => e.textContent));
  assert.deepEqual(chips, ['● Angine 6', '● Grippe 5', '● HTA 4', '● Asthme 3']);
  await page.focus('[data-stat-open="donut"] .stat-hint');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#statDonutModal', { state: 'visible' });
  const rows = await page.$$eval('#stat-donut-chart-modal .stat-leg-row', (els) => els.map((e) => [
    e.querySelector('.stat-leg-name').textContent, e.querySelector('.stat-leg-count').textContent, e.querySelector('.stat-leg-pct').textContent,
  ]));
  assert.deepEqual(rows, [
    ['Angine', '6', '27%'], ['Grippe', '5', '23%'], ['HTA', '4', '18%'], ['Asthme', '3', '14%'], ['Otite', '2', '9%'], ['Autres', '2', '9%'],
  ]);
  assert.equal(await page.locator('#stat-donut-chart-modal path.stat-donut-seg').count(), 6);
  assert.equal(await page.$eval('#stat-donut-chart-modal text.stat-total', (e) => e.textContent), '22');
  const others = page.locator('#stat-donut-chart-modal .stat-leg-others');
  assert.equal(await others.isVisible(), false);
  await page.click('#stat-donut-chart-modal [data-stat-others]');
  const inside = await others.locator('div').allTextContents();
  assert.deepEqual(inside.sort(), ['<img src=x onerror=alert(1)>1', 'Migraine1']);
  assert.equal(await page.locator('#statDonutModal img').count(), 0);
  assert.deepEqual(page.errors, []);
});
