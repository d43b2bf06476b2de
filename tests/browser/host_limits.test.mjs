// What the test host's transport refuses before the native side sees a call: texts nested too
// deep or holding a NUL byte, bodies over the cap, and fixture paths outside the fixtures folder.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Readable } from 'node:stream';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startHost } from './lib/host.mjs';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures');

// A call to is_session_active whose whole message is `depth` containers deep.
function nested(depth) {
  const inner = depth - 2; // the message and its args are two of them
  return `{"cmd":"is_session_active","args":{"x":${'['.repeat(inner)}${']'.repeat(inner)}}}`;
}

describe('test host transport limits', () => {
  let host, outside;
  before(async () => {
    host = await startHost({ fixtures: FIXTURES });
    outside = await mkdtemp(path.join(tmpdir(), 'tnv-outside-'));
  });
  after(async () => {
    await host?.stop();
    if (outside) await rm(outside, { recursive: true, force: true });
  });

  const post = async (body) =>
    (await fetch(host.url + '_shell/invoke', { method: 'POST', body })).json();

  test('refuses nesting past 256 levels and NUL bytes, and goes on serving', async () => {
    assert.deepEqual(await post(nested(256)), { ok: true, value: false });
    const tooDeep = { ok: false, error: 'requête invalide : imbrication de plus de 256 niveaux' };
    assert.deepEqual(await post(nested(257)), tooDeep);
    // The reported case: 20 KB nested 10,000 levels, which used to end the process.
    assert.deepEqual(await post(nested(10000)), tooDeep);
    // Brackets inside strings are text, not nesting.
    assert.deepEqual(await post(`{"cmd":"is_session_active","args":{"x":"${'['.repeat(10000)}"}}`), {
      ok: true,
      value: false,
    });
    // What follows a NUL byte used to be dropped unread.
    assert.deepEqual(await post('{"cmd":"is_session_active"}\0{"cmd":"lock_session"}'), {
      ok: false,
      error: 'requête invalide : octet nul à la position 27',
    });
    assert.deepEqual(await post('{"cmd":"is_session_active"}\0'), {
      ok: false,
      error: 'requête invalide : octet nul à la position 27',
    });
    assert.deepEqual(await post('{"cmd":"is_session_active"}'), { ok: true, value: false });
  });

  test('refuses a body over the cap, declared or streamed, and goes on serving', async () => {
    // The same cap as the default 300 MiB, made small so the test sends little.
    const cap = 1024 * 1024;
    process.env.TNV_TEST_HOST_MAX_BODY = String(cap);
    const small = await startHost().finally(() => delete process.env.TNV_TEST_HOST_MAX_BODY);
    try {
      const send = (body, headers = {}) =>
        fetch(small.url + '_shell/invoke', { method: 'POST', body, headers, duplex: 'half' });
      const call = '{"cmd":"is_session_active"}';
      // At the cap the call is served.
      const atCap = await send(call + ' '.repeat(cap - call.length));
      assert.deepEqual(await atCap.json(), { ok: true, value: false });
      // One byte more, with its length declared.
      assert.equal((await send(call + ' '.repeat(cap - call.length + 1))).status, 413);
      // Streamed in chunks without a length.
      let sent = 0;
      const body = new Readable({
        read() {
          if (sent > cap) return this.push(null);
          sent += 64 * 1024;
          this.push(Buffer.alloc(64 * 1024, 0x20));
        },
      });
      assert.equal((await send(body)).status, 413);
      assert.deepEqual(await (await send(call)).json(), { ok: true, value: false });
    } finally {
      await small.stop();
    }
  });

  test('serves fixtures only from inside the fixtures folder', async () => {
    const secret = path.join(outside, 'secret.txt');
    await writeFile(secret, 'not for the page');
    assert.equal((await fetch(host.url + '_test/blank.html')).status, 200);
    const refused = [
      '_test//etc/passwd',
      '_test/' + encodeURIComponent(secret),
      '_test/' + encodeURIComponent('/' + secret),
      '_test/%2e%2e/host_http.test.mjs',
      '_test/./',
    ];
    for (const p of refused) {
      const r = await fetch(host.url + p);
      assert.equal(r.status, 404, p);
      assert.equal((await r.arrayBuffer()).byteLength, 0, p);
    }
  });
});
