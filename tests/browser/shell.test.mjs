// The page's script object against the real native side: commands, built-ins and their
// permission list, scripted dialogs, events, the opener and the link-click handling.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launch, openPage } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures');

// Runs fn(...args) in the page and answers {ok, value} or {ok: false, error, type} so that a
// rejection's exact value (a string, not an Error) can be checked.
async function settle(page, fn, ...args) {
  return page.evaluate(
    async ({ src, args }) => {
      try {
        return { ok: true, value: await eval(src)(...args) };
      } catch (e) {
        return { ok: false, error: e, type: typeof e };
      }
    },
    { src: fn.toString(), args },
  );
}

// A fresh host and browser with the fixture page open.
async function fixturePage() {
  const host = await startHost({ fixtures });
  const browser = await launch();
  const page = await openPage(browser, host.url + '_test/blank.html');
  return {
    host,
    browser,
    page,
    close: async () => {
      await browser.close();
      await host.stop();
    },
  };
}

describe('script object', () => {
  let host, page, env;
  before(async () => {
    env = await fixturePage();
    ({ host, page } = env);
  });
  after(async () => env?.close());

  test('is present with its parts on our page, before the page scripts', async () => {
    const shape = await page.evaluate(() =>
      Object.fromEntries(Object.entries(window.__SHELL__).map(([k, v]) => [k, Object.keys(v).sort()])),
    );
    assert.deepEqual(shape, {
      app: ['getVersion'],
      core: ['call', 'invoke'],
      dialog: ['ask', 'open', 'save'],
      event: ['listen'],
      opener: ['openPath', 'openUrl', 'revealItemInDir'],
      path: ['appDataDir'],
      process: ['relaunch'],
      resources: ['close'],
      print: ['setup'],
      updater: ['check'],
    });
    assert.equal(await page.evaluate(() => window.shellAtParse), 'object');
    assert.equal(await page.evaluate(() => document.compatMode), 'CSS1Compat');
  });

  test('invoke answers the command value and rejects with the error text as a string', async () => {
    assert.deepEqual(await settle(page, (c) => __SHELL__.core.invoke(c), 'is_session_active'), {
      ok: true,
      value: false,
    });
    assert.deepEqual(await settle(page, (c) => __SHELL__.core.invoke(c), 'lock_session'), { ok: true, value: null });
    // Names are exact: another case is another (unknown) command, which is named in the error.
    for (const name of ['Is_session_active', 'no_such_command']) {
      assert.deepEqual(await settle(page, (c) => __SHELL__.core.invoke(c, {}), name), {
        ok: false,
        error: `commande inconnue : ${name}`,
        type: 'string',
      });
    }
  });

  test('built-in calls outside the permission list are refused by the shell', async () => {
    const cases = [
      ['window', 'set_title', 'commande intégrée non autorisée : window.set_title'],
      ['process', 'exit', 'commande intégrée non autorisée : process.exit'],
      ['dialog', 'message', 'commande intégrée non autorisée : dialog.message'],
      ['dialog', 'confirm', 'commande intégrée non autorisée : dialog.confirm'],
      ['webview', 'create_webview', 'commande intégrée non autorisée : webview.create_webview'],
      ['image', 'new', 'commande intégrée non autorisée : image.new'],
      // Granted, but not served by a host started without an updater.
      ['updater', 'check', 'commande intégrée non disponible : updater.check'],
    ];
    for (const [plugin, cmd, error] of cases) {
      const r = await settle(page, (p, c) => __SHELL__.core.call(p, c), plugin, cmd);
      assert.deepEqual(r, { ok: false, error, type: 'string' }, `${plugin}.${cmd}`);
    }
    assert.equal(await page.evaluate(() => __SHELL__.app.getVersion()), '1.1.2');
  });

  test('a restart is handed to the host', async () => {
    assert.equal(await page.evaluate(() => __SHELL__.process.relaunch()), null);
    assert.deepEqual(await host.actions(), [{ action: 'restart' }]);
  });

  test('answers scripted by the test reach the page through the dialogs', async () => {
    await host.queueDialog('open', '/home/doc/examens/radio.pdf');
    await host.queueDialog('save', '/home/doc/rapport.pdf');
    await host.queueDialog('ask', true);
    await host.queueDialog('open', null);
    await host.queueDialog('open', { error: 'portail de fichiers absent' });

    const answers = await page.evaluate(async () => {
      const out = [];
      out.push(await __SHELL__.dialog.open({ title: "Choisir un fichier d'examen" }));
      out.push(
        await __SHELL__.dialog.save({
          title: 'Enregistrer le rapport PDF',
          defaultPath: 'stats_tarnovelle_2026-01-02.pdf',
          filters: [{ name: 'PDF', extensions: ['pdf'] }],
        }),
      );
      out.push(await __SHELL__.dialog.ask('Continuer ?', { title: 'Importer une sauvegarde' }));
      out.push(await __SHELL__.dialog.ask('Encore ?')); // nothing queued: refused
      out.push(await __SHELL__.dialog.open()); // closed by the user
      out.push(await __SHELL__.dialog.open().catch((e) => `rejeté : ${e}`));
      return out;
    });
    assert.deepEqual(answers, [
      '/home/doc/examens/radio.pdf',
      '/home/doc/rapport.pdf',
      true,
      false,
      null,
      'rejeté : portail de fichiers absent',
    ]);

    const shown = await host.dialogRequests();
    assert.deepEqual(shown.slice(0, 3), [
      { kind: 'open', title: "Choisir un fichier d'examen", defaultPath: null, filters: [] },
      {
        kind: 'save',
        title: 'Enregistrer le rapport PDF',
        defaultPath: 'stats_tarnovelle_2026-01-02.pdf',
        filters: [{ name: 'PDF', extensions: ['pdf'] }],
      },
      {
        kind: 'ask',
        message: 'Continuer ?',
        title: 'Importer une sauvegarde',
        type: 'warning',
        okLabel: null,
        cancelLabel: null,
      },
    ]);
    assert.equal(shown.length, 6);
  });

  test('built-in arguments that are missing or of the wrong type are refused, naming them', async () => {
    const cases = [
      [(a) => __SHELL__.core.call('dialog', 'ask', a), {}, 'commande intégrée dialog.ask : argument « message » manquant'],
      [(a) => __SHELL__.core.call('dialog', 'open', a), { title: 3 }, 'commande intégrée dialog.open : argument « title » invalide : texte attendu'],
      [(a) => __SHELL__.core.call('dialog', 'save', a), { filters: [{ name: 'PDF', extensions: 'pdf' }] },
        'commande intégrée dialog.save : argument « filters » invalide : liste de { name, extensions } attendue'],
      [(a) => __SHELL__.core.call('resources', 'close', a), {}, 'commande intégrée resources.close : argument « rid » manquant'],
      [(a) => __SHELL__.resources.close(a), 'x', 'commande intégrée resources.close : argument « rid » invalide : entier attendu'],
      [(a) => __SHELL__.resources.close(a), 99, 'ressource inconnue : 99'],
    ];
    const before = (await host.dialogRequests()).length;
    for (const [fn, args, error] of cases) {
      assert.deepEqual(await settle(page, fn, args), { ok: false, error, type: 'string' });
    }
    assert.equal((await host.dialogRequests()).length, before, 'no dialog was shown');
  });

  test('native events reach the listeners until they unlisten', async () => {
    await page.evaluate(async () => {
      window.got = [];
      window.stop = await __SHELL__.event.listen('db-restored', (e) => window.got.push(e.payload));
    });
    await host.emit('db-restored');
    await page.waitForFunction(() => window.got.length === 1);
    await page.evaluate(() => window.stop());
    await host.emit('db-restored', { second: true });
    await host.emit('other-event');
    // A listener still registered shows that the later events did arrive.
    await page.evaluate(async () => {
      window.late = [];
      await __SHELL__.event.listen('db-restored', (e) => window.late.push(e.payload));
    });
    await host.emit('db-restored', 3);
    await page.waitForFunction(() => window.late.length === 1);
    assert.deepEqual(await page.evaluate(() => [window.got, window.late]), [[null], [3]]);
    assert.deepEqual((await host.events()).map((e) => e.event), ['db-restored', 'db-restored', 'other-event', 'db-restored']);
  });
});

