// The specialty lists shipped in ui/meds/: the index, the 20 lists and their provenance file,
// checked item by item, and each file served as it is by the embedded assets.
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { startHost } from './lib/host.mjs';

const DIR = 'ui/meds/';
const SOURCE = 'Nomenclature Nationale des Produits Pharmaceutiques, version avril 2026 (MIPH, Algérie)';

// key -> [title, number of items, labels of the index leading to it]
const LISTS = {
  generaliste: ['Médecine générale', 54, ['Médecin généraliste', 'Médecin de famille', 'Interniste']],
  'urgences-reanimation': ['Urgences et réanimation', 40, ['Urgentiste', 'Anesthésiste-réanimateur']],
  cardiologie: ['Cardiologie', 46, ['Cardiologue']],
  chirurgie: ['Chirurgie', 44, ['Chirurgien cardiaque', 'Chirurgien général', 'Chirurgien pédiatrique',
    'Chirurgien plasticien', 'Chirurgien thoracique', 'Chirurgien vasculaire', 'Neurochirurgien']],
  rhumatologie: ['Rhumatologie et orthopédie', 40, ['Chirurgien orthopédiste', 'Orthopédiste', 'Rhumatologue',
    'Médecin du sport', 'Médecin physique et réadaptation']],
  dermatologie: ['Dermatologie', 44, ['Dermatologue']],
  endocrinologie: ['Endocrinologie et diabétologie', 44, ['Endocrinologue']],
  'gastro-enterologie': ['Gastro-entérologie', 45, ['Gastro-entérologue', 'Proctologue']],
  geriatrie: ['Gériatrie', 45, ['Gériatre']],
  psychiatrie: ['Psychiatrie', 42, ['Géronto-psychiatre', 'Psychiatre']],
  gynecologie: ['Gynécologie et obstétrique', 43, ['Gynécologue-obstétricien']],
  'hematologie-oncologie': ['Hématologie et oncologie', 44, ['Hématologue', 'Oncologiste']],
  infectiologie: ['Infectiologie', 44, ['Infectiologue']],
  'nephrologie-urologie': ['Néphrologie et urologie', 44, ['Néphrologue', 'Urologue', 'Sexologue']],
  neurologie: ['Neurologie', 43, ['Neurologue']],
  ophtalmologie: ['Ophtalmologie', 45, ['Ophtalmologue']],
  'orl-allergologie': ['ORL et allergologie', 42, ['ORL (Oto-rhino-laryngologue)', 'Allergologue', 'Immunologue']],
  pediatrie: ['Pédiatrie', 46, ['Pédiatre', 'Médecin scolaire']],
  pneumologie: ['Pneumologie', 43, ['Pneumologue']],
  stomatologie: ['Stomatologie', 33, ['Stomatologue', 'Chirurgien maxillo-facial']],
};
// Labels of the profile's list that have no list of their own.
const WITHOUT_LIST = ['Médecin légiste', 'Médecin nucléaire', 'Psychologue clinicien', 'Radiologue', 'Médecin du travail'];

// The pharmaceutical forms an item may have.
const FORMES = {
  oral: ['Comprimé', 'Comprimé pelliculé', 'Comprimé effervescent', 'Comprimé orodispersible',
    'Comprimé à libération prolongée', 'Comprimé gastro-résistant', 'Comprimé sublingual', 'Comprimé à croquer',
    'Gélule', 'Gélule gastro-résistante', 'Gélule à libération prolongée', 'Capsule molle'],
  oralLiquid: ['Sirop', 'Solution buvable', 'Suspension buvable', 'Poudre pour suspension buvable',
    'Poudre pour solution buvable', 'Granulés pour suspension buvable', 'Gouttes buvables', 'Poudre orale'],
  injectable: ['Solution injectable', 'Poudre pour solution injectable', 'Suspension injectable',
    'Émulsion injectable', 'Poudre pour suspension injectable'],
  eye: ['Collyre', 'Collyre en suspension', 'Pommade ophtalmique', 'Gel ophtalmique'],
  skin: ['Crème', 'Pommade', 'Gel', 'Lotion', 'Émulsion pour application cutanée',
    'Solution pour application cutanée', 'Mousse pour application cutanée', 'Shampooing',
    'Poudre pour application cutanée', 'Vernis à ongles médicamenteux'],
  mucosal: ['Comprimé vaginal', 'Suppositoire', 'Ovule', 'Crème vaginale', 'Crème rectale', 'Lavement',
    'Bain de bouche', 'Gel buccal', 'Gel gingival', 'Pâte dentifrice', 'Collutoire', 'Pastille'],
  airways: ['Suspension pour inhalation en flacon pressurisé', 'Poudre pour inhalation',
    'Solution pour inhalation par nébuliseur', 'Suspension pour inhalation par nébuliseur',
    'Solution pour pulvérisation nasale', 'Suspension pour pulvérisation nasale', 'Gouttes nasales',
    'Solution auriculaire'],
  transdermal: ['Dispositif transdermique'],
};
const ALL_FORMES = new Set(Object.values(FORMES).flat());

