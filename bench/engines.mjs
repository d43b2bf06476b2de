// The two engines a page benchmark drives through one small interface: Chromium through
// Playwright, and the engine the application's window is made of (WebKitGTK: the MiniBrowser of
// the same library, driven by WebKitWebDriver over the W3C WebDriver protocol, in an X server
// of its own). Each engine answers:
//
//   engine.name                      'chromium' | 'webkit'
//   await engine.atStart(fn, arg)    fn(arg) runs in every document the engine opens from now on
//   await engine.open(url)           a fresh page at url
//   await engine.evaluate(fn, arg)   fn(arg) in the page (fn may answer a promise); its value
//   await engine.type(text)          the keys of text typed into the focused element
//   await engine.opened(pathEnd)     once the page's document is the one at a path ending so
//   await engine.quiet()             once the page's requests have gone quiet
//   await engine.screenshot()        the viewport as PNG bytes, to compare a look by eye
//   await engine.close()
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const execFileAsync = promisify(execFile);

// The window's size (src/shell/app_config.cpp): the page sees all of it.
export const VIEWPORT = { width: 1280, height: 800 };
const TIMEOUT = 600000;

export async function startEngine(name) {
  if (name === 'chromium') return chromiumEngine();
  if (name === 'webkit') return webkitEngine();
  throw new Error(`unknown engine ${name}: chromium or webkit`);
}

async function chromiumEngine() {
  const { launch } = await import('../tests/browser/lib/browser.mjs');
  const browser = await launch();
  const context = await browser.newContext({ viewport: VIEWPORT });
  let page = null;
  return {
    name: 'chromium',
    atStart: (fn, arg) => context.addInitScript(fn, arg),
    async open(url) {
      if (page) await page.close();
      page = await context.newPage();
      page.setDefaultTimeout(TIMEOUT);
      await page.goto(url);
    },
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    type: (text) => page.keyboard.type(text),
    opened: (pathEnd) => page.waitForURL((u) => u.pathname.endsWith(pathEnd), { waitUntil: 'commit' }),
    quiet: () => page.waitForLoadState('networkidle'),
    screenshot: () => page.screenshot(),
    close: () => browser.close(),
  };
}

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// Starts a program and waits for its standard output to say what `ready` accepts (answering a
// value); the program ends with this process (its standard input is a pipe).
function startProgram(cmd, args, env, ready, what) {
  const child = spawn(cmd, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let said = '';
  let errors = '';
  child.stderr.on('data', (chunk) => { errors = (errors + chunk).slice(-2000); });
  const value = new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      said += chunk;
      const v = ready(said);
      if (v !== undefined) resolve(v);
    });
    exited.then((code) => reject(new Error(`${what} ended (${code}): ${errors.slice(-400)}`)));
  });
  value.catch(() => undefined); // an end after the wait is stopProgram's
  return { child, exited, value };
}

// A port that nothing listens on at this moment.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function stopProgram(p) {
  if (p.child.exitCode === null && p.child.signalCode === null) p.child.kill('SIGTERM');
  await p.exited;
}

