// The on-screen Arabic keyboard in the real application page: the characters of every key,
// typing into the print settings panel's fields and into the editable prescription sheets
// (selection, grapheme deletion, length limits), which fields it types into, Escape, and its
// place above the other layers of the page.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launch } from './lib/browser.mjs';
import { openApplication } from './ordonnance-support.mjs';

// The character rows as they are shown, each from right to left, and what each key types.
const ROWS = [
  ['ض', 'ص', 'ث', 'ق', 'ف', 'غ', 'ع', 'ه', 'خ', 'ح', 'ج', 'د'],
  ['ش', 'س', 'ي', 'ب', 'ل', 'ا', 'ت', 'ن', 'م', 'ك', 'ط'],
  ['ئ', 'ء', 'ؤ', 'ر', 'ى', 'ة', 'و', 'ز', 'ظ'],
  ['\u0623', '\u0625', '\u0622', '\u0627\u064B', '\u064F', '\u0650', '\u064E', '\u0652', '\u0651', '\u060C', '\u061F'],
  ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9'],
];
const NO_FIELD = "Cliquez d'abord dans un champ modifiable.";
const WRITING = 'Écrivez dans le champ sélectionné.';
const PROFILE = { nom: 'Amine Haddad', specialite: 'Pédiatre', noco: '16/0420', twoDoctors: false };
const CONSULT = {
  id: 'c-1', patient: 'Karim Ziani', date: '2024-05-20', motif: 'Toux',
  prescStruct: [{ name: 'Ventoline', pos: '2 bouffées', dur: '5 jours' }],
};

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

// A recent export, so that the backup reminder's banner stays away from the overlay's bar.
async function open() {
  return openApplication(browser, {
    settings: { halvexis_profil: PROFILE },
    consults: [CONSULT],
    beforeLoad: (page) => page.addInitScript(() => localStorage.setItem('last_export_date', String(Date.now()))),
  });
}

// The print settings panel with its Arabic section shown.
async function openPanel(page) {
  await page.click('#gearBtn');
  await page.click('.set-nav-item[data-set="impression"]');
  await page.waitForSelector('#set-impression', { state: 'visible' });
  await page.selectOption('#ord-settings-language', 'ar');
  await page.waitForSelector('#ord-settings-ar-services', { state: 'visible' });
}

const hint = (page) => page.textContent('#arabic-keyboard .ar-keyboard-hint');
const keyboardShown = (page) => page.isVisible('#arabic-keyboard');

// Presses the key that types `chars` ('Espace' and 'Effacer' by their names).
async function press(page, ...keys) {
  for (const k of keys) {
    const name = k === 'Espace' ? 'Espace' : k === 'Effacer' ? 'Effacer le caractère précédent' : 'Insérer ' + k;
    await page.getByRole('button', { name, exact: true }).click();
  }
}

// Counts the input events that reach the page from now on.
async function countInputs(page) {
  await page.evaluate(() => {
    if (!window.__inputs) document.addEventListener('input', (e) => window.__inputs.push(e.target.id));
    window.__inputs = [];
  });
  return () => page.evaluate(() => window.__inputs.slice());
}

async function selectRange(page, selector, start, end) {
  await page.focus(selector);
  await page.evaluate(([s, a, b]) => document.querySelector(s).setSelectionRange(a, b), [selector, start, end]);
}

const fieldState = (page, selector) =>
  page.$eval(selector, (el) => ({ value: el.value, start: el.selectionStart, end: el.selectionEnd, focused: document.activeElement === el }));