// What makes a list fit its specialty: at least this share of its items in these forms.
const FITS = [
  ['ophtalmologie', [...FORMES.eye], 0.8],
  ['dermatologie', [...FORMES.skin], 0.6],
  ['pediatrie', [...FORMES.oralLiquid], 0.4],
  ['pneumologie', FORMES.airways.slice(0, 4), 0.3],
  ['urgences-reanimation', [...FORMES.injectable], 0.7],
  ['stomatologie', ['Bain de bouche', 'Gel buccal', 'Gel gingival', 'Pâte dentifrice'], 0.15],
];

const readJson = async (name) => JSON.parse(await readFile(DIR + name, 'utf8'));
const words = (s) => s.toLowerCase().match(/\p{L}+/gu) || [];
// Two spellings of one name: the same letters without case and accents, components in any order.
const looseName = (s) => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase().split(' + ').sort().join(' + ');

test('the folder holds the index, the provenance file and one file per list', async () => {
  const files = (await readdir(DIR)).sort();
  assert.deepEqual(files, ['_source.json', 'index.json', ...Object.keys(LISTS).map((k) => k + '.json')].sort());
  const index = await readJson('index.json');
  const expected = {};
  for (const [key, [, , labels]] of Object.entries(LISTS)) for (const l of labels) expected[l] = key;
  assert.deepEqual(index, expected);
  assert.equal(Object.keys(index).length, 42);
  for (const l of WITHOUT_LIST) assert.ok(!(l in index), l);
});

test('the provenance file names the reference and its 28 groups', async () => {
  const src = await readJson('_source.json');
  assert.equal(src.referentiel, 'Nomenclature Nationale des Produits Pharmaceutiques à usage de la médecine humaine');
  assert.equal(src.autorite, "Ministère de l'Industrie Pharmaceutique (MIPH) / ANPP, Algérie");
  assert.equal(src.version, 'Avril 2026');
  assert.match(src.url, /^https:\/\/\S+$/);
  assert.equal(src.moleculesDistinctes, 1150);
  assert.ok(typeof src.methode === 'string' && src.methode.length > 100);
  const codes = Object.keys(src.groupesTherapeutiques).sort();
  assert.deepEqual(codes, Array.from({ length: 28 }, (_, i) => String(i + 1).padStart(2, '0')));
  assert.equal(new Set(Object.values(src.groupesTherapeutiques)).size, 28);
});

test('every list: its title and size, and items that are real entries of one shape', async () => {
  const groups = new Set(Object.values((await readJson('_source.json')).groupesTherapeutiques));
  const spelling = new Map(); // loose name -> the one spelling used
  const groupOf = new Map(); // name -> its group in every list
  let total = 0;
  let withoutForm = [];
  for (const [key, [title, count]] of Object.entries(LISTS)) {
    const file = await readJson(key + '.json');
    assert.deepEqual(Object.keys(file).sort(), ['liste', 'medicaments', 'source'], key);
    assert.equal(file.liste, title, key);
    assert.equal(file.source, SOURCE, key);
    assert.equal(file.medicaments.length, count, key);
    total += count;
    const names = new Set();
    for (const m of file.medicaments) {
      const where = `${key}: ${JSON.stringify(m)}`;
      assert.deepEqual(Object.keys(m).sort(), ['dci', 'forme', 'groupe', 'name'], where);
      for (const f of ['name', 'dci', 'forme', 'groupe']) assert.equal(typeof m[f], 'string', where);
      assert.match(m.name, /^\p{Lu}[\p{L}\d' -]*( \+ \p{Lu}[\p{L}\d' -]*)*$/u, where);
      assert.equal(m.name, m.name.trim(), where);
      assert.ok(!/\d\s*(mg|g|µg|ml|ui)\b/i.test(m.name + ' ' + m.dci), `no dose in ${where}`);
      const dciWords = new Set(words(m.dci));
      for (const w of words(m.name)) assert.ok(dciWords.has(w), `"${w}" of the name is in the dci: ${where}`);
      if (m.forme === '') withoutForm.push(key);
      else assert.ok(ALL_FORMES.has(m.forme), `known form: ${where}`);
      assert.ok(groups.has(m.groupe), `known group: ${where}`);
      assert.ok(!names.has(m.name.toLowerCase()), `once in the list: ${where}`);
      names.add(m.name.toLowerCase());
      const loose = looseName(m.name);
      if (!spelling.has(loose)) spelling.set(loose, m.name);
      assert.equal(m.name, spelling.get(loose), `one spelling for one molecule: ${where}`);
      if (!groupOf.has(m.name)) groupOf.set(m.name, m.groupe);
      assert.equal(m.groupe, groupOf.get(m.name), `one group for one molecule: ${where}`);
    }
  }
  assert.equal(total, 871);
  assert.deepEqual(withoutForm, ['endocrinologie']);
});

test('each list fits its specialty', async () => {
  for (const [key, forms, share] of FITS) {
    const items = (await readJson(key + '.json')).medicaments;
    const inForms = items.filter((m) => forms.includes(m.forme)).length;
    assert.ok(inForms >= share * items.length, `${key}: ${inForms} of ${items.length} in ${forms.join(', ')}`);
  }
});

test('every file is served as it is', async () => {
  const host = await startHost();
  try {
    for (const name of await readdir(DIR)) {
      const r = await fetch(host.url + 'meds/' + name);
      assert.equal(r.status, 200, name);
      assert.match(r.headers.get('content-type') || '', /json/, name);
      assert.equal(await r.text(), await readFile(DIR + name, 'utf8'), name);
    }
  } finally {
    await host.stop();
  }
});
