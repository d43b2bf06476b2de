// The list of every consultation when it is long: only the rows near the screen are drawn, and
// what the user sees (the rows and day headings on screen at any scroll position, the end of the
// list, the keyboard path through the rows, the side panel's row, an edit) stays what the whole
// list showed.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { scrollPage, seenExpression } from './lib/window-list.mjs';
import { closeShared, openScreen, waitToast } from './records-screen.mjs';

after(closeShared);

const NOW = new Date('2024-03-14T10:00:00+01:00');
const DAYS = 400;
const PER_DAY = 4;

// The stored consultation edited below is the second of today's; the rest are in the working copy.
const STORED = { id: 'w-0-1', patient: 'P0-1', date: '2024-03-14', time: '08:01', motif: 'Motif 0-1', obs: '', diag: '—', presc: '—',
  inst: '', montant: 0, doctor: 'Dr. Benali' };

// What the whole list showed, top to bottom: "# " and each day heading, then its patients.
function expectedLines() {
  const lines = [];
  for (let d = 0; d < DAYS; d++) {
    const day = new Date(2024, 2, 14 - d);
    const shown = String(day.getDate()).padStart(2, '0') + '/' + String(day.getMonth() + 1).padStart(2, '0') + '/' + day.getFullYear();
    lines.push('# ' + (d === 0 ? "Aujourd'hui — " + shown : shown));
    for (let k = 0; k < PER_DAY; k++) lines.push(`P${d}-${k}`);
  }
  return lines;
}
const EXPECTED = expectedLines();

// The rows and headings on screen, top to bottom, and whether they leave no gap on screen.
const SEEN = seenExpression({ list: 'conToday', rows: '.con-row', heads: '.con-group-head', name: '.con-patient' });
const onScreen = (page) => page.evaluate(SEEN);
const scrollTo = (page, where) => scrollPage(page, SEEN, where);

const focusedPatient = (page) => page.evaluate(() => document.activeElement.closest('.con-row')?.querySelector('.con-patient').textContent);

let env;
before(async () => {
  env = await openScreen({ now: NOW, consults: [STORED], screen: 'consultations', viewport: { width: 1280, height: 900 } });
  await env.page.evaluate(([days, perDay]) => {
    const stored = Frame.CONSULTS.splice(0, Frame.CONSULTS.length)[0];
    for (let d = 0; d < days; d++) {
      const date = Helpers.fmtDate(new Date(2024, 2, 14 - d));
      for (let k = 0; k < perDay; k++) {
        Frame.CONSULTS.push(d === 0 && k === 1 ? stored : { id: `w-${d}-${k}`, patient: `P${d}-${k}`, date, time: '08:0' + k, motif: `Motif ${d}-${k}`, diag: '—', presc: '—', montant: 0 });
      }
    }
  }, [DAYS, PER_DAY]);
  await env.page.click('#conViewAllBtn');
});
after(async () => env?.close());