describe('in the print settings panel', () => {
  let env;
  before(async () => {
    env = await open();
    await openPanel(env.page);
  });
  after(async () => env?.close());

  test('before any field is chosen a key types nothing and says where to click', async () => {
    const { page } = env;
    await page.click('#ord-settings-ar-keyboard');
    assert.equal(await keyboardShown(page), true);
    assert.equal(await page.getAttribute('#arabic-keyboard', 'aria-label'), 'Clavier arabe');
    assert.equal(await hint(page), 'Cliquez dans le champ à compléter.');
    await press(page, 'ب');
    assert.equal(await hint(page), NO_FIELD);
    // Only the specialty's fixed label, which the panel puts into its empty Arabic field.
    assert.deepEqual(await page.$$eval('#ord-settings-arabic input, #ord-settings-arabic textarea', (els) => els.map((e) => [e.id, e.value]).filter((e) => e[1])),
      [['ord-settings-ar-specialty', 'طب الأطفال']]);
  });

  test('every key types exactly its characters, rows read right to left', async () => {
    const { page } = env;
    const inputs = await countInputs(page);
    await page.fill('#ord-settings-ar-services', '');
    await page.click('#ord-settings-ar-services');
    assert.equal(await hint(page), WRITING);
    const keys = ROWS.flat();
    await press(page, ...keys, 'Espace');
    const typed = await fieldState(page, '#ord-settings-ar-services');
    assert.equal(typed.value, keys.join('') + ' ');
    assert.equal(typed.focused, true, 'the field keeps the focus');
    assert.equal(typed.start, typed.value.length);
    assert.equal((await inputs()).length, keys.length + 1);
    assert.ok((await inputs()).every((id) => id === 'ord-settings-ar-services'));

    const layout = await page.$$eval('#arabic-keyboard .ar-keyboard-row', (rows) =>
      rows.map((r) => ({ dir: r.dir, keys: [...r.querySelectorAll('button')].map((b) => ({ text: b.textContent, x: b.getBoundingClientRect().x, y: b.getBoundingClientRect().y })) })));
    assert.equal(layout.reduce((n, r) => n + r.keys.length, 0), 55);
    assert.deepEqual(layout.slice(0, 5).map((r) => r.keys.map((k) => k.text)), ROWS);
    assert.deepEqual(layout[5].keys.map((k) => k.text), ['Espace', 'Effacer']);
    for (const row of layout.slice(0, 5)) {
      // Within one line of keys, each key lies left of the one before it.
      for (let i = 1; i < row.keys.length; i++) {
        if (row.keys[i].y === row.keys[i - 1].y) assert.ok(row.keys[i].x < row.keys[i - 1].x, `${row.keys[i].text} left of ${row.keys[i - 1].text}`);
      }
    }
  });

  test('a key replaces the selection, Effacer deletes it or the letter before the caret with its vowel signs', async () => {
    const { page } = env;
    const f = '#ord-settings-ar-address';
    await page.fill(f, 'سلام');
    // Cases: [selection start, end, key, value after, caret after]
    const cases = [
      [1, 3, 'ب', 'سبم', 2],
      [2, 2, 'ِ', 'سبِم', 3],
      [3, 3, 'Effacer', 'سم', 1],
      [0, 2, 'Effacer', '', 0],
      [0, 0, 'Effacer', '', 0],
    ];
    for (const [s, e, k, value, caret] of cases) {
      await selectRange(page, f, s, e);
      await press(page, k);
      const got = await fieldState(page, f);
      assert.deepEqual([got.value, got.start, got.end], [value, caret, caret], `${k} on [${s}, ${e}]`);
    }
    await page.fill(f, 'بِّ');
    await page.click(f);
    await page.keyboard.press('End');
    await press(page, 'Effacer');
    assert.equal((await fieldState(page, f)).value, '', 'a letter with kasra and shadda goes in one press');
  });

  test('keys and Effacer act at the caret the field holds, even when moving it sent no event', async () => {
    const { page } = env;
    const f = '#ord-settings-city-ar';
    if (!(await keyboardShown(page))) await page.click('#ord-settings-ar-keyboard');
    await page.fill(f, 'وهران');
    // As in the window's web view, which tells nothing when a click moves the caret inside a
    // focused input or text area.
    await page.evaluate(() => {
      window.__quiet = (e) => e.stopImmediatePropagation();
      window.addEventListener('selectionchange', window.__quiet, true);
    });
    try {
      await page.$eval(f, (el) => el.setSelectionRange(0, 0));
      await press(page, 'ت');
      assert.deepEqual(await fieldState(page, f), { value: 'توهران', start: 1, end: 1, focused: true });
      await page.$eval(f, (el) => el.setSelectionRange(3, 3));
      await press(page, 'Effacer');
      assert.deepEqual(await fieldState(page, f), { value: 'توران', start: 2, end: 2, focused: true });
    } finally {
      await page.evaluate(() => window.removeEventListener('selectionchange', window.__quiet, true));
    }
  });

  test('a key inserts only what fits within the field’s length limit', async () => {
    const { page } = env;
    const f = '#ord-settings-city-ar';
    const full = 'ا'.repeat(119);
    await page.fill(f, full);
    await selectRange(page, f, 119, 119);
    const inputs = await countInputs(page);
    await press(page, '\u0627\u064B');
    assert.equal((await fieldState(page, f)).value, full + 'ا', 'one of the two characters fits');
    await press(page, 'ب');
    assert.equal((await fieldState(page, f)).value, full + 'ا', 'a full field takes nothing');
    await selectRange(page, f, 0, 1);
    await press(page, 'ب');
    const got = await fieldState(page, f);
    assert.equal(got.value, 'ب' + full.slice(1) + 'ا', 'a selection makes room');
    assert.equal(got.value.length, 120);
    assert.equal((await inputs()).length, 2, 'nothing typed, no input event');
  });

  test('fields that are not free text, read-only, disabled or outside the prescription areas are never targets', async () => {
    const { page } = env;
    await page.evaluate(() => {
      const panel = document.getElementById('set-impression');
      const box = document.createElement('div');
      box.id = 'kb-fixtures';
      box.innerHTML = ['number', 'date', 'range', 'checkbox', 'color']
        .map((t) => `<input type="${t}" id="kb-${t}">`).join('') +
        '<input id="kb-readonly" readonly value="lu"><input id="kb-disabled" disabled><textarea id="kb-ro-area" readonly></textarea>' +
        '<input type="email" id="kb-email"><input type="search" id="kb-search">';
      panel.prepend(box);
      const outside = document.createElement('input');
      outside.id = 'kb-outside';
      document.body.append(outside);
    });
    const f = '#ord-settings-ar-services';
    await page.fill(f, '');
    await page.click(f);
    for (const other of ['#kb-number', '#kb-date', '#kb-range', '#kb-checkbox', '#kb-color', '#kb-readonly', '#kb-ro-area', '#kb-outside']) {
      await page.focus(other);
      await press(page, 'ق');
    }
    assert.equal((await fieldState(page, f)).value, 'ق'.repeat(8), 'each press went to the last free-text field');
    assert.equal(await page.inputValue('#kb-readonly'), 'lu');
    assert.equal(await page.inputValue('#kb-outside'), '');

    // Free-text inputs of the other kinds are targets, the e-mail one included.
    await page.focus('#kb-search');
    await press(page, 'ن');
    await page.focus('#kb-email');
    await press(page, 'م', 'Effacer', '1');
    assert.equal(await page.inputValue('#kb-search'), 'ن');
    assert.equal(await page.inputValue('#kb-email'), '1');
    await page.evaluate(() => {
      document.getElementById('kb-fixtures').remove();
      document.getElementById('kb-outside').remove();
    });
  });

  test('a field that is hidden or gone counts as none', async () => {
    const { page } = env;
    await page.fill('#ord-settings-ar-name', '');
    await page.click('#ord-settings-ar-name');
    await press(page, 'ع');
    await page.selectOption('#ord-settings-language', 'fr');
    await page.waitForSelector('#ord-settings-ar-name', { state: 'hidden' });
    await press(page, 'ل');
    assert.equal(await hint(page), NO_FIELD);
    assert.equal(await page.inputValue('#ord-settings-ar-name'), 'ع');
    await page.selectOption('#ord-settings-language', 'ar');
    await press(page, 'ل');
    assert.equal(await page.inputValue('#ord-settings-ar-name'), 'عل', 'shown again, the field is typed into again');

    await page.evaluate(() => {
      const t = document.createElement('textarea');
      t.id = 'kb-gone';
      document.getElementById('set-impression').append(t);
    });
    await page.click('#kb-gone');
    await page.evaluate(() => document.getElementById('kb-gone').remove());
    await press(page, 'ي');
    assert.equal(await hint(page), NO_FIELD);
    assert.equal(await page.inputValue('#ord-settings-ar-name'), 'عل');
  });

  test('clear() hides the keyboard and forgets the field; Fermer and the toggle hide it', async () => {
    const { page } = env;
    await selectRange(page, '#ord-settings-ar-name', 2, 2);
    await press(page, 'ي');
    // The focus leaves the field first: the selection change that the typing queued may still
    // come after clear(), and the keyboard follows the focused field when it does.
    await page.evaluate(() => {
      document.activeElement.blur();
      ArabicKeyboard.clear();
    });
    assert.equal(await keyboardShown(page), false);
    await page.click('#ord-settings-ar-keyboard');
    assert.equal(await keyboardShown(page), true);
    await press(page, 'ي');
    assert.equal(await hint(page), NO_FIELD);
    assert.equal(await page.inputValue('#ord-settings-ar-name'), 'علي');

    await page.click('#arabic-keyboard .ar-keyboard-head button');
    assert.equal(await keyboardShown(page), false);
    await page.fill('#ord-settings-ar-specialty', '');
    await page.evaluate(() => ArabicKeyboard.toggle('ord-settings-ar-specialty'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ord-settings-ar-specialty');
    await press(page, 'ط');
    assert.equal(await page.inputValue('#ord-settings-ar-specialty'), 'ط');
    await page.click('#ord-settings-ar-keyboard');
    assert.equal(await keyboardShown(page), false);
  });
});

describe('on the prescription sheets', () => {
  let env;
  before(async () => {
    env = await open();
  });
  after(async () => env?.close());

  test('the editable sheet takes keys at its caret and loses a letter with its vowel sign in one press', async () => {
    const { page } = env;
    await page.click('#mainNav [data-page="cabinet"]');
    await page.evaluate(() => Frame.goPage('ordonnances'));
    await page.waitForSelector('#page-ordonnances.active');
    await page.click('#ord-new-btn');
    const inputs = await countInputs(page);
    await page.click('#ord-body');
    await page.click('#ord-keyboard-btn');
    await press(page, 'س', 'ب', 'ِ');
    assert.equal(await page.innerText('#ord-body'), 'سبِ');
    await press(page, 'Effacer');
    assert.equal(await page.innerText('#ord-body'), 'س');
    await press(page, 'Espace', 'ل', '2');
    assert.equal(await page.innerText('#ord-body'), 'س ل2');
    assert.ok((await inputs()).filter((id) => id === 'ord-body').length >= 6, 'the page sees each change');

    // Another field of the sheet, the caret placed in the middle of its text.
    await page.click('#ord-nom');
    await page.keyboard.type('AB');
    await page.keyboard.press('ArrowLeft');
    await press(page, 'م');
    assert.equal(await page.innerText('#ord-nom'), 'AمB');
    assert.equal(await page.innerText('#ord-body'), 'س ل2');

    const shots = join(dirname(process.env.TNV_STAGED_DIR || 'build/test/ui-staged'), 'tests', 'browser');
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, 'arabic-keyboard-sheet.png') });
    await page.evaluate(() => ArabicKeyboard.close());
  });

  test('Escape hides the keyboard first; the next one closes the overlay sheet underneath', async () => {
    const { page } = env;
    await page.evaluate(() => {
      const c = Frame.CONSULTS.find((x) => x.id === 'c-1');
      OrdonnancePreview.printOrdonnance({ patient: c.patient, lines: c.prescStruct });
    });
    await page.waitForSelector('#ordonnanceOverlay.open');
    await page.click('#oo-keyboard-btn');
    assert.equal(await keyboardShown(page), true);
    const field = '#oo-sheet [contenteditable]';
    await page.click(field);
    await page.keyboard.press('Escape');
    assert.equal(await keyboardShown(page), false);
    assert.equal(await page.isVisible('#ordonnanceOverlay'), true, 'the first Escape went no further');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#ordonnanceOverlay', { state: 'hidden' });
  });

  test('the keyboard lies above the overlay sheet, and the toasts and the lock warning above the keyboard', async () => {
    const { page } = env;
    await page.setViewportSize({ width: 560, height: 700 });
    await page.evaluate(() => {
      const c = Frame.CONSULTS.find((x) => x.id === 'c-1');
      OrdonnancePreview.printOrdonnance({ patient: c.patient, lines: c.prescStruct });
    });
    await page.waitForSelector('#ordonnanceOverlay.open');
    await page.click('#oo-keyboard-btn');
    const box = await page.locator('#arabic-keyboard').boundingBox();
    assert.ok(box.width <= 560 - 36 && box.x === 18, 'within the window, 18 px from the left');
    const topAt = (x, y) => page.evaluate(([x, y]) => {
      const el = document.elementFromPoint(x, y);
      return el && (el.closest('#arabic-keyboard, #toast-container, #lock-warning, #ordonnanceOverlay') || {}).id;
    }, [x, y]);
    const inside = [box.x + box.width - 30, box.y + box.height - 20];
    assert.equal(await topAt(...inside), 'arabic-keyboard');

    // Toasts let the pointer through; made solid here to see which layer is on top.
    await page.evaluate(() => {
      Frame.notify('Une notification', 'info');
      document.getElementById('toast-container').style.pointerEvents = 'auto';
    });
    const toast = await page.locator('#toast-container .toast').last().boundingBox();
    assert.ok(toast.x < inside[0] && toast.x + toast.width > inside[0], 'the toast covers the keyboard here');
    assert.equal(await topAt(inside[0], toast.y + toast.height / 2), 'toast-container');
    await page.evaluate(() => {
      document.getElementById('toast-container').replaceChildren();
      Lock._showLockWarning(true);
    });
    assert.equal(await topAt(...inside), 'lock-warning');
    await page.evaluate(() => Lock._showLockWarning(false));

    await page.emulateMedia({ media: 'print' });
    assert.equal(await page.$eval('#arabic-keyboard', (el) => getComputedStyle(el).display), 'none');
    await page.emulateMedia({ media: 'screen' });
    assert.equal(page.errors.length, 0, String(page.errors));
  });
});
