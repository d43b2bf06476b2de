// The test host as a plain HTTP client sees it: the embedded assets, what is not served, the
// checks on token, host and origin, and the database that the setup hook created.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startHost } from './lib/host.mjs';

const STAGED = process.env.TNV_STAGED_DIR;

async function stagedFiles(dir, prefix = '') {
  const out = [];
  for (const e of await readdir(dir, { withFileTypes: true })) {
    const rel = prefix + e.name;
    if (e.isDirectory()) out.push(...(await stagedFiles(path.join(dir, e.name), rel + '/')));
    else out.push(rel);
  }
  return out;
}

// A raw request, so that the Host header can be set.
function rawGet(url, headers) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers }, (r) => {
      r.resume();
      r.on('end', () => resolve(r.statusCode));
    }).on('error', reject);
  });
}

describe('test host over HTTP', () => {
  let host;
  before(async () => {
    host = await startHost({ machineId: 'test-machine' });
  });
  after(async () => host?.stop());

  test('serves every staged file decompressed, with its content type', async () => {
    const types = {
      '.html': 'text/html; charset=utf-8',
      '.js': 'text/javascript; charset=utf-8',
      '.css': 'text/css; charset=utf-8',
      '.json': 'application/json',
      '.png': 'image/png',
      '.ttf': 'font/ttf',
      '.txt': 'text/plain; charset=utf-8',
    };
    const files = await stagedFiles(STAGED);
    assert.ok(files.includes('vendor/NotoSansArabic.ttf') && files.includes('vendor/jspdf.umd.min.js'));
    for (const rel of files) {
      const r = await fetch(host.url + rel);
      assert.equal(r.status, 200, rel);
      assert.equal(r.headers.get('content-type'), types[path.extname(rel)] ?? 'application/octet-stream', rel);
      const body = Buffer.from(await r.arrayBuffer());
      const original = await readFile(path.join(STAGED, rel));
      if (rel.endsWith('.html')) {
        // The script object is added to our pages; the page itself follows unchanged.
        assert.ok(body.toString().includes('window.__SHELL__'), rel);
        assert.ok(body.toString().replace(/<script>\n[\s\S]*?\n<\/script>\n/, '').replace(/^(<!DOCTYPE[^>]*>)\n/i, '$1') === original.toString(), rel);
      } else {
        assert.ok(body.equals(original), rel);
      }
    }
  });

  test('serves nothing outside the asset table', async () => {
    const paths = [
      '',
      'nope.html',
      'vendor',
      'vendor/',
      '../package.json',
      '%2e%2e/%2e%2e/etc/passwd',
      'vendor/../../CMakeLists.txt',
      'VENDOR/NotoSansArabic.ttf',
      'vendor/jspdf.umd.min.js.map',
      '_test/blank.html', // fixtures exist only when the host is started with them
    ];
    // A path that climbs out of the token is refused (403) before the table is asked (404).
    for (const p of paths) {
      const r = await fetch(host.url + p);
      assert.ok(r.status === 404 || r.status === 403, `${p}: ${r.status}`);
      assert.equal((await r.arrayBuffer()).byteLength, 0, p);
    }
  });

  test('answers only under its token, on its own host name and from its own origin', async () => {
    const port = new URL(host.url).port;
    const asset = 'vendor/NotoSansArabic-OFL.txt';
    assert.equal((await fetch(`http://127.0.0.1:${port}/${asset}`)).status, 403);
    assert.equal((await fetch(`http://127.0.0.1:${port}/0123456789abcdef0123456789abcdef/${asset}`)).status, 403);
    assert.equal(await rawGet(host.url + asset, { Host: 'tarnovelle.example:' + port }), 403);
    assert.equal(await rawGet(host.url + asset, {}), 200);
    const call = (origin) =>
      fetch(host.url + '_shell/invoke', {
        method: 'POST',
        headers: origin ? { Origin: origin } : {},
        body: JSON.stringify({ cmd: 'is_session_active' }),
      });
    assert.equal((await call('http://evil.example')).status, 403);
    assert.equal((await call(`http://127.0.0.1:${port}`)).status, 200);
    assert.equal((await call(null)).status, 200);
  });

  test('answers every request form with an envelope', async () => {
    const post = async (body) =>
      (await fetch(host.url + '_shell/invoke', { method: 'POST', body })).json();
    assert.deepEqual(await post('{"cmd":"is_session_active"}'), { ok: true, value: false });
    assert.deepEqual(await post('{"cmd":"is_session_active","args":null}'), { ok: true, value: false });
    assert.deepEqual(await post('not json'), { ok: false, error: 'requête invalide : JSON illisible' });
    assert.deepEqual(await post('[]'), { ok: false, error: 'requête invalide : objet attendu' });
    assert.deepEqual(await post('{"args":{}}'), { ok: false, error: 'requête invalide : « cmd » manquant' });
    assert.deepEqual(await post('{"plugin":7,"cmd":"version"}'), { ok: false, error: 'requête invalide : « plugin » doit être un texte' });
    assert.deepEqual(await post('{"plugin":"app","cmd":"version"}'), { ok: true, value: '1.1.2' });
    await assert.rejects(host.invoke('nope'), (e) => e === 'commande inconnue : nope');
    assert.equal((await fetch(host.url + '_shell/invoke')).status, 405);
  });

  test('has created its database with the six tables before serving', () => {
    const tables = execFileSync('sqlite3', [host.dbPath, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"])
      .toString()
      .trim()
      .split('\n');
    assert.deepEqual(tables, ['agenda', 'audit_log', 'consultations', 'ordonnances', 'patients', 'settings']);
  });
});
