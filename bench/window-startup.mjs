// Start-up of the real window with a big practice (Node, not a test): the release program under
// an X server of its own, the PIN typed digit by digit, and the time from the last digit to the
// drawn dashboard. Beside it, in the same run, its floor: the unlocking and the four lists the
// page's start-up reads, answered natively by the release test host, plus a bare JSON.parse of
// their texts in the window's engine (WebKitGTK); and the web process's resident memory at rest,
// after the start-up and after each screen then opened.
//
//   node bench/window-startup.mjs --practice DIR [--pin 482917] [--runs 5]
//       [--app build/release/src/shell/tarnovelle] [--host build/release/src/shell/tnv-test-host]
//       [--shots DIR]
//
// --practice is a data folder made by bench/make-practice.mjs; each run opens a fresh copy of it.
// --shots keeps a screenshot of the screen as each run saw the dashboard drawn, and of each screen
// opened after it, to look at.
// "Drawn" is the backup reminder's banner, which the start-up shows once every screen is drawn
// (a fresh web storage never saw an export): the top bar's logo then stands 62 px lower. The
// screen is read by one small X client that asks the server for the few pixels it looks at, as
// fast as the server answers (its resolution is printed).
import { execFile, spawn } from 'node:child_process';
import { cp, mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { parseArgs, promisify } from 'node:util';
import { startEngine, startXServer } from './engines.mjs';
import { fmtSpread, hostOnFolder, spread } from './practice-data.mjs';

const run = promisify(execFile);
const { values: opts } = parseArgs({
  options: {
    practice: { type: 'string' },
    pin: { type: 'string', default: '482917' },
    runs: { type: 'string', default: '5' },
    app: { type: 'string', default: 'build/release/src/shell/tarnovelle' },
    host: { type: 'string', default: 'build/release/src/shell/tnv-test-host' },
    shots: { type: 'string' },
  },
});
if (!opts.practice || !/^\d{6}$/.test(opts.pin)) {
  console.error('usage: node bench/window-startup.mjs --practice DIR [--pin SIX_DIGITS] [--runs N] [--app PATH] [--host PATH] [--shots DIR]');
  process.exit(2);
}
const RUNS = Number(opts.runs);
const LISTS = ['get_all_patients', 'get_all_consultations', 'get_all_appointments', 'get_all_prescriptions'];
const now = () => Number(process.hrtime.bigint()) / 1e6;

// Places in the 1280 x 800 window, as the window tests have them: the unlock button's fill, the
// PIN boxes' centres, and the top bar's logo under the backup banner.
const BUTTON = [470, 544];
const BOX_X = [495, 553, 611, 669, 727, 785];
const BOX_Y = 470;
const LOGO_UNDER_BANNER = [36, 92];
// Then the backup banner's close button and the logo where it stands without the banner; the
// top bar's Cabinet button, a place of the hub's "Patients" card that the screens opened from
// the hub change, and what opens each screen from the hub: its card, or the top bar's button.
const BANNER_CLOSE = [1161, 40];
const LOGO_AT_TOP = [36, 30];
const CABINET = [707, 34];
const HUB_MARK = [264, 328];
const SCREENS = [
  ['patients', [264, 328]],
  ['agenda', [640, 328]],
  ['consultations', [1016, 328]],
  ['ordonnances', [264, 580]],
  ['medicaments', [640, 580]],
  ['statistiques', [1016, 580]],
  ['parametres', [1229, 33]],
  ['dashboard', [573, 34]],
];

// The pixel watcher: reads lines "colour X Y RRGGBB", "dark X Y W H N" (at least N pixels of the
// box centred on X, Y darker than mid-grey), "darkest X Y R G" (a pixel of the square of
// half-side R around X, Y darker than grey level G) or "changes X Y" (the pixel no longer the
// one it was when the line was read), each followed by TIMEOUT seconds; several
// of them joined by " | " wait for whichever shows first. Answers "yes T EVERY WHICH" once the
// screen shows one, T on the monotonic clock in ms, EVERY the mean time between two reads, WHICH
// the rank of the one shown; or "no" after the timeout.
const WATCHER = String.raw`
import ctypes, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x.XGetPixel.restype = ctypes.c_ulong
x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x.XDestroyImage.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
def box(x0, y0, w, h):
    im = x.XGetImage(d, root, x0, y0, w, h, 0xffffff, 2)
    px = [x.XGetPixel(im, i, j) for j in range(h) for i in range(w)]
    x.XDestroyImage(im)
    return px
def grey(p):
    return 0.299 * (p >> 16 & 255) + 0.587 * (p >> 8 & 255) + 0.114 * (p & 255)
def shows(words, before):
    kind, a = words[0], [int(w, 16) if i == 2 and words[0] == "colour" else int(w) for i, w in enumerate(words[1:])]
    if kind == "changes":
        return box(a[0], a[1], 1, 1)[0] != before
    if kind == "colour":
        return box(a[0], a[1], 1, 1)[0] == a[2]
    if kind == "dark":
        return sum(grey(p) < 128 for p in box(a[0] - a[2] // 2, a[1] - a[3] // 2, a[2], a[3])) >= a[4]
    return min(grey(p) for p in box(a[0] - a[2], a[1] - a[2], 2 * a[2] + 1, 2 * a[2] + 1)) < a[3]
for line in sys.stdin:
    words = line.split()
    start = time.monotonic()
    end = start + float(words[-1])
    alternatives = [w.split() for w in " ".join(words[:-1]).split("|")]
    before = [box(int(a[1]), int(a[2]), 1, 1)[0] if a[0] == "changes" else None for a in alternatives]
    polls = 0
    while True:
        polls += 1
        which = next((i for i, a in enumerate(alternatives) if shows(a, before[i])), None)
        if which is not None:
            t = time.monotonic()
            print("yes", t * 1000, (t - start) * 1000 / polls, which, flush=True)
            break
        if time.monotonic() > end:
            print("no", flush=True)
            break
`;

function startWatcher(env) {
  const child = spawn('python3', ['-c', WATCHER], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  return {
    async until(what, seconds) {
      child.stdin.write(`${what} ${seconds}\n`);
      const { value } = await lines.next();
      const [said, t, every, which] = (value || 'no').split(' ');
      return said === 'yes' ? { t: Number(t), every: Number(every), which: Number(which) } : null;
    },
    stop: () => child.kill('SIGTERM'),
  };
}

async function until(seconds, check, what) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`${what}: not within ${seconds} s`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const xdotool = (env, ...args) => run('xdotool', args, { env });

async function residentKiB(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
  const m = /VmRSS:\s+(\d+)/.exec(status);
  return m ? Number(m[1]) : 0;
}

// The web process among the program's descendants.
async function webProcess(top) {
  const { stdout } = await run('ps', ['-e', '-o', 'pid=,ppid=,comm=']);
  const rows = stdout.trim().split('\n').map((l) => l.trim().split(/\s+/));
  const family = new Set([String(top)]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of rows) if (family.has(ppid) && !family.has(pid)) { family.add(pid); grew = true; }
  }
  const found = rows.find(([pid, , comm]) => family.has(pid) && comm.startsWith('WebKitWebProces'));
  return found ? Number(found[0]) : null;
}

// Resident memory at rest: read every half second until two seconds went by without it moving
// by more than 1 %.
async function restingKiB(pid) {
  let last = await residentKiB(pid);
  let steady = 0;
  while (steady < 4) {
    await new Promise((r) => setTimeout(r, 500));
    const kib = await residentKiB(pid);
    steady = Math.abs(kib - last) <= last / 100 ? steady + 1 : 0;
    last = kib;
  }
  return last;
}

// Clicks at a place of the window until the screen shows what is awaited (a click that lands
// while the page is busy may be lost).
async function clickUntil(env, watcher, win, [x, y], what, awaited) {
  for (let tries = 0; tries < 5; tries++) {
    await xdotool(env, 'mousemove', '--window', win, String(x), String(y), 'click', '1', 'mousemove', '--window', win, '640', '790');
    if (await watcher.until(awaited, 30)) return;
  }
  throw new Error(`${what}: not shown`);
}

// The screens opened one after the other from the hub, each given its time to come to rest:
// the web process's memory at rest after each, in KiB, by screen.
async function visitScreens(env, watcher, win, [ox, oy], web, r) {
  const at = ([x, y]) => `${ox + x} ${oy + y}`;
  await clickUntil(env, watcher, win, BANNER_CLOSE, 'the banner closed', `darkest ${at(LOGO_AT_TOP)} 2 180`);
  const rss = {};
  for (const [name, opener] of SCREENS) {
    await clickUntil(env, watcher, win, CABINET, 'the hub', `darkest ${at(HUB_MARK)} 8 90`);
    await clickUntil(env, watcher, win, opener, `the ${name} screen`, `changes ${at(HUB_MARK)}`);
    rss[name] = await restingKiB(web);
    if (opts.shots) await run('import', ['-window', 'root', path.resolve(opts.shots, `window-startup-${r + 1}-${name}.png`)], { env });
  }
  return rss;
}

// One start-up of the window over a fresh copy of the practice: the time from the last digit
// to the drawn dashboard, the screen reads' mean interval, and the web process's memory at rest
// after it and after each screen opened.
async function windowRun(r) {
  const work = await mkdtemp(path.join(tmpdir(), 'tnv-wstart-'));
  const xserver = await startXServer();
  let app = null;
  try {
    await cp(opts.practice, path.join(work, 'xdg', 'org.tarnovelle.desktop'), { recursive: true });
    const env = { ...process.env, DISPLAY: xserver.display, NO_AT_BRIDGE: '1', XDG_DATA_HOME: path.join(work, 'xdg'), XDG_CACHE_HOME: path.join(work, 'cache') };
    // A group of its own, as the window tests' session bus: its bus and web processes end with it.
    app = spawn('dbus-run-session', ['--', path.resolve(opts.app)], { env, stdio: 'ignore', detached: true });
    const watcher = startWatcher(env);
    try {
      const win = await until(240, async () => {
        const { stdout } = await xdotool(env, 'search', '--onlyvisible', '--name', '^Tarnovelle$').catch(() => ({ stdout: '' }));
        return stdout.trim().split('\n')[0];
      }, 'the window');
      const { stdout: info } = await run('xwininfo', ['-id', win], { env });
      const ox = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]);
      const oy = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]);
      if (!await watcher.until(`colour ${ox + BUTTON[0]} ${oy + BUTTON[1]} 4A90E2`, 180)) throw new Error('no PIN panel');
      await xdotool(env, 'windowfocus', '--sync', win).catch(() => undefined);
      const filled = (i) => `dark ${ox + BOX_X[i]} ${oy + BOX_Y} 15 3 10`;
      const dashboard = `darkest ${ox + LOGO_UNDER_BANNER[0]} ${oy + LOGO_UNDER_BANNER[1]} 2 180`;
      let typed = 0;
      let drawn = null;
      for (let i = 0; i < 6; i++) {
        // A digit typed before the page takes it is lost: click its box and type it again until
        // the box shows it. The last one may open the application page before its dot is drawn.
        const taken = i < 5 ? filled(i) : `${dashboard} | ${filled(i)}`;
        let seen = null;
        for (let tries = 0; !seen; tries++) {
          if (tries > 5) throw new Error(`digit ${i + 1} never showed`);
          await xdotool(env, 'mousemove', '--window', win, String(BOX_X[i]), String(BOX_Y), 'click', '1');
          typed = now();
          await xdotool(env, 'type', '--delay', '0', opts.pin[i]);
          seen = await watcher.until(taken, 15);
        }
        if (i === 5) drawn = seen.which === 0 ? seen : await watcher.until(dashboard, 300);
      }
      if (!drawn) throw new Error('the dashboard was not drawn');
      if (opts.shots) await run('import', ['-window', 'root', path.resolve(opts.shots, `window-startup-${r + 1}.png`)], { env });
      const web = await webProcess(app.pid);
      if (!web) throw new Error('no web process under the program');
      const rss = await restingKiB(web);
      return { ms: drawn.t - typed, pollMs: drawn.every, rss, screens: await visitScreens(env, watcher, win, [ox, oy], web, r) };
    } finally {
      watcher.stop();
    }
  } finally {
    if (app) {
      const gone = new Promise((r) => (app.exitCode !== null || app.signalCode !== null ? r() : app.once('exit', r)));
      try { process.kill(-app.pid, 'SIGTERM'); } catch (_) { /* already gone */ }
      await gone;
    }
    await xserver.stop();
    await rm(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 200 });
  }
}

