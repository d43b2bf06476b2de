// What the page benchmarks share: the test host to run, sample records in the shapes the
// application page writes, a whole practice stored through the native side, and the timing of
// an action up to the painted frame that shows it.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

// The host given, else the bench preset's build, then the test preset's; the tests' own host
// library reads it from TNV_TEST_HOST.
export function useHost(given) {
  const found =
    given ||
    process.env.TNV_TEST_HOST ||
    ['build/bench/src/shell/tnv-test-host', 'build/test/src/shell/tnv-test-host'].find((p) => existsSync(p));
  if (!found) throw new Error('no tnv-test-host found: build a preset or pass --host');
  process.env.TNV_TEST_HOST = found;
  return found;
}

// Median and range of some times in milliseconds, as printed in the tables.
export function spread(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], min: sorted[0], max: sorted[sorted.length - 1] };
}

export function fmtSpread(values, unit = 'ms') {
  const { median, min, max } = spread(values);
  const f = (v) => (unit === 'ms' ? v.toFixed(0) : v.toFixed(1));
  return values.length > 1 ? `${f(median)} ${unit} (${f(min)}–${f(max)})` : `${f(median)} ${unit}`;
}

// Installs in the page window.__painted(), which resolves once the frame holding what was
// changed before it has been painted, and window.__time(action), the time from the action's
// start to that frame.
export async function installTiming(page) {
  await page.evaluate(() => {
    window.__painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
    window.__time = async (action) => {
      const t0 = performance.now();
      await action();
      await window.__painted();
      return performance.now() - t0;
    };
  });
}

// ── Sample records ──

const FIRST = ['Amina', 'Karim', 'Yasmina', 'Mohamed', 'Lina', 'Sofiane', 'Nadia', 'Walid', 'Imane', 'Rachid'];
const LAST = ['Benali', 'Haddad', 'Ouldkaci', 'Bouzid', 'Cherif', 'Mekki', 'Rahmani', 'Saidi', 'Ferhat', 'Zerrouk'];

// A patient as the patient form stores it; every name is different.
export function patient(i) {
  const first = FIRST[i % FIRST.length];
  const last = LAST[Math.floor(i / FIRST.length) % LAST.length] + ' ' + String(i).padStart(4, '0');
  return {
    id: `bench-${i}`,
    name: `${first} ${last}`,
    rawDob: '1980-01-01',
    dob: '01/01/1980',
    age: 20 + (i % 60),
    phone: '0555 ' + String(100000 + i),
    address: 'Rue des Oliviers, Alger',
    initials: (first[0] + last[0]).toUpperCase(),
    color: '#2563EB',
    alerts: i % 7 === 0 ? ['Pénicilline'] : [],
    antecedents: '',
    pathologies: '',
    blood: '',
    notes: '',
    visits: [],
    createdAt: '2024-01-01',
  };
}

