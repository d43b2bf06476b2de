// The update check and the self-update end to end: the application page in Chromium, the test
// host's real updater, and an HTTPS server of this test on 127.0.0.1 whose certificate only the
// host trusts. Keys and signatures are made here with minisign; the installed program is a
// stand-in file that the update replaces.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readFile, readdir, rm, stat, writeFile } from 'node:fs/promises';
import https from 'node:https';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { appEnv, openApp } from './app-support.mjs';

const PLATFORM = process.arch === 'arm64' ? 'linux-aarch64' : 'linux-x86_64';
const MAX_BYTES = 65536;
// Small for the dripping server; the other packages come at once from 127.0.0.1.
const DOWNLOAD_LIMIT_S = 6;
const TOAST_CHECK_FAILED = 'Impossible de vérifier les mises à jour. Vérifiez votre connexion internet.';
const TOAST_INSTALL_FAILED = 'La mise à jour n’a pas pu être terminée. Réessayez depuis les paramètres.';
const QUESTION_END = "L'application va se fermer le temps de l'installation, puis redémarrer. Vos données ne sont pas touchées.";

// A self-signed certificate for 127.0.0.1, made for this run.
function makeCertificate(dir) {
  const key = path.join(dir, 'tls-key.pem');
  const cert = path.join(dir, 'tls-cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'pipe' });
  return { key, cert };
}

// A minisign key pair without a password; sign() answers the signature file's text, whose
// trusted comment names `version` as the release signer writes it (the tool's own comment
// without it).
function makeSigningKey(dir, name) {
  const pub = path.join(dir, `${name}.pub`);
  const sec = path.join(dir, `${name}.key`);
  execFileSync('minisign', ['-G', '-W', '-f', '-p', pub, '-s', sec], { stdio: 'pipe' });
  return {
    config: async () => (await readFile(pub)).toString('base64'),
    sign: async (file, { legacy = false, version } = {}) => {
      const sig = `${file}.${name}.minisig`;
      const trusted = version === undefined ? [] : ['-t', `version:${version}`];
      execFileSync('minisign', ['-S', ...(legacy ? ['-l'] : []), ...trusted, '-s', sec, '-m', file, '-x', sig], { stdio: 'pipe' });
      return readFile(sig, 'utf8');
    },
  };
}

// The update server: /update.json answers the manifest the test sets (or nothing at all while
// `hang` is set); /pkg/<name> the packages; a few routes redirect; /drip sends 20 bytes every
// 200 ms until the client goes away (or a minute has passed).
function startUpdateServer(tls) {
  const state = { manifest: null, hang: false, packages: new Map(), chunked: new Set(), manifestHits: 0, held: [], drips: new Set() };
  const server = https.createServer(tls, (req, res) => {
    if (req.url === '/drip') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      let sent = 0;
      const drip = setInterval(() => {
        if (++sent > 300) return stop();
        res.write('z'.repeat(20));
      }, 200);
      const stop = () => {
        clearInterval(drip);
        state.drips.delete(stop);
        res.end();
      };
      state.drips.add(stop);
      res.on('close', stop);
      return;
    }
    if (req.url === '/update.json') {
      state.manifestHits++;
      if (state.hang) return state.held.push(res);
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(state.manifest));
    }
    const redirect = /^\/redirect\/(https?)\/(.+)$/.exec(req.url);
    if (redirect) {
      res.writeHead(302, { Location: `${redirect[1]}://127.0.0.1:${server.address().port}/pkg/${redirect[2]}` });
      return res.end();
    }
    const name = req.url.startsWith('/pkg/') ? req.url.slice(5) : null;
    const body = name && state.packages.get(name);
    if (!body) {
      res.writeHead(404);
      return res.end();
    }
    if (state.chunked.has(name)) {
      // No length announced: the cap must hold while the bytes come.
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      for (let at = 0; at < body.length; at += 8192) res.write(body.subarray(at, at + 8192));
      return res.end();
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const base = `https://127.0.0.1:${server.address().port}`;
      resolve({
        state,
        base,
        close: () => {
          for (const res of state.held) res.destroy();
          for (const stop of state.drips) stop();
          server.closeAllConnections();
          return new Promise((r) => server.close(r));
        },
      });
    });
  });
}