// The native part of the floor: the unlocking and the four lists through the release test host
// over a copy of the practice, in the page's order (the lists side by side), up to the answers'
// texts received; answers the times, those of the unlocking alone and, from the last run, the
// four texts.
async function nativeFloor() {
  const work = await mkdtemp(path.join(tmpdir(), 'tnv-wfloor-'));
  const dir = path.join(work, 'org.tarnovelle.desktop');
  await cp(opts.practice, dir, { recursive: true });
  const host = await hostOnFolder(opts.host, dir);
  const times = [];
  const unlocking = [];
  let texts = [];
  try {
    for (let r = 0; r < RUNS; r++) {
      const t0 = now();
      const unlocked = await host.answerText('verify_password', { password: opts.pin });
      unlocking.push(now() - t0);
      texts = await Promise.all(LISTS.map((cmd) => host.answerText(cmd)));
      times.push(now() - t0);
      for (const [i, text] of [unlocked, ...texts].entries()) {
        const answer = JSON.parse(text);
        if (!answer.ok || (i === 0 && answer.value !== true)) throw new Error(`refused: ${text.slice(0, 200)}`);
      }
      await host.invoke('lock_session');
    }
  } finally {
    await host.stop();
    await rm(work, { recursive: true, force: true });
  }
  return { times, unlocking, texts };
}