// The same random sequence on every run (mulberry32).
function randomSequence(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pad2 = (n) => String(n).padStart(2, '0');
const isoDay = (d) => d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
const hhmm = (minutes) => pad2(Math.floor(minutes / 60)) + ':' + pad2(minutes % 60);

const MOTIFS = ['Toux persistante', 'Fièvre depuis deux jours', 'Contrôle tension artérielle', 'Douleur abdominale',
  'Certificat médical', 'Suivi diabète', 'Lombalgie', 'Céphalées', 'Renouvellement ordonnance', 'Douleur thoracique',
  'Vertiges', 'Éruption cutanée', 'Bilan annuel', 'Otalgie', 'Brûlures urinaires'];
const DIAGS = ['Rhinopharyngite', 'Bronchite aiguë', 'Hypertension artérielle', 'Diabète type 2', 'Gastrite',
  'Lombalgie aiguë', 'Migraine', 'Infection urinaire', 'Anxiété généralisée', 'Sinusite aiguë', 'Otite moyenne',
  'Reflux gastro-œsophagien', 'Arthrose', 'Eczéma', 'Anémie ferriprive', 'Hypothyroïdie', 'Asthme bronchique',
  'Colopathie fonctionnelle', 'Insomnie', 'Tendinite'];
const DETAILS = ['', '', 'forme légère', 'récidive', 'à surveiller', 'stade 1'];
const DRUGS = [['Amoxicilline 1 g', '1 cp matin et soir', '7 jours'], ['Paracétamol 1 g', '1 cp 3 fois par jour', '5 jours'],
  ['Ibuprofène 400 mg', '1 cp après le repas', '5 jours'], ['Oméprazole 20 mg', '1 gélule le matin', '28 jours'],
  ['Amlodipine 5 mg', '1 cp le matin', '3 mois'], ['Metformine 850 mg', '1 cp matin et soir', '3 mois'],
  ['Sirop antitussif', '1 cuillère 3 fois par jour', '7 jours'], ['Vitamine D 50 000 UI', '1 ampoule par mois', '3 mois']];
const OBS = ['TA 13/8, FC 78, T 37.2. Auscultation cardio-pulmonaire normale. Abdomen souple, indolore.',
  'Patient en bon état général. Gorge érythémateuse, pas d\'adénopathie. Tympans normaux.',
  'Douleur à la palpation de la fosse lombaire droite, Lasègue négatif, pas de déficit neurologique.',
  'Glycémie à jeun 1.42 g/L, HbA1c 7.1 %. Poids stable. Examen des pieds sans particularité.',
  'Râles bronchiques diffus, pas de signe de détresse respiratoire. SpO2 97 % en air ambiant.'];
const INST = ['', 'Revoir dans une semaine si pas d\'amélioration.', 'Bilan sanguin à faire avant le prochain contrôle.',
  'Repos trois jours, hydratation abondante.', 'Régime pauvre en sel, marche quotidienne.'];
const ALERTS = ['Pénicilline', 'Aspirine', 'Arachide', 'Iode'];
const ANTECEDENTS = ['HTA depuis 2015', 'Appendicectomie 1998', 'Diabète type 2 sous metformine', 'Asthme dans l\'enfance',
  'Cholécystectomie 2010', 'Fracture du poignet 2019'];
const BLOOD = ['A+', 'A-', 'B+', 'O+', 'O-', 'AB+', ''];

const YEARS = 10;
const DAYS = YEARS * 365 + 2;
// Records dated today besides those that fall on it: the lists, the agenda and the dashboard
// always have a day's work to show.
const TODAY_CONSULTS = 10;
const TODAY_APPTS = 12;

// A practice of ten years, its dates counted back from `today`: patients of about 400 bytes of
// JSON, consultations of about 750 (half of them go to one patient in three), appointments over the
// ten years and the next three months, one in ten an operation with its own consultation (part
// of the consultation count), as the agenda makes them.
export function makePractice({ patients: np, consultations: nc, appointments: na, today = new Date() }) {
  const rnd = randomSequence(20260101);
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const dayBefore = (n) => new Date(today.getFullYear(), today.getMonth(), today.getDate() - n);
  const idOf = (tag, i) => `${tag}${String(i).padStart(6, '0')}-4b3c-8d4e-${(i * 2654435761 >>> 0).toString(16).padStart(8, '0')}`;

  const patients = [];
  for (let i = 0; i < np; i++) {
    const base = patient(i);
    const created = dayBefore(Math.floor(rnd() * DAYS));
    const year = 1940 + Math.floor(rnd() * 80);
    const rawDob = year + '-' + pad2(1 + Math.floor(rnd() * 12)) + '-' + pad2(1 + Math.floor(rnd() * 28));
    patients.push({
      ...base,
      rawDob,
      dob: rawDob.slice(8) + '/' + rawDob.slice(5, 7) + '/' + year,
      age: today.getFullYear() - year,
      address: (1 + (i % 120)) + ' rue des Oliviers, Bab Ezzouar, Alger',
      alerts: rnd() < 0.15 ? [pick(ALERTS)] : [],
      antecedents: rnd() < 0.5 ? pick(ANTECEDENTS) + ', ' + pick(ANTECEDENTS) : '',
      pathologies: rnd() < 0.3 ? pick(DIAGS) : '',
      blood: pick(BLOOD),
      notes: rnd() < 0.3 ? 'Patient suivi régulièrement, observance correcte. Préfère les rendez-vous du matin.' : '',
      createdAt: isoDay(created),
    });
  }
  // One patient in three comes often: half the consultations go to them.
  const patientOf = () => patients[rnd() < 0.5 ? Math.floor(rnd() * (np / 3)) : Math.floor(rnd() * np)];

  const appointments = [];
  const opConsults = [];
  for (let i = 0; i < na; i++) {
    const ahead = i < TODAY_APPTS ? 0 : rnd() < 0.1 ? -1 - Math.floor(rnd() * 90) : Math.floor(rnd() * DAYS);
    const date = isoDay(dayBefore(ahead));
    const p = patientOf();
    const id = idOf('a', i);
    if (i % 10 !== 9) {
      const start = i < TODAY_APPTS ? 480 + i * 20 : 480 + 20 * Math.floor(rnd() * 27);
      appointments.push({ id, patient: p.name, type: pick(['consultation', 'consultation', 'controle', 'urgence']), start, dur: 20, date });
      continue;
    }
    const start = 480 + 60 * Math.floor(rnd() * 8);
    const done = ahead > 0;
    const montant = done ? 20000 + 5000 * Math.floor(rnd() * 8) : 0;
    const note = rnd() < 0.5 ? 'À jeun depuis minuit, bilan préopératoire fait.' : '';
    const op = { id, patient: p.name, titre: pick(['Kyste sébacé', 'Suture plaie', 'Ongle incarné', 'Lipome', 'Abcès']),
      type: 'operation', start, dur: 60, date, note, status: done ? 'completed' : 'pending', montant };
    if (done && rnd() < 0.3) op.couts = 5000;
    appointments.push(op);
    opConsults.push({ id: 'op:' + id, patient: p.name, date, time: hhmm(start), motif: p.name, obs: note, diag: '—', presc: '—',
      inst: '', montant, doctor: 'Dr. Benmoussa', today: false, entryType: 'operation', opId: id });
  }

  const consultations = [];
  for (let i = 0; i < nc - opConsults.length; i++) {
    const date = isoDay(dayBefore(i < TODAY_CONSULTS ? 0 : Math.floor(rnd() * DAYS)));
    const p = patientOf();
    const drugs = Array.from({ length: Math.floor(rnd() * 4) }, () => pick(DRUGS));
    const prescStruct = drugs.map(([name, pos, dur]) => ({ name, pos, dur }));
    const detail = pick(DETAILS);
    const c = {
      id: idOf('c', i),
      date,
      time: hhmm(480 + Math.floor(rnd() * 540)),
      duration: pad2(5 + Math.floor(rnd() * 25)) + ':' + pad2(Math.floor(rnd() * 60)),
      patient: p.name,
      motif: pick(MOTIFS),
      antecedents: p.antecedents,
      obs: pick(OBS) + (rnd() < 0.3 ? ' ' + pick(OBS) : ''),
      diag: pick(DIAGS) + (detail ? ' — ' + detail : ''),
      presc: prescStruct.length ? prescStruct.map((d) => d.name + ' ' + d.pos + ' (' + d.dur + ')').join('\n') : '—',
      prescStruct,
      inst: pick(INST),
      montant: 1500 + 500 * Math.floor(rnd() * 4),
      examens: rnd() < 0.1 ? [{ type: 'Biologie', label: 'Bilan sanguin', date: '', path: '/home/cabinet/examens/' + p.id + '/bilan.pdf' }] : [],
      couts: 0,
      timerState: 'paused',
      timerElapsedMs: 0,
      doctor: 'Dr. Benmoussa',
    };
    if (rnd() < 0.2) c.modifiedAt = date.slice(8) + '/' + date.slice(5, 7) + '/' + date.slice(0, 4) + ' ' + c.time;
    consultations.push(c);
  }
  consultations.push(...opConsults);
  return { patients, consultations, appointments };
}

// Stores the practice in the open session of a host (an object with invoke and queueDialog, as
// the tests' startHost gives), through the native import of an export file: one transaction, where
// a save per record would take many minutes. Answers the size of the file imported.
export async function storePractice(host, practice) {
  const dir = await mkdtemp(path.join(tmpdir(), 'tnv-practice-'));
  try {
    const file = path.join(dir, 'practice.json');
    const text = JSON.stringify({
      version: 'tarnovelle_json_v2',
      patients: practice.patients,
      consultations: practice.consultations,
      ordonnances: [],
      agenda: practice.appointments,
    });
    await writeFile(file, text);
    await host.queueDialog('open', file);
    const answer = await host.invoke('import_json_with_dialog', {});
    if (answer !== 'imported') throw new Error('import answered ' + JSON.stringify(answer));
    // A practice in use has its medications' catalogue, which the page seeds at its first start
    // (the general practitioner's list, in the entries the seeding makes of it).
    const list = JSON.parse(await readFile(new URL('../ui/meds/generaliste.json', import.meta.url), 'utf8'));
    const meds = list.medicaments.map((m) => ({ name: m.name, dosage: '', forme: m.forme || '', src: 'preset' }));
    await host.invoke('save_setting', { keyName: 'halvexis_meds', value: meds });
    return Buffer.byteLength(text);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

// A host over a data folder of the caller's, left in place when it stops (the tests' startHost
// always takes a fresh temporary one): for a practice that the application itself opens.
export async function hostOnFolder(hostPath, dataDir) {
  const child = spawn(hostPath, ['--data-dir', dataDir], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const ready = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (line.startsWith('READY ')) resolve(line.slice(6).trim());
    });
    exited.then(() => reject(new Error('test host ended before READY')));
  });
  const base = ready.slice(0, ready.lastIndexOf('/') + 1);
  const send = async (route, body) => {
    const r = await fetch(base + route, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    if (!r.ok) throw new Error(`${route}: HTTP ${r.status}`);
    return r.text();
  };
  const post = async (route, body) => JSON.parse(await send(route, body));
  return {
    // The answer's text as the host sent it, unread: for timing the native side alone.
    answerText: (cmd, args = {}) => send('_shell/invoke', { cmd, args }),
    async invoke(cmd, args = {}) {
      const answer = await post('_shell/invoke', { cmd, args });
      if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
      return answer.value;
    },
    queueDialog: (kind, answer) => post('_control/dialog', { kind, answer }),
    async stop() {
      child.kill('SIGTERM');
      await exited;
    },
  };
}