// Polls a condition of this process (the test's own server), not of the page.
async function waitFor(condition, what) {
  for (let i = 0; i < 600 && !condition(); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(condition(), what);
}

describe('update check and self-update', () => {
  let work, server, stranger, closedPort, env, page, standIn, key, otherKey;
  const pkg = {};

  function manifest(version, { url, signature, notes = '' } = {}) {
    return { version, notes, platforms: { [PLATFORM]: { url, signature } } };
  }

  // What a failed or refused update must leave untouched.
  async function installed() {
    const st = await stat(standIn);
    return { content: await readFile(standIn, 'utf8'), ino: st.ino, mode: st.mode & 0o777, files: await readdir(path.dirname(standIn)) };
  }

  async function addPackage(name, content, { chunked = false } = {}) {
    const file = path.join(work, name);
    await writeFile(file, content);
    server.state.packages.set(name, Buffer.from(content));
    if (chunked) server.state.chunked.add(name);
    return file;
  }

  // Clicks the about panel's button and waits until that check has ended; answers what the
  // user then sees: the status line, the toasts and the question asked, if any.
  async function manualCheck({ answer } = {}) {
    if (answer !== undefined) await env.host.queueDialog('ask', answer);
    const askedBefore = (await env.host.dialogRequests()).length;
    await page.evaluate(() => document.getElementById('toast-container').replaceChildren());
    await page.click('#btn-check-update');
    await page.waitForFunction(() => !Updates._updateBusy && !document.getElementById('btn-check-update').disabled, null, { timeout: 60000 });
    const asked = (await env.host.dialogRequests()).slice(askedBefore);
    return {
      status: await page.textContent('#update-status'),
      toasts: await page.$$eval('#toast-container .toast', (ts) => ts.map((t) => t.textContent.replace(/^[✕✓ℹ]/, ''))),
      asked: asked.map((d) => ({ title: d.title, message: d.message })),
    };
  }

  async function restarts() {
    return (await env.host.actions()).filter((a) => a.action === 'restart');
  }

  before(async () => {
    work = await mkdtemp(path.join(tmpdir(), 'tnv-update-'));
    const tls = makeCertificate(work);
    key = makeSigningKey(work, 'release');
    otherKey = makeSigningKey(work, 'other');
    server = await startUpdateServer({ key: await readFile(tls.key), cert: await readFile(tls.cert) });
    // The same server under a certificate of its own, which the host does not trust.
    await mkdir(path.join(work, 'stranger'));
    const strangerTls = makeCertificate(path.join(work, 'stranger'));
    stranger = await startUpdateServer({ key: await readFile(strangerTls.key), cert: await readFile(strangerTls.cert) });
    closedPort = await new Promise((resolve) => {
      const probe = net.createServer().listen(0, '127.0.0.1', () => {
        const { port } = probe.address();
        probe.close(() => resolve(port));
      });
    });

    const programDir = path.join(work, 'program');
    await mkdir(programDir);
    standIn = path.join(programDir, 'tarnovelle');
    await writeFile(standIn, '#!/bin/sh\necho 1.1.2\n');
    await chmod(standIn, 0o755);

    pkg.v120 = await addPackage('tarnovelle-1.2.0', '#!/bin/sh\necho 1.2.0\n');
    pkg.v130 = await addPackage('tarnovelle-1.3.0', '#!/bin/sh\necho 1.3.0\n');
    pkg.tampered = await addPackage('tampered', '#!/bin/sh\necho 1.2.0 but altered\n');
    pkg.big = await addPackage('big', 'x'.repeat(MAX_BYTES + 1));
    pkg.bigChunked = await addPackage('big-chunked', 'y'.repeat(MAX_BYTES * 2), { chunked: true });

    // At the first start an update is offered, for the automatic check.
    server.state.manifest = manifest('1.2.0', { url: `${server.base}/pkg/tarnovelle-1.2.0`, signature: await key.sign(pkg.v120, { version: '1.2.0' }) });
    env = await appEnv({
      host: {
        updater: {
          endpoint: `${server.base}/update.json`,
          pubkey: await key.config(),
          trust: tls.cert,
          executable: standIn,
          maxBytes: MAX_BYTES,
          downloadLimit: DOWNLOAD_LIMIT_S,
        },
      },
    });
    page = await openApp(env);
  });
  after(async () => {
    await env?.close();
    await server?.close();
    await stranger?.close();
    if (work) await rm(work, { recursive: true, force: true });
  });

  test('the automatic check shows its notice once per window session; the notice leads to the question', async () => {
    const notice = page.locator('#update-notice');
    await notice.waitFor({ timeout: 120000 });
    assert.equal(await notice.locator('[role="status"]').textContent(), 'Tarnovelle 1.2.0 est disponible.');
    assert.equal(server.state.manifestHits, 1);
    // Nothing was asked: the automatic check only tells.
    assert.deepEqual((await env.host.dialogRequests()).filter((d) => d.kind === 'ask'), []);

    // A reload in the same window does not check again.
    page = await openApp(env, { page });
    assert.equal(server.state.manifestHits, 1);
    assert.equal(await page.locator('#update-notice').count(), 0);

    await page.evaluate(() => Updates.notifyAvailableUpdate('1.2.0'));
    await page.click('#update-notice >> text=Plus tard');
    assert.equal(await page.locator('#update-notice').count(), 0);

    await env.host.queueDialog('ask', false);
    await page.evaluate(() => Updates.notifyAvailableUpdate('1.2.0'));
    await page.click('#update-notice >> text=Voir la mise à jour');
    await page.locator('#set-apropos').waitFor({ timeout: 60000 });
    await page.waitForFunction(() => document.getElementById('update-status').textContent === 'Mise à jour reportée.', null, { timeout: 60000 });
    assert.equal(await page.locator('#update-notice').count(), 0);
    assert.equal(server.state.manifestHits, 2);
    const asked = (await env.host.dialogRequests()).filter((d) => d.kind === 'ask');
    assert.equal(asked.length, 1);
    assert.equal(asked[0].title, 'Mise à jour disponible');
    assert.deepEqual(await restarts(), []);
  });

  test('the about panel shows the running version and the support line', async () => {
    assert.equal(await page.textContent('#app-version'), '1.1.2');
    assert.equal(await page.isVisible('#set-apropos'), true);
    const text = await page.textContent('#set-apropos');
    assert.match(text, /Tarnovelle · Version 1\.1\.2/);
    assert.match(text, /En cas de problème, communiquez cette version au support\./);
    assert.match(await page.getAttribute('#set-apropos a[href^="mailto:"]', 'href'), /^mailto:[^@\s]+@[^@\s]+$/);
  });

  test('an equal or older version is no update', async () => {
    const before = await installed();
    for (const version of ['1.1.2', '1.1.1', '1.0.10', '1.1.2-rc.1']) {
      server.state.manifest = manifest(version, { url: `${server.base}/pkg/tarnovelle-1.2.0`, signature: await key.sign(pkg.v120, { version }) });
      const seen = await manualCheck();
      assert.deepEqual(seen, { status: 'Vous avez déjà la dernière version.', toasts: [], asked: [] }, version);
    }
    assert.deepEqual(await installed(), before);
  });

  test('an accepted update is downloaded, verified, put in place of the program, and the program restarted', async () => {
    const before = await installed();
    const eventsBefore = (await env.host.events()).length;
    // 1.1.10 is newer than 1.1.2: versions compare as numbers. The notes are shown as text.
    const notes = 'Corrections <b>importantes</b> & "rapides"';
    server.state.manifest = manifest('1.1.10', { url: `${server.base}/pkg/tarnovelle-1.2.0`, signature: await key.sign(pkg.v120, { version: '1.1.10' }), notes });
    const seen = await manualCheck({ answer: true });
    assert.deepEqual(seen.asked, [{ title: 'Mise à jour disponible', message: `La version 1.1.10 est disponible.\n\n${notes}\n\n${QUESTION_END}` }]);
    assert.deepEqual(seen.toasts, []);
    assert.equal(seen.status, 'Redémarrage...');
    assert.deepEqual(await restarts(), [{ action: 'restart', path: standIn }]);

    const now = await installed();
    assert.equal(now.content, '#!/bin/sh\necho 1.2.0\n');
    assert.notEqual(now.ino, before.ino, 'a new file was renamed into place');
    assert.equal(now.mode, 0o755);
    assert.deepEqual(now.files, ['tarnovelle']);

    const progress = (await env.host.events()).slice(eventsBefore).filter((e) => e.event === 'update-progress').map((e) => e.payload);
    const size = Buffer.byteLength(now.content);
    assert.deepEqual(progress[0].event, 'Started');
    assert.equal(progress[0].data.contentLength, size);
    assert.equal(progress.at(-1).event, 'Finished');
    const chunks = progress.filter((p) => p.event === 'Progress');
    assert.ok(chunks.length >= 1);
    assert.equal(chunks.reduce((n, p) => n + p.data.chunkLength, 0), size);
  });

  test('the plain signature form is accepted too, and a redirect to https is followed; empty notes ask without them', async () => {
    server.state.manifest = manifest('1.3.0', { url: `${server.base}/redirect/https/tarnovelle-1.3.0`, signature: await key.sign(pkg.v130, { legacy: true, version: '1.3.0' }) });
    const restartsBefore = (await restarts()).length;
    const seen = await manualCheck({ answer: true });
    assert.deepEqual(seen.asked, [{ title: 'Mise à jour disponible', message: `La version 1.3.0 est disponible.\n\n${QUESTION_END}` }]);
    assert.equal(seen.status, 'Redémarrage...');
    assert.equal((await installed()).content, '#!/bin/sh\necho 1.3.0\n');
    assert.equal((await restarts()).length, restartsBefore + 1);
  });

  test('a refused question installs nothing', async () => {
    const before = await installed();
    server.state.manifest = manifest('1.4.0', { url: `${server.base}/pkg/tarnovelle-1.2.0`, signature: await key.sign(pkg.v120, { version: '1.4.0' }) });
    const seen = await manualCheck({ answer: false });
    assert.equal(seen.status, 'Mise à jour reportée.');
    assert.equal(seen.asked.length, 1);
    assert.deepEqual(await installed(), before);
  });

  test('a package that fails its checks is not installed and the program stays as it was', async () => {
    const cases = [
      ['altered package', 'tampered', () => key.sign(pkg.v120, { version: '2.0.0' })],
      ['signed by another key', 'tarnovelle-1.2.0', () => otherKey.sign(pkg.v120, { version: '2.0.0' })],
      ['signed by another key, plain form', 'tarnovelle-1.2.0', () => otherKey.sign(pkg.v120, { legacy: true, version: '2.0.0' })],
      ['larger than the cap, announced', 'big', () => key.sign(pkg.big, { version: '2.0.0' })],
      ['larger than the cap, streamed', 'big-chunked', () => key.sign(pkg.bigChunked, { version: '2.0.0' })],
      ['redirected to http', 'redirect/http/tarnovelle-1.2.0', () => key.sign(pkg.v120, { version: '2.0.0' })],
    ];
    const before = await installed();
    const restartsBefore = (await restarts()).length;
    for (const [what, route, signature] of cases) {
      server.state.manifest = manifest('2.0.0', { url: `${server.base}/${route.startsWith('redirect') ? '' : 'pkg/'}${route}`, signature: await signature() });
      const seen = await manualCheck({ answer: true });
      assert.equal(seen.asked.length, 1, what);
      assert.deepEqual(seen.toasts, [TOAST_INSTALL_FAILED], what);
      assert.equal(seen.status, '', what);
      assert.deepEqual(await installed(), before, what);
    }
    assert.equal((await restarts()).length, restartsBefore);
  });

  test('a manifest that cannot be trusted is a failed check, and nothing is asked', async () => {
    const signature = await key.sign(pkg.v120, { version: '2.0.0' });
    const url = `${server.base}/pkg/tarnovelle-1.2.0`;
    const notThisVersion = "signature refusée : le paquet signé n'est pas la version 2.0.0 annoncée";
    const cases = [
      ['http package address', manifest('2.0.0', { url: `http://127.0.0.1/pkg/tarnovelle-1.2.0`, signature })],
      ['version that is not semantic', manifest('2.0', { url, signature })],
      ['no package for this platform', { version: '2.0.0', notes: '', platforms: { 'other-os': { url: `${server.base}/pkg/x`, signature } } }],
      // A validly signed older release offered under a newer number.
      ['an older release offered as newer', manifest('2.0.0', { url, signature: await key.sign(pkg.v120, { version: '1.2.0' }) }), notThisVersion],
      ['a signature that names no version', manifest('2.0.0', { url, signature: await key.sign(pkg.v120) }), notThisVersion],
    ];
    const before = await installed();
    for (const [what, m, reason] of cases) {
      server.state.manifest = m;
      const logged = page.consoleLines.length;
      const seen = await manualCheck();
      assert.deepEqual(seen, { status: '', toasts: [TOAST_CHECK_FAILED], asked: [] }, what);
      if (reason) assert.ok(page.consoleLines.slice(logged).some((l) => l.includes(reason)), `${what}: ${page.consoleLines.slice(logged)}`);
    }
    assert.deepEqual(await installed(), before);
  });

  test('a download that never ends is given up at its limit, and the next installation runs', async () => {
    const before = await installed();
    server.state.manifest = manifest('2.0.0', { url: `${server.base}/drip`, signature: await key.sign(pkg.v120, { version: '2.0.0' }) });
    const logged = page.consoleLines.length;
    const started = Date.now();
    const seen = await manualCheck({ answer: true });
    const waited = Date.now() - started;
    assert.deepEqual(seen.toasts, [TOAST_INSTALL_FAILED]);
    assert.ok(waited >= DOWNLOAD_LIMIT_S * 1000 - 500, `the download was given up after ${waited} ms`);
    assert.ok(page.consoleLines.slice(logged).some((l) => l.includes(`téléchargement du paquet abandonné : durée maximale de ${DOWNLOAD_LIMIT_S} s dépassée`)),
      `${page.consoleLines.slice(logged)}`);
    assert.deepEqual(await installed(), before);
    await waitFor(() => server.state.drips.size === 0, 'the dripping response ended with the client');

    server.state.manifest = manifest('2.1.0', { url: `${server.base}/pkg/tarnovelle-1.3.0`, signature: await key.sign(pkg.v130, { version: '2.1.0' }) });
    const next = await manualCheck({ answer: true });
    assert.deepEqual(next.toasts, []);
    assert.equal(next.status, 'Redémarrage...');
    assert.equal((await installed()).content, '#!/bin/sh\necho 1.3.0\n');
  });

  test('network and TLS failures are told in French, the layers\' own texts only in the log', async () => {
    const before = await installed();
    const cases = [
      ['a certificate the updater does not trust', `${stranger.base}/pkg`, 'certificat du serveur refusé', /Unacceptable|certificate/i],
      ['nobody listening', `https://127.0.0.1:${closedPort}/pkg`, 'connexion refusée', /refused|Could not connect/i],
    ];
    for (const [what, url, reason, english] of cases) {
      server.state.manifest = manifest('2.2.0', { url, signature: await key.sign(pkg.v120, { version: '2.2.0' }) });
      const logged = page.consoleLines.length;
      const seen = await manualCheck({ answer: true });
      assert.deepEqual(seen.toasts, [TOAST_INSTALL_FAILED], what);
      const lines = page.consoleLines.slice(logged).filter((l) => l.includes('[Tarnovelle] Mise à jour'));
      assert.ok(lines.some((l) => l.includes(`serveur de mise à jour injoignable : ${reason}`)), `${what}: ${lines}`);
      assert.ok(!lines.some((l) => english.test(l)), `${what}: ${lines}`);
    }
    assert.deepEqual(await installed(), before);
  });

  test('a server that never answers fails the check after 10 seconds', async () => {
    const before = await installed();
    server.state.hang = true;
    const hits = server.state.manifestHits;
    const started = Date.now();
    const seen = await manualCheck();
    const waited = Date.now() - started;
    server.state.hang = false;
    assert.equal(server.state.manifestHits, hits + 1);
    assert.deepEqual(seen, { status: '', toasts: [TOAST_CHECK_FAILED], asked: [] });
    assert.ok(waited >= 9500, `the check gave up after ${waited} ms`);
    assert.deepEqual(await installed(), before);
    assert.ok(page.consoleLines.some((l) => l.includes('délai de 10 s dépassé')), 'the reason is on the console');
  });
});