// The engine's part of the floor: the four texts fetched into a WebKitGTK page, then parsed
// there, timed inside the page.
async function parseFloor(texts) {
  const server = createServer((req, res) => {
    const i = Number(req.url.slice(1));
    res.writeHead(200, { 'Content-Type': texts[i] === undefined ? 'text/html' : 'application/json' });
    res.end(texts[i] === undefined ? '<!doctype html><title>parse</title>' : texts[i]);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const engine = await startEngine('webkit');
  try {
    await engine.open(`http://127.0.0.1:${server.address().port}/page`);
    await engine.evaluate(async (n) => {
      window.__texts = await Promise.all(Array.from({ length: n }, (_, i) => fetch('/' + i).then((r) => r.text())));
    }, texts.length);
    const times = [];
    for (let r = 0; r < RUNS; r++) {
      times.push(await engine.evaluate(() => {
        const t0 = performance.now();
        const values = window.__texts.map((t) => JSON.parse(t));
        const ms = performance.now() - t0;
        return values.length && ms;
      }));
    }
    return times;
  } finally {
    await engine.close();
    server.close();
  }
}

const windowRuns = [];
for (let r = 0; r < RUNS; r++) windowRuns.push(await windowRun(r));
const native = await nativeFloor();
const parse = await parseFloor(native.texts);
const floor = native.times.map((t, i) => t + parse[i]);
const { stdout: load } = await run('uptime');

const startup = windowRuns.map((w) => w.ms);
const rssMiB = spread(windowRuns.map((w) => w.rss / 1024)).median;
const jsonMiB = native.texts.reduce((n, t) => n + Buffer.byteLength(t), 0) / 1048576;
console.log(`| measure | runs | median (range) |`);
console.log(`|---|---|---|`);
console.log(`| window: last digit to drawn dashboard | ${RUNS} | ${fmtSpread(startup)} |`);
console.log(`| floor: unlocking + four lists, native | ${RUNS} | ${fmtSpread(native.times)} |`);
console.log(`| … of which the unlocking | ${RUNS} | ${fmtSpread(native.unlocking)} |`);
console.log(`| floor: JSON.parse of the four texts, WebKitGTK | ${RUNS} | ${fmtSpread(parse)} |`);
console.log(`| floor: sum | ${RUNS} | ${fmtSpread(floor)} |`);
console.log(`start-up / floor (medians): ${(spread(startup).median / spread(floor).median).toFixed(2)}`);
console.log(`screen read every ${spread(windowRuns.map((w) => w.pollMs)).median.toFixed(1)} ms (mean, median over the runs)`);
console.log(`web process VmRSS at rest: ${rssMiB.toFixed(0)} MiB; the four answers' texts: ${jsonMiB.toFixed(1)} MiB; ratio ${(rssMiB / jsonMiB).toFixed(2)}`);
for (const [name] of SCREENS) {
  const mib = spread(windowRuns.map((w) => w.screens[name] / 1024)).median;
  console.log(`… then ${name} opened: ${mib.toFixed(0)} MiB; ratio ${(mib / jsonMiB).toFixed(2)}`);
}
console.log(`load: ${load.trim()}`);
