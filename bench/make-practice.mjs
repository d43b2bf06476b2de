// Creates a practice of ten years in a data folder that the application opens: an account under
// the PIN given, then 10,000 patients, 100,000 consultations and 10,000 appointments (unless
// told otherwise), stored by the native side through the test host.
//
//   node bench/make-practice.mjs --data-dir DIR --pin 123456 [--patients 10000]
//       [--consultations 100000] [--appointments 10000] [--host build/test/src/shell/tnv-test-host]
//
// The application reads $XDG_DATA_HOME/org.tarnovelle.desktop/, so DIR=/tmp/p/org.tarnovelle.desktop
// is opened by `XDG_DATA_HOME=/tmp/p build/release/src/shell/tarnovelle`. A folder that already
// holds a database is left alone.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { hostOnFolder, makePractice, storePractice, useHost } from './practice-data.mjs';

const { values: opts } = parseArgs({
  options: {
    'data-dir': { type: 'string' },
    pin: { type: 'string' },
    patients: { type: 'string', default: '10000' },
    consultations: { type: 'string', default: '100000' },
    appointments: { type: 'string', default: '10000' },
    host: { type: 'string' },
  },
});
const dataDir = opts['data-dir'];
if (!dataDir || !/^\d{6}$/.test(opts.pin || '')) {
  console.error('usage: node bench/make-practice.mjs --data-dir DIR --pin SIX_DIGITS [--patients N] [--consultations N] [--appointments N] [--host PATH]');
  process.exit(2);
}
if (existsSync(path.join(dataDir, 'tarnovelle.db'))) {
  console.error(`${dataDir} already holds a database: give an empty or new folder`);
  process.exit(1);
}
const hostPath = useHost(opts.host);
// The first launch's guided tour is marked as done, as for the page benchmarks.
const { FINISHED_ONBOARDING } = await import('../tests/browser/lib/host.mjs');

const practice = makePractice({
  patients: Number(opts.patients),
  consultations: Number(opts.consultations),
  appointments: Number(opts.appointments),
});
const host = await hostOnFolder(hostPath, dataDir);
try {
  const recovery = await host.invoke('create_account', { password: opts.pin });
  await host.invoke('save_setting', { keyName: 'halvexis_onboarding', value: FINISHED_ONBOARDING });
  const bytes = await storePractice(host, practice);
  await host.invoke('lock_session');
  console.log(`${dataDir}: ${practice.patients.length} patients, ${practice.consultations.length} consultations, ` +
    `${practice.appointments.length} appointments (${(bytes / 1048576).toFixed(0)} MiB of records)`);
  console.log(`PIN ${opts.pin}, recovery code ${recovery}`);
} finally {
  await host.stop();
}
