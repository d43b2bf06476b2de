// The patients list when it is long: only the rows near the screen are drawn, and what the user
// sees (the rows and separators on screen at any scroll position, the end of the list, the
// keyboard path through every row, the marked row, a search or a save while scrolled) stays what
// the whole list showed.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { clearToasts } from './app-support.mjs';
import { launch } from './lib/browser.mjs';
import { scrollPage, seenExpression } from './lib/window-list.mjs';
import { fillForm, openScreen, storedPatient, waitToast } from './patients-support.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

const FIRST = ['Amel', 'Bilal', 'Chems', 'Dalia', 'Elias', 'Farid', 'Hana', 'Karim', 'Lina', 'Mehdi', 'Nadia', 'Omar',
  'Rania', 'Samir', 'Tarek', 'Walid', 'Yasmine', 'Zohra'];
const PER_NAME = 80;
const TWIN = 'Samir Ben 040';
// In the list's order: each first name's patients by number; a second "Samir Ben 040" (the
// namesake, after the first as the records hold them) is added at the end of the records.
const RECORDS = FIRST.flatMap((first, f) => Array.from({ length: PER_NAME }, (_, i) => {
  const name = `${first} Ben ${String(i).padStart(3, '0')}`;
  return storedPatient({ id: `w${f}-${i}`, name, initials: first[0] + 'B', age: 30, phone: `0550 ${f} ${i}`, dob: name === TWIN ? '01/02/1990' : '—' });
}));
RECORDS.push(storedPatient({ id: 'twin', name: TWIN, initials: 'SB', age: 40, phone: '0661 00', dob: '03/04/1983' }));

// What the whole list showed, top to bottom: "# " and each initial, then its patients' names.
function linesOf(names) {
  const sorted = FIRST.flatMap((first) => names.filter((n) => n.startsWith(first + ' ')).sort());
  const lines = [];
  let initial = null;
  for (const n of sorted) {
    if (n[0] !== initial) {
      initial = n[0];
      lines.push('# ' + initial);
    }
    lines.push(n === TWIN ? n + ' (homonyme)' : n);
  }
  return lines;
}
const NAMES = RECORDS.map((p) => p.name);

// The rows and separators on screen, top to bottom, and whether they leave no gap on screen.
const SEEN = seenExpression({ list: 'patientsList', rows: '.pat-row', heads: '.pat-sep', name: '.pat-name' });
// Taken in the frame that shows the list's last redraw.
const onScreen = (page) => page.evaluate(`new Promise((r) => requestAnimationFrame(() => r(${SEEN})))`);
const scrollTo = (page, where) => scrollPage(page, SEEN, where);

// Scrolls to the line `k` of the whole list `expected`, from the heights of the rows and
// separators drawn.
async function scrollToLine(page, expected, k) {
  const seps = expected.slice(0, k).filter((l) => l.startsWith('# ')).length;
  await page.evaluate(([rows, seps]) => {
    const list = document.getElementById('patientsList');
    const rowH = list.querySelector('.pat-row:not(:last-child)').getBoundingClientRect().height;
    const sepH = list.querySelector('.pat-sep').getBoundingClientRect().height;
    window.scrollTo(0, Math.round(scrollY + list.getBoundingClientRect().top + rows * rowH + seps * sepH - 200));
  }, [k - seps, seps]);
  await page.waitForFunction(`${SEEN}.whole`);
}

// Types `text` into the search field as one input event; what is on screen in the frame that
// draws the list again.
const typeSearch = (page, text) => page.evaluate(`(() => {
  const field = document.getElementById('patSearch');
  field.value = ${JSON.stringify(text)};
  field.dispatchEvent(new Event('input', { bubbles: true }));
  return new Promise((r) => requestAnimationFrame(() => r(${SEEN})));
})()`);

// The lines on screen (or `seen`) are a gapless run of `expected`; returns where that run starts.
async function assertShows(page, expected, label, seen) {
  const { lines, whole } = seen || await onScreen(page);
  assert.ok(whole, `${label}: a gap on screen`);
  const at = expected.indexOf(lines[0]);
  assert.ok(at >= 0, `${label}: ${lines[0]}`);
  assert.deepEqual(lines, expected.slice(at, at + lines.length), label);
  return at;
}

const focusedName = (page) => page.evaluate(() => document.activeElement.closest('.pat-row')?.querySelector('.pat-name').textContent);
const rowsOnly = (lines) => lines.filter((l) => !l.startsWith('# '));

