// Starts a fresh test host (the real native side over HTTP) for one test file.
//
//   const host = await startHost({ machineId, resourceDir });
//   await page.goto(host.loginUrl);
//   await host.invoke('is_session_active');          // value, or rejects with the French text
//   await host.queueDialog('open', '/tmp/x.json');   // next open dialog answers this path
//   await host.dialogRequests();                     // dialogs shown so far, in order
//   await host.stop();
//
// An account made through invoke('create_account') gets a finished onboarding stored with it,
// so the guided tour never covers the page under test; startHost({ onboarding: false }) leaves
// the onboarding as a new account has it.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

const HOST = process.env.TNV_TEST_HOST;

export const FINISHED_ONBOARDING = { v: 1, done: true, step: 0, launches: 3, refused: false, tour2: 'done' };

// updater: { endpoint, pubkey, trust, executable, maxBytes, downloadLimit } serves the updater's built-ins
// against the test's own HTTPS server (without it they are not available).
export async function startHost({ machineId, resourceDir, fixtures, updater, onboarding = true } = {}) {
  if (!HOST) throw new Error('TNV_TEST_HOST is not set (run the test through ctest)');
  const root = await mkdtemp(path.join(tmpdir(), 'tnv-host-'));
  const dataDir = path.join(root, 'data');
  const args = ['--data-dir', dataDir];
  if (machineId !== undefined) args.push('--machine-id', machineId);
  if (resourceDir !== undefined) args.push('--resource-dir', resourceDir);
  if (fixtures !== undefined) args.push('--fixtures', fixtures);
  if (updater !== undefined) {
    const options = { endpoint: '--update-endpoint', pubkey: '--update-pubkey', trust: '--update-trust',
      executable: '--update-executable', maxBytes: '--update-max-bytes', downloadLimit: '--update-download-limit' };
    for (const [key, option] of Object.entries(options)) {
      if (updater[key] !== undefined) args.push(option, String(updater[key]));
    }
  }

  // A piped standard input ends the host when this process goes away.
  const child = spawn(HOST, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const loginUrl = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      if (line.startsWith('READY ')) resolve(line.slice(6).trim());
    });
    exited.then(({ code, signal }) => reject(new Error(`test host ended before READY (${code ?? signal})`)));
  });
  const url = loginUrl.slice(0, loginUrl.lastIndexOf('/') + 1);

  async function post(route, body) {
    const r = await fetch(url + route, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!r.ok) throw new Error(`${route}: HTTP ${r.status} ${await r.text()}`);
    return r.json();
  }
  async function call(message) {
    const answer = await post('_shell/invoke', message);
    if (answer.ok) return answer.value;
    throw answer.error; // the French text itself, as the page sees it
  }
  async function requests() {
    const r = await fetch(url + '_control/requests');
    return r.json();
  }

  return {
    url,
    loginUrl,
    dataDir,
    dbPath: path.join(dataDir, 'tarnovelle.db'),
    // Application command, as the page's invoke sends it.
    async invoke(cmd, args = {}) {
      const value = await call({ cmd, args });
      if (cmd === 'create_account' && onboarding) {
        await call({ cmd: 'save_setting', args: { keyName: 'halvexis_onboarding', value: FINISHED_ONBOARDING } });
      }
      return value;
    },
    // Built-in command of a plug-in (checked against the permission list).
    callBuiltin: (plugin, cmd, args = {}) => call({ plugin, cmd, args }),
    // kind 'open' | 'save': a path, or null for a closed dialog; 'ask': true or false.
    // { error: text } makes that dialog fail with the text.
    queueDialog: (kind, answer) => post('_control/dialog', { kind, answer }),
    // [{ kind: 'open'|'save', title, defaultPath, filters }, { kind: 'ask', message, title, type, ... }]
    dialogRequests: async () => (await requests()).dialogs,
    // [{ action: 'open_url', url }, { action: 'open_path'|'reveal_item_in_dir', path }, { action: 'restart' }]
    actions: async () => (await requests()).actions,
    // Events the native side sent to the page: [{ event, payload }].
    events: async () => (await requests()).events,
    // Sends an event from the native side, as a command would.
    emit: (event, payload = null) => post('_control/emit', { event, payload }),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
      await rm(root, { recursive: true, force: true });
    },
  };
}
