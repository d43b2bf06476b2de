// A PDF is written only where the user chose to save it in this process's save dialog.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { launch, openPage } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures');
let host, browser, page, dir;

before(async () => {
  dir = await mkdtemp(path.join(tmpdir(), 'tnv-pdf-'));
  host = await startHost({ fixtures });
  await host.invoke('create_account', { password: '482913' });
  browser = await launch();
  page = await openPage(browser, host.url + '_test/blank.html');
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await rm(dir, { recursive: true, force: true });
});

test('save_pdf_bytes writes to the path chosen in the save dialog and refuses others', async () => {
  const chosen = path.join(dir, 'stats.pdf');
  const other = path.join(dir, 'other.pdf');
  await host.queueDialog('save', chosen);
  const answers = await page.evaluate(
    async ({ other }) => {
      const p = await __SHELL__.dialog.save({ filters: [{ name: 'PDF', extensions: ['pdf'] }] });
      const ok = await __SHELL__.core.invoke('save_pdf_bytes', { path: p, bytes: [37, 80, 68, 70] });
      const refused = await __SHELL__.core
        .invoke('save_pdf_bytes', { path: other, bytes: [1] })
        .catch((e) => e);
      return { p, ok, refused };
    },
    { other },
  );
  assert.equal(answers.p, chosen);
  assert.equal(answers.ok, null);
  assert.equal(typeof answers.refused, 'string');
  assert.match(answers.refused, /^Erreur d'écriture: /);
  assert.deepEqual([...(await readFile(chosen))], [37, 80, 68, 70]);
  await assert.rejects(stat(other));
});