describe('opener', () => {
  let host, browser, page, env, dir;
  before(async () => {
    dir = await mkdtemp(path.join(tmpdir(), 'tnv-opener-'));
    await writeFile(path.join(dir, 'radio.pdf'), '%PDF-1.4\n');
    env = await fixturePage();
    ({ host, browser, page } = env);
  });
  after(async () => {
    await env?.close();
    await rm(dir, { recursive: true, force: true });
  });

  test('hands over links of the four allowed schemes only', async () => {
    const allowed = ['mailto:cabinet@example.org', 'tel:+213555000000', 'http://example.org/', 'https://example.org/a?b=c'];
    const refused = ['ftp://example.org/', 'file:///etc/passwd', 'javascript:alert(1)', 'HTTPS://example.org/', ' https://example.org/', 'smb://srv/share'];
    for (const url of allowed) assert.equal(await page.evaluate((u) => __SHELL__.opener.openUrl(u), url), null);
    for (const url of refused) {
      assert.deepEqual(await settle(page, (u) => __SHELL__.opener.openUrl(u), url), {
        ok: false,
        error: `lien refusé : ${url}`,
        type: 'string',
      });
    }
    assert.deepEqual(await host.actions(), allowed.map((url) => ({ action: 'open_url', url })));
  });

  test('opens folders, reveals files, and never hands a file to be opened', async () => {
    const file = path.join(dir, 'radio.pdf');
    assert.equal(await page.evaluate((p) => __SHELL__.opener.openPath(p), dir), null);
    assert.equal(await page.evaluate((p) => __SHELL__.opener.revealItemInDir(p), file), null);
    const refused = [
      [(p) => __SHELL__.opener.openPath(p), file, `${file} n'est pas un dossier ; seul un dossier peut être ouvert`],
      [(p) => __SHELL__.opener.openPath(p), path.join(dir, 'absent'), `${path.join(dir, 'absent')} n'est pas un dossier ; seul un dossier peut être ouvert`],
      [(p) => __SHELL__.opener.openPath(p), 'examens', 'chemin absolu attendu : examens'],
      [(p) => __SHELL__.opener.revealItemInDir(p), 'radio.pdf', 'chemin absolu attendu : radio.pdf'],
    ];
    for (const [fn, arg, error] of refused) {
      assert.deepEqual(await settle(page, fn, arg), { ok: false, error, type: 'string' });
    }
    const actions = (await host.actions()).filter((a) => a.action !== 'open_url');
    assert.deepEqual(actions, [
      { action: 'open_path', path: dir },
      { action: 'reveal_item_in_dir', path: file },
    ]);
  });

  test('a link that opens a new window goes to the system browser; others stay in the page', async () => {
    const before = (await host.actions()).length;
    await page.click('#external');
    await page.click('#mail');
    assert.equal(browser.contexts()[0].pages().length, 1, 'no new window was opened');
    // Not a scheme for the system: left to the web view, which opens nothing of ours.
    await page.click('#script');
    await page.click('#local');
    await page.waitForFunction(() => location.hash === '#section');
    const opened = (await host.actions()).slice(before);
    assert.deepEqual(opened, [
      { action: 'open_url', url: 'https://example.org/notice' },
      { action: 'open_url', url: 'mailto:cabinet@example.org' },
    ]);
  });
});
