// The prescriptions page at the window's usual size: the toolbar stays one row in every state,
// and a sheet's medication items show their whole text inside the sheet.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch } from './lib/browser.mjs';
import { openApplication } from './ordonnance-support.mjs';

const LONG_NAME = 'Abdelkader-Mohamed Benaissa-Ouahrani';
const MEDS = {
  id: 'long-1', customName: LONG_NAME, nom: 'Benaissa', prenom: 'Abdelkader', date: '04/04/2024',
  body: 'Amoxicilline',
  bodyMeds: [
    // Runs of text without a break opportunity, as typed with slashes.
    { name: 'Amoxicilline/AcideClavulanique/1g/125mg/SachetsPourSuspensionBuvable', pos: '1sachet/matin/midi/soir/àDiluerDansUnDemiVerreD\'eau/auDébutDuRepas/pendantToutLeTraitement', dur: '10jours/renouvelable/une/fois' },
    { name: 'Paracétamol', pos: '1 comprimé toutes les six heures si la fièvre dépasse 38,5 degrés, sans dépasser quatre comprimés par jour', dur: '5 jours' },
  ],
};

let browser;
let env;
before(async () => {
  browser = await launch();
  env = await openApplication(browser, { prescriptions: [MEDS] });
  await env.page.setViewportSize({ width: 1280, height: 800 });
  await env.page.evaluate(() => Frame.goPage('ordonnances'));
  await env.page.waitForSelector('#page-ordonnances.active');
});
after(async () => {
  await env?.close();
  await browser?.close();
});

async function openLong(page) {
  await page.click('#ord-list .ord-item-text');
  await page.waitForFunction(() => Ordonnances.activeOrdId === 'long-1');
}

// Every shown control of the toolbar: its row and whether it lies wholly inside the toolbar.
async function toolbarControls(page) {
  return page.$eval('.ord-toolbar', (bar) => {
    const box = bar.getBoundingClientRect();
    return [...bar.querySelectorAll('button, select, .ord-toolbar-label')].filter((e) => !e.hidden).map((e) => {
      const r = e.getBoundingClientRect();
      return { what: e.id || e.textContent.trim(), width: Math.round(r.width), middle: Math.round(r.top + r.height / 2), inside: r.left >= box.left && r.right <= box.right && r.width > 0 };
    });
  });
}

describe('the toolbar', () => {
  const STATES = [
    ['a saved sheet shown', async (page) => openLong(page)],
    ['a saved sheet being edited', async (page) => { await openLong(page); await page.click('#ord-edit-btn'); await page.waitForSelector('#ord-save-btn:not([hidden])'); }],
    ['a new sheet', async (page) => page.click('#ord-new-btn')],
    ['a free sheet', async (page) => page.click('#ord-blank-btn')],
  ];
  for (const [name, reach] of STATES) {
    test(`keeps one row with every control whole: ${name}`, async () => {
      const { page } = env;
      await reach(page);
      const controls = await toolbarControls(page);
      const middles = controls.map((c) => c.middle);
      assert.ok(Math.max(...middles) - Math.min(...middles) <= 2, JSON.stringify(controls));
      assert.deepEqual(controls.filter((c) => !c.inside), []);
      // The title gives way, but keeps enough room to be read.
      assert.ok(controls.find((c) => c.what === 'ord-toolbar-label').width >= 80, JSON.stringify(controls));
      if (await page.evaluate(() => Ordonnances.ordEditMode)) await page.click('#ord-edit-btn');
    });
  }
});

describe('medication items on the sheet', () => {
  test('show their whole name, instructions and duration inside the sheet', async () => {
    const { page } = env;
    await openLong(page);
    const cut = await page.$eval('#ord-sheet', (sheet) => {
      const box = sheet.getBoundingClientRect();
      return [...sheet.querySelectorAll('.ord-med-name, .ord-med-pos, .ord-med-dur')].filter((e) => {
        const r = e.getBoundingClientRect();
        return e.scrollWidth > e.clientWidth + 1 || r.left < box.left || r.right > box.right;
      }).map((e) => e.textContent);
    });
    assert.deepEqual(cut, []);
  });
});
