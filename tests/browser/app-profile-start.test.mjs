// Stored settings of an odd shape never stop the application page's start-up: a specialty that
// is no text, a catalogue seeding that fails, diagnosis names that are not all text.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openConsultApp } from './consult-support.mjs';
import { launch } from './lib/browser.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

test('a numeric specialty, a failing seeding and mixed diagnosis names still give a working page', async () => {
  const context = await browser.newContext();
  // The catalogue's seeding fails: replaced once the page's scripts are read, before the
  // start-up, which runs at DOMContentLoaded, calls it.
  await context.addInitScript(() => {
    window.addEventListener('DOMContentLoaded', () => {
      if (typeof Meds === 'undefined') return;
      Meds.seedMedsForSpecialty = (s) => {
        window.__seededWith = [s];
        throw new Error('seeding failed');
      };
    }, { capture: true, once: true });
  });
  const env = await openConsultApp(browser, {
    context,
    settings: {
      halvexis_profil: { nom: 'Benali', specialite: 42 },
      halvexis_pathologies: ['Zona', 7, null, 'Migraine', { name: 'x' }],
    },
  });
  try {
    const { page } = env;
    assert.match(page.url(), /halvexis-app\.html$/);
    const state = await page.evaluate(() => ({
      names: ConsultPicker.PATHOLOGIES.length,
      last: ConsultPicker.PATHOLOGIES.at(-1),
      text: ConsultPicker.PATHOLOGIES.every((n) => typeof n === 'string'),
      seeded: window.__seededWith,
    }));
    assert.equal(state.names, 31);
    assert.equal(state.last, 'Zona');
    assert.equal(state.text, true);
    assert.deepEqual(state.seeded, [undefined]);
    assert.deepEqual(page.errors, []);
  } finally {
    await env.close();
  }
});
