// The medication catalogue's first launch and specialty change in the real application page:
// the list seeded for a profile's specialty, the generic list, and the merge and replacement
// of a specialty's list.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { describe, test } from 'node:test';
import { cardNames, catalogueApp, med, showCatalogue, storedWhen } from './meds-support.mjs';

// One native side for the file; each group of tests stores its own catalogue and reloads.
const env = catalogueApp();

describe('seeding on the first launch', () => {
  const cases = [
    { title: 'a specialty with its own list gets exactly that list', specialite: 'Cardiologue', list: 'cardiologie' },
    { title: 'a label in another case finds no list and gets the generic one', specialite: 'cardiologue', list: null },
    { title: 'a specialty that is not text counts as none', specialite: 42, list: null },
  ];
  for (const c of cases) {
    test(c.title, async () => {
      // No stored list, as on the first launch or after a reset.
      await env.load({ halvexis_meds: null, halvexis_profil: { nom: 'Dr Test', specialite: c.specialite } });
      const stored = await storedWhen(env, (m) => m.length > 0);
      if (c.list) {
        const file = JSON.parse(await readFile(`ui/meds/${c.list}.json`, 'utf8'));
        assert.deepEqual(stored, file.medicaments.map((m) => ({ name: m.name, dosage: '', forme: m.forme, src: 'preset' })));
      } else {
        assert.equal(stored.length, 40);
        assert.deepEqual(stored[0], med('Paracétamol', '1g', 'Comprimé'));
        assert.deepEqual(stored[39], med('Vitamine D3', '100 000 UI', 'Ampoule'));
        assert.ok(stored.every((m) => !('src' in m) && m.dosage !== ''));
      }
      // The start-up went on to the end, and the page draws what was stored.
      await showCatalogue(env.page);
      assert.deepEqual(await cardNames(env.page), stored.map((m) => m.name));
    });
  }

  test('a stored list is kept as it is and nothing is seeded into it', async () => {
    const mine = [med('paracétamol', '1g', 'Comprimé'), { name: 'Ancien', src: 'preset' }, 'pas un objet'];
    await env.load({ halvexis_meds: mine, halvexis_profil: { specialite: 'Cardiologue' } });
    await showCatalogue(env.page);
    assert.deepEqual(await cardNames(env.page), ['paracétamol', 'Ancien']);
    assert.deepEqual(await env.stored(), mine);
  });

  test('the generic list skips entries already there by lower-cased name and exact dosage', async () => {
    await env.load({ halvexis_meds: [] });
    const added = await env.page.evaluate(async () => {
      Meds.MEDICAMENTS.push({ name: 'paracétamol', dosage: '1g', forme: '' }, { name: 'Ibuprofène', dosage: '400 mg', forme: '' });
      const used = await Meds.seedMedsForSpecialty('Radiologue');
      return { used, length: Meds.MEDICAMENTS.length, names: Meds.MEDICAMENTS.filter((m) => /^paracétamol$/i.test(m.name)).length };
    });
    // 39 added: every entry but "Paracétamol 1g"; "400 mg" is not the dosage "400mg".
    assert.deepEqual(added, { used: false, length: 41, names: 2 });
    await storedWhen(env, (m) => m.length === 41);
  });
});

describe('specialty change', () => {
  test('replace keeps the doctor\'s entries and edited presets; merge adds only new keys', async () => {
    await env.load({
      halvexis_meds: [
        { name: 'Amlodipine', dosage: '', forme: 'Comprimé', src: 'preset' },
        med('Mon sirop', '5ml', 'Sirop'),
        med('Bisoprolol', '5mg', 'Comprimé pelliculé'),
        { name: 'Ramipril', dosage: '', forme: 'Comprimé', src: 'preset' },
      ],
    });
    const result = await env.page.evaluate(async () => {
      const list = await Meds.fetchSpecialtyMeds('Cardiologue');
      const replaced = Meds.replaceSpecialtyMeds(list);
      const names = Meds.MEDICAMENTS.map((m) => m.name);
      const mergedAgain = Meds.mergeSpecialtyMeds(await Meds.fetchSpecialtyMeds('Cardiologue'));
      const generic = await Meds.fetchSpecialtyMeds('Radiologue');
      return { listLength: list.length, replaced, names, mergedAgain, generic };
    });
    assert.equal(result.mergedAgain, 0);
    assert.equal(result.generic, null);
    // "Bisoprolol|comprimé pelliculé" is kept as the doctor's, so the list's one is not added.
    assert.equal(result.replaced, result.listLength + 1);
    assert.deepEqual(result.names.slice(0, 2), ['Mon sirop', 'Bisoprolol']);
    assert.equal(result.names.filter((n) => n === 'Bisoprolol').length, 1);
    const stored = await storedWhen(env, (m) => m.length === result.replaced);
    assert.deepEqual(stored[1], med('Bisoprolol', '5mg', 'Comprimé pelliculé'));
  });
});
