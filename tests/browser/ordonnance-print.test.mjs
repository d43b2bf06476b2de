// The prescription sheet opened from a consultation and its printing, in the real page against
// the real native side. window.print is replaced by a recorder before the page loads: it keeps
// what the print area holds at the moment of the call (headless Chromium's own print would
// block the PDF output used below).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launch } from './lib/browser.mjs';
import { clearToasts, holdCommand, makeImage, openApplication, pngDataUrl, waitToast } from './ordonnance-support.mjs';

const NOW = new Date('2024-05-20T09:30:00');
const PROFILE = { nom: 'Amine Haddad', specialite: 'Pédiatrie', noco: '16/0420', twoDoctors: true, nom2: 'Dr. Lina Saadi', titre2: 'Dermatologie', noco2: '16/0777' };
const CABINET = { services: 'Vaccination\nÉchographie', adresse: '5 rue Didouche, Alger', telFixe: '021 11 22 33', mobile: '0550 12 34 56' };
const PATIENT = { id: 'p-1', name: 'Nour El Houda Benali', rawDob: '1994-06-02', dob: '02/06/1994' };
const LINES = [
  { name: 'Amoxicilline 500 mg', pos: '1 gélule matin et soir', dur: '7 jours' },
  { name: 'Paracétamol 1 g', pos: 'si fièvre, 3 fois par jour au plus', dur: '' },
];
const CONSULT = { id: 'c-1', patient: 'Nour El Houda Benali', date: '2024-05-20', prescStruct: LINES, presc: '' };

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

// Every print call, with what the print area held then.
async function recordPrints(page) {
  await page.addInitScript(() => {
    window.__prints = [];
    window.print = () => {
      const root = document.getElementById('ord-print-root');
      const sheet = root.querySelector('.ord-sheet');
      window.__prints.push({
        html: root.innerHTML,
        rootClass: root.className,
        bodyPrinting: document.body.classList.contains('printing-ordonnance'),
        title: document.title,
        lang: sheet && sheet.lang,
        dir: sheet && sheet.dir,
        font: sheet && getComputedStyle(sheet).fontFamily,
        arabicFontLoaded: document.fonts.check("14px 'Noto Sans Arabic'"),
        images: [...root.querySelectorAll('img')].map((i) => ({ alt: i.alt, decoded: i.complete && i.naturalWidth > 0 })),
        text: sheet && sheet.innerText,
        ids: root.querySelectorAll('[id]').length,
        editable: root.querySelectorAll('[contenteditable]').length,
        placeholders: root.querySelectorAll('[data-ph]').length,
      });
    };
  });
}

async function openWith(settings, options = {}) {
  const env = await openApplication(browser, {
    settings: { halvexis_cabinet: CABINET, ...settings },
    consults: [CONSULT],
    patients: [PATIENT],
    now: NOW,
    beforeLoad: recordPrints,
    ...options,
  });
  return env;
}

// The overlay filled from the consultation as the native side stored it.
async function openFromConsultation(page) {
  await page.evaluate(() => {
    const c = Frame.CONSULTS.find((x) => x.id === 'c-1');
    OrdonnancePreview.printOrdonnance({ patient: c.patient, lines: c.prescStruct });
  });
  await page.waitForSelector('#ordonnanceOverlay.open');
}

async function printOverlay(page) {
  const count = await page.evaluate(() => window.__prints.length);
  await page.click('#oo-print-btn');
  await page.waitForFunction((n) => window.__prints.length > n && !OrdonnanceSettings.state.printing, count);
  return page.evaluate(() => window.__prints[window.__prints.length - 1]);
}

async function declaredLayouts(host) {
  return (await host.actions()).filter((a) => a.action === 'print_layout').map((a) => a.layout);
}

async function printArea(page) {
  return page.evaluate(() => ({
    html: document.getElementById('ord-print-root').innerHTML,
    printing: document.body.classList.contains('printing-ordonnance'),
    title: document.title,
  }));
}