describe('a long list of every consultation', () => {
  test('draws a few rows but shows, wherever it is scrolled, the rows and headings of the whole list', async () => {
    const { page } = env;
    const drawn = await page.evaluate(() => document.querySelectorAll('#conToday .con-row').length);
    assert.ok(drawn < 200, `${drawn} rows drawn`);
    // The list is as high as all its rows.
    assert.ok(await page.evaluate(([n]) => document.getElementById('conToday').offsetHeight > n * 50, [DAYS * PER_DAY]));

    for (const where of [0, 0.37, 0.5, 0.9, 'end', 0.02]) {
      await scrollTo(page, where);
      const { lines } = await onScreen(page);
      const at = EXPECTED.indexOf(lines[0]);
      assert.ok(at >= 0, lines[0]);
      assert.deepEqual(lines, EXPECTED.slice(at, at + lines.length), `at ${where}`);
      if (where === 'end') assert.deepEqual(lines.slice(-PER_DAY - 1), EXPECTED.slice(-PER_DAY - 1));
    }
    await scrollTo(page, 0);
    assert.deepEqual(page.errors, []);
  });

  test('Tab walks the rows in their order beyond the first drawn ones, and the focused row stays drawn', async () => {
    const { page } = env;
    const rowsOnly = EXPECTED.filter((l) => !l.startsWith('# '));
    await page.focus('#conViewAllBtn');
    for (let k = 0; k < 90; k++) {
      await page.keyboard.press('Tab');
      assert.equal(await focusedPatient(page), rowsOnly[k]);
    }
    for (let k = 88; k >= 80; k--) {
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focusedPatient(page), rowsOnly[k]);
    }
    // Scrolled far away and back: the focus is still on its row, and Tab goes on from it.
    await scrollTo(page, 'end');
    assert.equal(await focusedPatient(page), rowsOnly[80]);
    await page.keyboard.press('Tab');
    assert.equal(await focusedPatient(page), rowsOnly[81]);
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#sp-name'), rowsOnly[81]);
    await page.click('#sp-close');
    await page.evaluate(() => document.activeElement.blur());
    await scrollTo(page, 0);
  });

  test('the side panel marks its row and keeps the others, and an edit made in it shows in its row', async () => {
    const { page, host } = env;
    const tag = () => page.evaluate(() => document.querySelectorAll('#conToday .con-row').forEach((e) => (e.__kept = true)));
    const state = () => page.evaluate(() => {
      const rows = [...document.querySelectorAll('#conToday .con-row')];
      return {
        selected: rows.filter((e) => e.classList.contains('selected')).map((e) => e.querySelector('.con-patient').textContent),
        remade: rows.filter((e) => !e.__kept).map((e) => e.querySelector('.con-patient').textContent),
      };
    });
    await tag();
    await page.locator('.con-row', { hasText: 'P0-1' }).click();
    assert.deepEqual(await state(), { selected: ['P0-1'], remade: [] });
    await page.click('#sp-close');
    assert.deepEqual(await state(), { selected: [], remade: [] });

    await page.locator('.con-row', { hasText: 'P0-1' }).click();
    await page.click('#sp-edit-btn');
    await page.fill('#con-motif-input', 'Toux sèche');
    await page.click('#btn-con-save');
    await waitToast(page, 'success', 'Consultation mise à jour');
    assert.equal(await page.isVisible('#conPanel'), true);
    assert.deepEqual(await state(), { selected: ['P0-1'], remade: ['P0-1'] });
    const first = await page.$$eval('#conToday .con-row', (els) => els.slice(0, 3).map((e) => [e.querySelector('.con-patient').textContent, e.querySelector('.con-motif').textContent]));
    assert.deepEqual(first, [['P0-0', 'Motif 0-0'], ['P0-1', 'Toux sèche'], ['P0-2', 'Motif 0-2']]);
    assert.equal((await host.invoke('get_all_consultations')).find((c) => c.id === 'w-0-1').motif, 'Toux sèche');
    await page.click('#sp-close');
  });

  test('a row held down before it is let go opens its side panel: the list does not move under the pointer', async () => {
    const { page } = env;
    const box = await page.locator('.con-row', { hasText: 'P0-2' }).boundingBox();
    const at = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(...at);
    await page.mouse.down();
    // Held the way a hand holds it: until the press has shown and what it set moving has ended.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.waitForFunction(() => {
      const list = document.getElementById('conToday');
      return !document.getAnimations().some((a) => a.playState === 'running' && (a.effect?.target?.contains(list) || list.contains(a.effect?.target)));
    });
    const under = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('.con-row')?.querySelector('.con-patient').textContent, at);
    await page.mouse.up();
    const panel = await page.evaluate(() => ({ open: document.getElementById('conPanel').classList.contains('open'), name: document.getElementById('sp-name').textContent }));
    assert.deepEqual({ under, panel }, { under: 'P0-2', panel: { open: true, name: 'P0-2' } });
    await page.click('#sp-close');
  });

  test('a search typed letter by letter, then shortened, shows the rows of the same text typed at once', async () => {
    const { page } = env;
    const rows = () => page.$$eval('#conToday .con-row .con-patient', (els) => els.map((e) => e.textContent));
    await page.fill('#conSearch', 'p39-');
    const atOnce = await rows();
    assert.deepEqual(atOnce, EXPECTED.filter((l) => l.startsWith('P39-')));
    for (const text of ['p', 'p3', 'p39', 'p39-']) await page.fill('#conSearch', text);
    assert.deepEqual(await rows(), atOnce);
    // A record renamed in place between two letters is found by the longer text.
    await page.fill('#conSearch', 'p39');
    const renamed = await page.evaluate(() => {
      const c = Frame.CONSULTS.find((r) => r.patient === 'P5-2');
      c.patient = 'P39-5';
      return c.id;
    });
    await page.fill('#conSearch', 'p39-');
    assert.deepEqual(await rows(), ['P39-5', ...atOnce]);
    await page.fill('#conSearch', 'p39-1');
    assert.deepEqual(await rows(), ['P39-1']);
    await page.evaluate((id) => {
      Frame.CONSULTS.find((r) => r.id === id).patient = 'P5-2';
    }, renamed);
    await page.fill('#conSearch', 'p39-');
    assert.deepEqual(await rows(), atOnce);
    await page.fill('#conSearch', '');
    assert.deepEqual(page.errors, []);
  });

  test('a search that narrows the list draws it whole, and emptying it brings the long list back', async () => {
    const { page } = env;
    await page.fill('#conSearch', 'p39');
    const rows = await page.$$eval('#conToday .con-row .con-patient', (els) => els.map((e) => e.textContent));
    assert.deepEqual(rows, EXPECTED.filter((l) => l.startsWith('P39')));
    await page.fill('#conSearch', '');
    await scrollTo(page, 'end');
    const { lines } = await onScreen(page);
    assert.deepEqual(lines.slice(-2), EXPECTED.slice(-2));
    await scrollTo(page, 0);
    assert.deepEqual(page.errors, []);
  });

  test('a search lists each record holding its text once, and finds no text across two records', async () => {
    const { page } = env;
    const rows = () => page.$$eval('#conToday .con-row .con-patient', (els) => els.map((e) => e.textContent));
    // Entries that are no records, among the others, hold no text.
    await page.evaluate(() => Frame.CONSULTS.splice(5, 0, 'p39-0 entry', null));
    const searches = [
      // The first record's text from its start, the last one's up to its end.
      ['p0-0 motif', ['P0-0']],
      ['p399-3 motif 399-3 — consultation', ['P399-3']],
      // "39-" twice in each text: each record once.
      ['39-', [39, 139, 239, 339].flatMap((d) => [0, 1, 2, 3].map((k) => `P${d}-${k}`))],
      // The end of one text and the start of the next.
      ['consultationp0-1', []],
      ['tion p0-1', []],
    ];
    for (const [text, expected] of searches) {
      await page.fill('#conSearch', text);
      assert.deepEqual(await rows(), expected, text);
    }
    // A search given with a line break, as no field gives one: still no text across two records.
    await page.fill('#conSearch', '');
    assert.deepEqual(await page.evaluate(() => {
      Consultations.renderConsults('consultation\np0-1');
      return [...document.querySelectorAll('#conToday .con-row .con-patient')].map((e) => e.textContent);
    }), []);
    await page.evaluate(() => Frame.CONSULTS.splice(5, 2));
    await page.fill('#conSearch', 'p0-0 motif');
    assert.deepEqual(await rows(), ['P0-0']);
    await page.fill('#conSearch', '');
    assert.deepEqual(page.errors, []);
  });

  test('a search shows its records under their days, once the list is made again and after a change in place', async () => {
    const { page } = env;
    const lines = () => page.$$eval('#conToday > *', (els) => els.map((e) =>
      (e.matches('.con-group-head') ? '# ' + e.textContent : e.querySelector('.con-patient').textContent)));
    // Each search twice: as it comes, then once the page has had its tasks (what it prepares
    // for the next searches is made in them).
    const search = async (text) => {
      await page.fill('#conSearch', '');
      await page.fill('#conSearch', text);
      const first = await lines();
      await page.evaluate(() => new Promise((r) => setTimeout(r)));
      await page.evaluate(() => new Promise((r) => setTimeout(r)));
      await page.fill('#conSearch', text.slice(0, -1));
      await page.fill('#conSearch', text);
      assert.deepEqual(await lines(), first, text);
      return first;
    };
    const day39 = ['# 04/02/2024', 'P39-0', 'P39-1', 'P39-2', 'P39-3'];
    assert.deepEqual(await search('p39-'), day39);

    // Records added at the end: one of an earlier day, others without a calendar day, which
    // come after every day under their date's text, in their order.
    await page.evaluate(() => Frame.CONSULTS.push(
      { id: 'x-1', patient: 'P39-u1', date: 'bientôt', motif: '', diag: '—' },
      { id: 'x-2', patient: 'P39-9', date: '2024-02-04', motif: '', diag: '—' },
      { id: 'x-3', patient: 'P39-u2', date: '', motif: '', diag: '—' },
      { id: 'x-4', patient: 'P39-u3', date: 'bientôt', motif: '', diag: '—' },
    ));
    const undated = ['# bientôt', 'P39-u1', 'P39-u3', '# —', 'P39-u2'];
    assert.deepEqual(await search('p39-'), [...day39, 'P39-9', ...undated]);

    // A date that is no text, and a record moved to today in place.
    await page.evaluate(() => {
      Frame.CONSULTS.push({ id: 'x-5', patient: 'P39-u4', date: 20240204, motif: '', diag: '—' });
      Frame.CONSULTS.find((c) => c.patient === 'P39-1').date = '2024-03-14';
    });
    assert.deepEqual(await search('p39-'), ["# Aujourd'hui — 14/03/2024", 'P39-1', '# 04/02/2024', 'P39-0', 'P39-2', 'P39-3', 'P39-9',
      ...undated, '# 20240204', 'P39-u4']);

    await page.evaluate(() => {
      Frame.CONSULTS.splice(Frame.CONSULTS.findIndex((c) => c.id === 'x-1'));
      Frame.CONSULTS.find((c) => c.patient === 'P39-1').date = '2024-02-04';
    });
    assert.deepEqual(await search('p39-'), day39);
    await page.fill('#conSearch', '');
    assert.deepEqual(page.errors, []);
  });
});