describe('a long list of patients', () => {
  let env;
  before(async () => {
    env = await openScreen(browser);
    await env.page.evaluate((records) => {
      Frame.PATIENTS.push(...records);
      Patients.renderPatients('');
    }, RECORDS);
  });
  after(async () => env?.close());

  test('draws a few rows but shows, wherever it is scrolled, the rows and separators of the whole list', async () => {
    const { page } = env;
    const expected = linesOf(NAMES);
    const drawn = await page.evaluate(() => document.querySelectorAll('#patientsList .pat-row').length);
    assert.ok(drawn < 200, `${drawn} rows drawn`);
    // The list is as high as all its rows.
    assert.ok(await page.evaluate((n) => document.getElementById('patientsList').offsetHeight > n * 55, RECORDS.length));
    for (const where of [0, 0.37, 0.5, 0.9, 'end', 0.02]) {
      await scrollTo(page, where);
      const at = await assertShows(page, expected, `at ${where}`);
      // Every row drawn holds its history button.
      assert.equal(await page.locator('#patientsList .pat-row:not(:has(.pat-hist))').count(), 0, `at ${where}`);
      if (where === 0) assert.equal(at, 0);
      if (where === 'end') assert.deepEqual((await onScreen(page)).lines.slice(-3), expected.slice(-3));
    }
    await scrollToLine(page, expected, expected.indexOf(TWIN + ' (homonyme)'));
    await assertShows(page, expected, 'at the namesakes');
    assert.equal((await onScreen(page)).lines.filter((l) => l === TWIN + ' (homonyme)').length, 2);
    await scrollTo(page, 0);
    assert.deepEqual(page.errors, []);
  });

  test('Tab from the filters walks every row in order beyond the drawn ones, Shift+Tab back from the last', async () => {
    const { page } = env;
    const rows = rowsOnly(linesOf(NAMES));
    await page.focus('#btn-pat-reset');
    for (let k = 0; k < 100; k++) {
      await page.keyboard.press('Tab');
      assert.equal(await focusedName(page), rows[k], `row ${k}`);
      // The row's history button, then the next row.
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains('pat-hist')), true, `row ${k}`);
      assert.equal(await focusedName(page), rows[k], `row ${k}`);
    }
    // Scrolled far away and back: the focus is still on its row, and Tab goes on from it.
    await scrollTo(page, 'end');
    assert.equal(await focusedName(page), rows[99]);
    await page.keyboard.press('Tab');
    assert.equal(await focusedName(page), rows[100]);

    const last = await page.$$eval('#patientsList .pat-row', (rs) => rs[rs.length - 1].dataset.pid);
    await page.focus(`#patientsList .pat-row[data-pid="${last}"]`);
    assert.equal(await focusedName(page), rows[rows.length - 1]);
    for (let k = rows.length - 2; k >= rows.length - 60; k--) {
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains('pat-row')), true, `row ${k}`);
      assert.equal(await focusedName(page), rows[k], `row ${k}`);
    }
    await page.evaluate(() => document.activeElement.blur());
    await scrollTo(page, 0);
  });

  test('a search typed while scrolled far down shows its rows at once, and emptying it brings the whole list back', async () => {
    const { page } = env;
    const searches = [
      ['a', (n) => n.toLowerCase().includes('a')], // most of the list: drawn as a window still
      ['mehdi', (n) => n.startsWith('Mehdi ')], // a few screens: drawn whole
      ['', () => true],
    ];
    // At the end of the list, which the search shortens by more than a screen.
    for (const [text, keeps] of searches) {
      await scrollTo(page, 'end');
      await assertShows(page, linesOf(NAMES.filter(keeps)), `"${text}"`, await typeSearch(page, text));
    }
    await scrollTo(page, 'end');
    assert.deepEqual((await onScreen(page)).lines.slice(-2), linesOf(NAMES).slice(-2));
    await scrollTo(page, 0);
    assert.deepEqual(page.errors, []);
  });

  test('the row the guided tour points at is brought on screen, drawn among its neighbours', async () => {
    const { page } = env;
    const far = RECORDS[FIRST.indexOf('Rania') * PER_NAME + 10];
    assert.equal(await page.locator(`#patientsList .pat-row[data-pid="${far.id}"]`).count(), 0);
    await page.evaluate((id) => Patients.showPatientRow(id), far.id);
    const box = await page.evaluate((id) => document.querySelector(`#patientsList .pat-row[data-pid="${id}"]`)?.getBoundingClientRect().toJSON(), far.id);
    assert.ok(box && box.top >= 0 && box.bottom <= await page.evaluate(() => innerHeight), JSON.stringify(box));
    await assertShows(page, linesOf(NAMES), 'around the row');
    await scrollTo(page, 0);
  });

  test('the marked row, an edit and a rename saved while scrolled show where the list is', async () => {
    const { page } = env;
    // A record opened for a row not drawn: the row is marked once it is scrolled to.
    const far = RECORDS[FIRST.indexOf('Walid') * PER_NAME + 30];
    assert.equal(await page.locator(`#patientsList .pat-row[data-pid="${far.id}"]`).count(), 0);
    await page.evaluate((id) => PatientRecord.openPatient(id), far.id);
    await scrollToLine(page, linesOf(NAMES), linesOf(NAMES).indexOf(far.name));
    await page.waitForFunction((id) => document.querySelector(`#patientsList .pat-row[data-pid="${id}"]`), far.id);
    assert.deepEqual(await page.$$eval('#patientsList .pat-row.selected', (rs) => rs.map((r) => r.dataset.pid)), [far.id]);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#patientsList .pat-row.selected').count(), 0);

    await scrollTo(page, 0.5);
    const { lines } = await onScreen(page);
    const target = RECORDS.find((p) => p.name === rowsOnly(lines)[5]);
    const edit = async (fields, toast) => {
      await clearToasts(page);
      await page.click(`#patientsList .pat-row[data-pid="${target.id}"]`);
      await page.click('#btn-pm-edit');
      await fillForm(page, fields);
      await page.click('#btn-save-patient');
      await waitToast(page, 'success', toast);
    };
    await edit({ phone: '0770 12 34 56' }, 'Patient mis à jour');
    assert.match(await page.textContent(`#patientsList .pat-row[data-pid="${target.id}"] .pat-meta`), /0770 12 34 56/);
    await assertShows(page, linesOf(NAMES), 'after an edit');

    // Renamed to the top of the list: gone from where it was, first of the list.
    const [first, last] = ['Aaron', 'Ben 999'];
    await edit({ first, last }, 'Patient mis à jour');
    const renamed = ['# A', 'Aaron Ben 999', ...linesOf(NAMES.filter((n) => n !== target.name)).slice(1)];
    await assertShows(page, renamed, 'after a rename');
    await scrollTo(page, 0);
    assert.deepEqual((await onScreen(page)).lines.slice(0, 3), renamed.slice(0, 3));
    assert.deepEqual(page.errors, []);
  });
});
