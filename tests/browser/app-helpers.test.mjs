// The page's pure text and date helpers, run in Node against the very files the page is built from.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = ['../../pages/shared/escape.js', '../../pages/halvexis-app/frame/helpers.js']
  .map((path) => readFileSync(new URL(path, import.meta.url), 'utf8'))
  .join('\n');
const context = vm.createContext({});
vm.runInContext(source, context, { filename: 'helpers.js' });
// The helpers by name, as the two namespaces give them.
const page = vm.runInContext('({ ...Html, ...Helpers })', context);

function table(fn, cases) {
  for (const [input, expected] of cases) {
    assert.equal(page[fn](input), expected, `${fn}(${String(input)})`);
  }
}

test('escAttr replaces every attribute-breaking character once, quotes and apostrophes included', () => {
  table('escAttr', [
    [`O'Brien "Jo" <b> & co`, 'O&#39;Brien &quot;Jo&quot; &lt;b&gt; &amp; co'],
    // The entities it writes are not escaped a second time.
    [`'`, '&#39;'],
    ['"', '&quot;'],
    ['&amp;', '&amp;amp;'],
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [false, 'false'],
  ]);
});

test('esc escapes text content, keeps the apostrophe and shows nothing for a missing value', () => {
  table('esc', [
    [`<img src=x onerror="alert(1)">`, '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
    [`l'angine & la toux`, `l'angine &amp; la toux`],
    [null, ''],
    [undefined, ''],
    [0, '0'],
  ]);
});

test('toIso accepts only the two date shapes and date objects', () => {
  table('toIso', [
    ['05/03/2024', '2024-03-05'],
    ['2024-03-05', '2024-03-05'],
    ['31/02/2024', '2024-02-31'],
    ['2024-3-5', null],
    ['5/3/2024', null],
    [' 05/03/2024', null],
    ['05/03/2024 10:00', null],
    ['٠٥/٠٣/٢٠٢٤', null],
    ['hier', null],
    ['', null],
    [null, null],
    [20240305, null],
    [new Date(2024, 2, 5, 23, 59), '2024-03-05'],
    [new Date(2024, 0, 1, 0, 0), '2024-01-01'],
    [new Date('pas une date'), null],
  ]);
});

test('displayDate shows ISO dates the French way and leaves anything else as it is', () => {
  table('displayDate', [
    ['2024-03-05', '05/03/2024'],
    ['05/03/2024', '05/03/2024'],
    ['hier', 'hier'],
    ['2024-03-05T10:00', '2024-03-05T10:00'],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ]);
});

test('minToTime writes minutes from midnight as HH:MM', () => {
  table('minToTime', [
    [0, '00:00'],
    [545, '09:05'],
    [59, '00:59'],
    [60, '01:00'],
    [1439, '23:59'],
    [1440, '24:00'],
  ]);
});