// An X server of its own, as the window tests have; it writes its display number when ready.
export async function startXServer() {
  const xvfb = startProgram('Xvfb', ['-displayfd', '1', '-noreset', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
    process.env, (out) => /^\d+\n/.test(out) ? out.trim() : undefined, 'Xvfb');
  return { display: ':' + await xvfb.value, stop: () => stopProgram(xvfb) };
}

async function webkitEngine() {
  if (!existsSync(MINIBROWSER)) throw new Error(`${MINIBROWSER} missing: install webkit2gtk-driver (scripts/install-deps.sh)`);
  const work = await mkdtemp(path.join(tmpdir(), 'tnv-webkit-'));
  const xserver = await startXServer();
  const { display } = xserver;
  // The environment of the window on a machine without a graphics card, drawn by Mesa's
  // software renderer, and the web view settings of the window that MiniBrowser takes no option
  // for: src/shell/window.cpp's hardware acceleration policy "never" is the engine's own switch
  // for pages drawn without the compositor (MiniBrowser's feature switch instead, given after
  // its view is made, leaves the view blank once the page changes).
  const env = { ...process.env, DISPLAY: display, NO_AT_BRIDGE: '1', LIBGL_ALWAYS_SOFTWARE: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    XDG_CACHE_HOME: path.join(work, 'cache'), XDG_DATA_HOME: path.join(work, 'data'), XDG_CONFIG_HOME: path.join(work, 'config') };
  // A session bus of its own, as the window tests give the program.
  const bus = startProgram('dbus-daemon', ['--session', '--nofork', '--print-address=1'], env,
    (out) => (out.includes('\n') ? out.trim() : undefined), 'dbus-daemon');
  env.DBUS_SESSION_BUS_ADDRESS = await bus.value;
  const port = await freePort();
  const driver = startProgram('WebKitWebDriver', [`--port=${port}`], env, () => undefined, 'WebKitWebDriver');
  const base = `http://127.0.0.1:${port}`;
  // It says nothing when it listens: ask until it answers.
  for (;;) {
    if (await fetch(base + '/status').then((r) => r.ok, () => false)) break;
    await Promise.race([new Promise((resolve) => setTimeout(resolve, 100)), driver.value]);
  }
  const call = async (method, route, body) => {
    const r = await fetch(base + route, { method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
    const answer = await r.json();
    if (!r.ok) throw new Error(`WebDriver ${route}: ${answer.value?.error}: ${answer.value?.message}`);
    return answer.value;
  };
  const session = await call('POST', '/session', {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
        // Commands return at once; the benchmark waits for what the page shows.
        pageLoadStrategy: 'none',
        timeouts: { script: TIMEOUT, pageLoad: TIMEOUT, implicit: 0 },
      },
    },
  });
  const s = `/session/${session.sessionId}`;

  // fn runs as the body of an asynchronous script; an exception comes back as its message. Its
  // value comes back as JSON text, as Playwright's does: what has none (an element, an
  // animation) as no value, never as the protocol's reference to it.
  const evaluate = async (fn, arg) => {
    const answer = await call('POST', `${s}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        const json = (value) => { try { return JSON.stringify(value); } catch (_) { return undefined; } };
        Promise.resolve().then(() => (${fn.toString()})(arguments[0]))
          .then((value) => done({ json: json(value) }), (e) => done({ error: String(e && e.stack || e) }));`,
      args: [arg === undefined ? null : arg],
    });
    if (answer.error !== undefined) throw new Error(answer.error);
    return answer.json === undefined || answer.json === null ? undefined : JSON.parse(answer.json);
  };
  // The window's chrome (the MiniBrowser's tool bar) added to the viewport wanted.
  const rect = await call('POST', `${s}/window/rect`, VIEWPORT);
  const inner = await evaluate(() => [innerWidth, innerHeight]);
  await call('POST', `${s}/window/rect`, { width: rect.width + VIEWPORT.width - inner[0], height: rect.height + VIEWPORT.height - inner[1] });

  const starts = [];
  // The script that every document runs: WebDriver has no such hook, so it runs as soon as the
  // document is there (a document whose start-up is still reading the records).
  const runStarts = async () => {
    for (const [fn, arg] of starts) await evaluate(fn, arg);
  };
  const opened = async (pathEnd) => {
    for (;;) {
      const state = await evaluate((end) => location.pathname.endsWith(end) && document.readyState !== 'loading', pathEnd).catch(() => false);
      if (state) break;
    }
    await runStarts();
  };
  return {
    name: 'webkit',
    atStart: (fn, arg) => starts.push([fn, arg]),
    async open(url) {
      await call('POST', `${s}/url`, { url });
      await opened(new URL(url).pathname);
    },
    evaluate,
    async type(text) {
      const actions = [...text].flatMap((key) => [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }]);
      await call('POST', `${s}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
    },
    opened,
    // No request answered for half a second.
    quiet: () => evaluate(() => new Promise((resolve) => {
      let count = -1;
      const check = () => {
        const now = performance.getEntriesByType('resource').length;
        if (now === count) resolve();
        else { count = now; setTimeout(check, 500); }
      };
      check();
    })),
    // Taken from the X server: drawn without the compositor, the engine's own snapshot of a long
    // page never answers. The viewport is the lower part of the window, under MiniBrowser's bar.
    async screenshot() {
      const at = await call('GET', `${s}/window/rect`);
      const [w, h] = await evaluate(() => [innerWidth, innerHeight]);
      const crop = `${w}x${h}+${at.x}+${at.y + at.height - h}`;
      const { stdout } = await execFileAsync('import', ['-display', display, '-window', 'root', '-crop', crop, '+repage', 'png:-'],
        { encoding: 'buffer', maxBuffer: 64 << 20 });
      return stdout;
    },
    async close() {
      await call('DELETE', s).catch(() => undefined);
      for (const p of [driver, bus]) await stopProgram(p);
      await xserver.stop();
      await rm(work, { recursive: true, force: true });
    },
  };
}