describe('a French sheet from a consultation', () => {
  let env;
  before(async () => {
    env = await openWith({ halvexis_profil: { ...PROFILE, ordonnance: { version: 1, language: 'fr', city: 'Blida' } } });
  });
  after(async () => env?.close());

  test('the overlay takes the patient, the age and the lines of the stored consultation', async () => {
    const { page } = env;
    await openFromConsultation(page);
    const shown = await page.evaluate(() => {
      const t = (id) => document.getElementById(id).textContent;
      return {
        d1: [t('oo-d1-name'), t('oo-d1-titre'), t('oo-d1-noco')],
        d2: [t('oo-d2-name'), t('oo-d2-titre'), document.getElementById('oo-doctor-2-wrap').hidden],
        services: t('oo-services'),
        date: t('oo-date'),
        patient: [t('oo-nom'), t('oo-prenom'), t('oo-age')],
        meds: [...document.querySelectorAll('#oo-body .ord-med')].map((m) => m.innerText.replace(/\s+/g, ' ').trim()),
        foot: [t('oo-foot-adresse'), t('oo-foot-tel'), t('oo-foot-mobile')],
        dateLabel: document.querySelector('#oo-sheet .ord-date-label').textContent,
        focus: document.activeElement.id,
      };
    });
    assert.deepEqual(shown, {
      d1: ['Dr. Amine Haddad', 'Pédiatrie', '16/0420'],
      d2: ['Dr. Lina Saadi', 'Dermatologie', false],
      services: 'Vaccination\nÉchographie',
      date: '20/05/2024',
      // Three words: the last is the last name. The 30th birthday is next month.
      patient: ['Benali', 'Nour El Houda', '29 ans'],
      meds: ['1 Amoxicilline 500 mg 7 jours 1 gélule matin et soir', '2 Paracétamol 1 g si fièvre, 3 fois par jour au plus'],
      foot: ['5 rue Didouche, Alger', 'Tél : 021 11 22 33', 'Mobile : 0550 12 34 56'],
      dateLabel: 'Blida le :',
      focus: 'oo-print-btn',
    });
  });

  test('printing copies the sheet alone, A5 declared to the shell, and cleans up after', async () => {
    const { page, host } = env;
    await page.evaluate(() => {
      document.getElementById('oo-age').textContent = '';
    });
    const p = await printOverlay(page);
    assert.equal(p.lang, 'fr');
    assert.equal(p.dir, 'ltr');
    assert.match(p.font, /Times New Roman/);
    assert.equal(p.bodyPrinting, true);
    assert.equal(p.title, 'Ordonnance');
    assert.equal(p.arabicFontLoaded, true);
    assert.equal(p.rootClass, '');
    assert.deepEqual([p.ids, p.editable, p.placeholders], [0, 0, 0]);
    assert.match(p.text, /ORDONNANCE/);
    assert.match(p.text, /Amoxicilline 500 mg/);
    assert.deepEqual(await declaredLayouts(host), ['ordonnance']);
    assert.deepEqual(await printArea(page), { html: '', printing: false, title: 'Tarnovelle' });
  });

  test('text typed or pasted into the sheet stays text', async () => {
    const { page } = env;
    const hostile = '<img src=x onerror="window.__owned=1">Ali';
    await page.focus('#oo-nom');
    await page.evaluate(() => document.execCommand('selectAll'));
    await page.evaluate((html) => {
      const data = new DataTransfer();
      data.setData('text/html', html + '<img src="https://example.invalid/track.png">');
      data.setData('text/plain', html);
      document.getElementById('oo-nom').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, hostile);
    assert.equal(await page.textContent('#oo-nom'), hostile);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#oo-sheet img').length), 0);
    const p = await printOverlay(page);
    assert.deepEqual(p.images, []);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
  });
});

describe('a print that cannot go on', () => {
  let env;
  before(async () => {
    env = await openWith(
      { halvexis_profil: PROFILE },
      {
        now: undefined,
        beforeLoad: async (page) => {
          await recordPrints(page);
          await page.clock.install({ time: NOW });
        },
      },
    );
    await openFromConsultation(env.page);
  });
  after(async () => env?.close());

  test('a second click while the print is being prepared does nothing; a stuck print gives up', async () => {
    const { page, host } = env;
    const count = await page.evaluate(() => window.__prints.length);
    // The shell does not answer the layout declaration: the print waits for it. Its time limit
    // runs from the declaration, which comes only once the fonts and images are ready: the page
    // clock moves on once the declaration has been sent, however long those took.
    let declared;
    const declaring = new Promise((resolve) => (declared = resolve));
    await page.route('**/_shell/invoke', async (route) => {
      const body = JSON.parse(route.request().postData() || '{}');
      if (body.plugin === 'print') return declared(); // never answered
      await route.fallback();
    });
    await clearToasts(page);
    await page.click('#oo-print-btn');
    await page.waitForFunction(() => OrdonnanceSettings.state.printing);
    await page.click('#oo-print-btn');
    await declaring;
    await page.clock.runFor(8001);
    await waitToast(page, 'error', "Impossible de préparer l'impression : le format du papier n'a pas pu être réglé à temps");
    assert.equal(await page.evaluate(() => OrdonnanceSettings.state.printing), false);
    assert.equal(await page.evaluate(() => window.__prints.length), count);
    assert.deepEqual(await printArea(page), { html: '', printing: false, title: 'Tarnovelle' });
    await page.unrouteAll({ behavior: 'ignoreErrors' });
    // The next print goes through.
    await printOverlay(page);
    assert.equal(await page.evaluate(() => window.__prints.length), count + 1);
    assert.equal((await declaredLayouts(host)).at(-1), 'ordonnance');
  });
});

describe('an Arabic sheet with a background', () => {
  let env;
  let logo;
  before(async () => {
    const probe = await openApplication(browser, {});
    logo = pngDataUrl(await makeImage(probe.page, { kind: 'png', width: 120, height: 80 }));
    const background = pngDataUrl(await makeImage(probe.page, { kind: 'png', width: 296, height: 420 }));
    await probe.close();
    env = await openWith({
      halvexis_profil: {
        ...PROFILE,
        twoDoctors: false,
        ordonnance: {
          version: 1, language: 'ar', city: 'Alger', cityAr: 'الجزائر', logo, background, backgroundOpacity: 0.35,
          arabic: { name: '', specialty: 'طب الأطفال', name2: '', specialty2: '', services: 'تلقيح', address: '٥ شارع ديدوش' },
          arabicSources: { name: 'Amine Haddad', specialty: 'Pédiatrie', name2: '', specialty2: '' },
        },
      },
    });
  });
  after(async () => env?.close());

  test('it prints right to left in the Arabic font, numbers in left-to-right runs, images decoded', async () => {
    const { page, host } = env;
    await openFromConsultation(page);
    // The sheet's font choice has no say on an Arabic sheet.
    await page.evaluate(() => (document.getElementById('oo-sheet').style.fontFamily = "'Courier New', Courier, monospace"));
    await page.evaluate(() => OrdonnanceSettings.fill('oo', null));
    const p = await printOverlay(page);
    assert.equal(p.lang, 'ar');
    assert.equal(p.dir, 'rtl');
    assert.match(p.font, /^"?Noto Sans Arabic"?, sans-serif$/);
    assert.equal(p.arabicFontLoaded, true);
    assert.equal(p.rootClass, 'ord-print-with-background');
    assert.deepEqual(p.images, [
      { alt: '', decoded: true },
      { alt: 'شعار العيادة', decoded: true },
    ]);
    const dom = await page.evaluate((html) => {
      const d = document.createElement('div');
      d.innerHTML = html;
      const q = (s) => d.querySelector(s);
      const phones = [...d.querySelectorAll('.ord-foot-phone')];
      return {
        pages: [...d.children].map((page) => [page.className, [...page.children].map((c) => c.className)]),
        opacity: q('.ord-background').style.opacity,
        title: q('.ord-title').textContent,
        labels: [q('.ord-lbl-nom').textContent, q('.ord-lbl-prenom').textContent, q('.ord-lbl-age').textContent],
        dateLabel: q('.ord-date-label').textContent,
        doctor: [q('.ord-doc-name').textContent, q('.ord-doc-titre').textContent],
        services: q('.ord-services').textContent,
        address: q('.ord-footer span').textContent,
        phones: phones.map((el) => [el.childNodes[0].textContent, el.querySelector('bdi[dir="ltr"]')?.textContent]),
        age: d.querySelectorAll('.ord-field')[3].textContent,
      };
    }, p.html);
    assert.deepEqual(dom, {
      // One page: its own background, then its window of the sheet.
      pages: [['ord-print-page', ['ord-background', 'ord-print-window']]],
      opacity: '0.35',
      title: 'وصفة طبية',
      labels: ['اللقب :', 'الاسم :', 'العمر :'],
      dateLabel: 'الجزائر في :',
      // No Arabic name was prepared: the French one, with an Arabic title.
      doctor: ['د. Amine Haddad', 'طب الأطفال'],
      services: 'تلقيح',
      address: '٥ شارع ديدوش',
      phones: [['الهاتف : ', '021 11 22 33'], ['المحمول : ', '0550 12 34 56']],
      age: '29 سنة',
    });
    assert.deepEqual(await declaredLayouts(host), ['ordonnance-decor']);
  });

  test('it is right to left as a whole when its first line is a Latin name, and bold in Arabic too', async () => {
    const { page } = env;
    await openFromConsultation(page);
    const p = await printOverlay(page);
    // The print area as it was at the print call, laid out by the print style.
    await page.evaluate((last) => {
      const root = document.getElementById('ord-print-root');
      root.innerHTML = last.html;
      root.className = last.rootClass;
      document.body.classList.add('printing-ordonnance');
    }, p);
    await page.emulateMedia({ media: 'print' });
    const laid = await page.evaluate(async () => {
      await document.fonts.ready;
      const root = document.getElementById('ord-print-root');
      const body = root.querySelector('.ord-body');
      const box = (el) => el.getBoundingClientRect();
      return {
        body: getComputedStyle(body).direction,
        names: [...body.querySelectorAll('.ord-med-name')].map((n) => getComputedStyle(n).direction),
        // Right to left: each number stands right of its name.
        numbersRight: [...body.querySelectorAll('.ord-med-row')].map((r) => box(r.querySelector('.ord-med-num')).left >= box(r.querySelector('.ord-med-name')).right),
        faces: [...document.fonts].filter((f) => /Noto Sans Arabic/.test(f.family) && f.status === 'loaded').map((f) => f.weight).sort(),
      };
    });
    const file = path.join(await mkdtemp(path.join(tmpdir(), 'tnv-print-')), 'arabic.pdf');
    await writeFile(file, await page.pdf({ preferCSSPageSize: true, printBackground: true }));
    await page.emulateMedia({ media: 'screen' });
    await page.evaluate(() => {
      document.getElementById('ord-print-root').replaceChildren();
      document.body.classList.remove('printing-ordonnance');
    });
    const fonts = execFileSync('pdffonts', [file], { encoding: 'utf8' });
    await rm(path.dirname(file), { recursive: true, force: true });
    assert.deepEqual(laid, { body: 'rtl', names: ['ltr', 'ltr'], numbersRight: [true, true], faces: ['400', '700'] });
    // The title and the doctor's name in the Arabic font's own bold face, the text in its regular one.
    assert.match(fonts, /NotoSansArabic-Bold/);
    assert.match(fonts, /NotoSansArabic-Regular/);
  });
});

describe('the printed pages', () => {
  let env;
  let dir;
  before(async () => {
    dir = await mkdtemp(path.join(tmpdir(), 'tnv-print-'));
    env = await openWith({ halvexis_profil: { ...PROFILE, ordonnance: { version: 1, language: 'fr' } } }, { now: NOW });
  });
  after(async () => {
    await env?.close();
    await rm(dir, { recursive: true, force: true });
  });

  // The print area as it was at the print call, laid out by the print style, as a PDF.
  async function pdfOfLastPrint(page, name) {
    await page.evaluate(() => {
      const last = window.__prints[window.__prints.length - 1];
      const root = document.getElementById('ord-print-root');
      root.innerHTML = last.html;
      root.className = last.rootClass;
      document.body.classList.add('printing-ordonnance');
    });
    const file = path.join(dir, name);
    await writeFile(file, await page.pdf({ preferCSSPageSize: true, printBackground: true }));
    await page.evaluate(() => {
      document.getElementById('ord-print-root').replaceChildren();
      document.body.classList.remove('printing-ordonnance');
    });
    return file;
  }

  function pdfPages(file) {
    const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
    const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
    const size = /^Page size:\s+([\d.]+) x ([\d.]+) pts/m.exec(info);
    const text = [];
    for (let i = 1; i <= pages; i++) text.push(execFileSync('pdftotext', ['-f', String(i), '-l', String(i), '-layout', file, '-'], { encoding: 'utf8' }));
    return { pages, width: Math.round(Number(size[1])), height: Math.round(Number(size[2])), text };
  }

  test('thirty medication items flow over A5 pages without splitting one', async () => {
    const { page } = env;
    const lines = Array.from({ length: 30 }, (_, i) => ({ name: 'Médicament' + (i + 1), pos: 'Posologie' + (i + 1) + ' matin et soir', dur: (i + 1) + ' jours' }));
    await page.evaluate((lines) => OrdonnancePreview.printOrdonnance({ patient: 'Karim Ziani', lines }), lines);
    await page.click('#oo-print-btn');
    await page.waitForFunction(() => window.__prints.length === 1 && !OrdonnanceSettings.state.printing);
    const pdf = pdfPages(await pdfOfLastPrint(page, 'thirty.pdf'));
    assert.deepEqual([pdf.width, pdf.height], [420, 595]);
    assert.ok(pdf.pages >= 2, `${pdf.pages} pages`);
    for (let i = 1; i <= 30; i++) {
      const on = (word) => pdf.text.findIndex((t) => new RegExp(word + '\\b').test(t));
      const name = on('Médicament' + i);
      assert.notEqual(name, -1, 'item ' + i);
      assert.equal(on('Posologie' + i), name, 'item ' + i + ' split across pages');
    }
    assert.match(pdf.text[0], /ORDONNANCE/);
    assert.match(pdf.text[pdf.pages - 1], /5 rue Didouche/);
  });

  test('in the dark theme the sheet prints dark on white paper', async () => {
    const { page } = env;
    await page.evaluate(() => Frame.applyTheme('sombre'));
    await page.evaluate(() => OrdonnancePreview.printOrdonnance({ patient: 'Karim Ziani', lines: [{ name: 'Ventoline', pos: '2 bouffées', dur: '' }] }));
    await page.click('#oo-print-btn');
    await page.waitForFunction(() => window.__prints.length === 2 && !OrdonnanceSettings.state.printing);
    await page.evaluate(() => {
      const last = window.__prints[1];
      document.getElementById('ord-print-root').innerHTML = last.html;
      document.body.classList.add('printing-ordonnance');
    });
    await page.emulateMedia({ media: 'print' });
    const look = await page.evaluate(() => {
      const sheet = document.querySelector('#ord-print-root .ord-sheet');
      return { sheet: getComputedStyle(sheet).color, body: getComputedStyle(document.body).backgroundColor, back: getComputedStyle(sheet).backgroundColor };
    });
    await page.emulateMedia({ media: 'screen' });
    await page.evaluate(() => {
      document.getElementById('ord-print-root').replaceChildren();
      document.body.classList.remove('printing-ordonnance');
      Frame.applyTheme('clair');
    });
    assert.deepEqual(look, { sheet: 'rgb(26, 26, 26)', body: 'rgb(255, 255, 255)', back: 'rgb(255, 255, 255)' });
  });
});

describe('the shell built-in that presets the paper', () => {
  let env;
  before(async () => {
    env = await openApplication(browser, {});
  });
  after(async () => env?.close());

  test('only the two prescription layouts are taken', async () => {
    const { host } = env;
    assert.equal(await host.callBuiltin('print', 'setup', { layout: 'ordonnance' }), null);
    for (const [args, error] of [
      [{ layout: 'a4' }, 'commande intégrée print.setup : argument « layout » inconnu : a4'],
      [{}, 'commande intégrée print.setup : argument « layout » manquant'],
      [{ layout: 5 }, 'commande intégrée print.setup : argument « layout » invalide : texte attendu'],
    ]) {
      await assert.rejects(host.callBuiltin('print', 'setup', args), (e) => e === error);
    }
    assert.deepEqual((await host.actions()).filter((a) => a.action === 'print_layout'), [{ action: 'print_layout', layout: 'ordonnance' }]);
  });
});

describe('what the sheet reads from records', () => {
  let env;
  before(async () => {
    env = await openApplication(browser, { now: NOW });
  });
  after(async () => env?.close());

  test('ages come from real calendar dates, by whole years on the local day', async () => {
    const { page } = env;
    const cases = [
      [{ rawDob: '1994-06-02' }, '29 ans'],
      [{ rawDob: '1994-05-20' }, '30 ans'],
      [{ rawDob: '', dob: '21/05/2000' }, '23 ans'],
      [{ rawDob: '2023-02-29' }, ''],
      [{ dob: '31/04/1990' }, ''],
      [{ dob: '—' }, ''],
      [{ rawDob: '2030-01-01' }, ''],
      [{ rawDob: 19940602 }, ''],
      [null, ''],
    ];
    for (const [patient, age] of cases) {
      assert.equal(await page.evaluate((p) => OrdonnancePreview._calcPatientAge(p), patient), age, JSON.stringify(patient));
    }
  });

  test('older prescription texts and patient names are read the same way as new ones', async () => {
    const { page } = env;
    assert.deepEqual(
      await page.evaluate(() => OrdonnancePreview._parseLegacyPresc('Augmentin 1 g (8 jours)\n\n  Doliprane 1000  \n—\nSmecta (3 jours) matin')),
      [
        { name: 'Augmentin 1 g', pos: '', dur: '8 jours' },
        { name: 'Doliprane 1000', pos: '', dur: '' },
        { name: 'Smecta (3 jours) matin', pos: '', dur: '' },
      ],
    );
    assert.deepEqual(await page.evaluate(() => [OrdonnancePreview._ordSplitName('Yacine'), OrdonnancePreview._ordSplitName(' Ali  Ben   Salah ')]), [
      { nom: 'Yacine', prenom: '' },
      { nom: 'Salah', prenom: 'Ali Ben' },
    ]);
  });

  test('a stored city is cut by characters, never inside one', async () => {
    const { page } = env;
    const city = 'x'.repeat(119) + '😀' + 'tail';
    const cut = await page.evaluate((city) => OrdonnanceSettings.presentation({ city }).city, city);
    assert.equal([...cut].length, 120);
    assert.equal(cut.endsWith('😀'), true);
  });

  test('no medication line opens nothing', async () => {
    const { page } = env;
    await clearToasts(page);
    await page.evaluate(() => OrdonnancePreview.printOrdonnance({ patient: 'Ali', lines: [] }));
    await waitToast(page, 'error', 'Aucun médicament dans la prescription.');
    assert.equal(await page.isVisible('#ordonnanceOverlay'), false);
  });
});
