// The prescription print settings panel in the real application page against the real native
// side: images chosen from files, checked and re-encoded, the profile written whole and
// accepted by the native check, and saves that meet a reload of the panel, a lock or another
// writer of the profile.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch } from './lib/browser.mjs';
import {
  clearToasts, fakePng, holdCommand, makeImage, openApplication, pngDataUrl, pngSize, toastTexts, waitToast,
} from './ordonnance-support.mjs';

const PROFILE = { nom: 'Amine Haddad', specialite: 'Pédiatrie', noco: '16/0420', twoDoctors: false };

let browser;
before(async () => {
  browser = await launch();
});
after(async () => browser?.close());

async function openPanel(options) {
  const env = await openApplication(browser, options);
  await env.page.click('#gearBtn');
  await env.page.click('.set-nav-item[data-set="impression"]');
  await env.page.waitForSelector('#set-impression', { state: 'visible' });
  return env;
}

async function choose(page, which, buffer, name) {
  const mimeType = name.endsWith('.png') ? 'image/png' : name.endsWith('.txt') ? 'text/plain' : 'image/jpeg';
  await page.setInputFiles('#ord-settings-' + which + '-file', { name, mimeType, buffer });
}

async function pending(page) {
  return page.evaluate(() => OrdonnanceSettings.state);
}

async function storedProfile(host) {
  return host.invoke('get_setting', { keyName: 'halvexis_profil' });
}

describe('choosing the logo and the background', () => {
  let env;
  before(async () => {
    env = await openPanel({ settings: { halvexis_profil: PROFILE } });
  });
  after(async () => env?.close());

  test('pictures are redrawn as PNG at the first edge that fits, never enlarged', async () => {
    const { page } = env;
    const cases = [
      // which, file, expected size of the stored PNG
      ['logo', { kind: 'jpeg', width: 3000, height: 1000 }, { width: 512, height: 171 }],
      // Noise does not compress: at 512 × 171 the PNG passes 200 KiB, at 384 × 128 it fits.
      ['logo', { kind: 'png', width: 600, height: 200, noise: true }, { width: 384, height: 128 }],
      ['logo', { kind: 'png', width: 100, height: 50 }, { width: 100, height: 50 }],
      ['background', { kind: 'png', width: 2000, height: 3000, flat: true }, { width: 1169, height: 1754 }],
      ['background', { kind: 'jpeg', width: 600, height: 848 }, { width: 600, height: 848 }],
    ];
    for (const [which, file, want] of cases) {
      const bytes = await makeImage(page, file);
      await choose(page, which, bytes, 'image.' + file.kind);
      const key = which === 'logo' ? 'pendingLogo' : 'pendingBackground';
      await page.waitForFunction((key) => !OrdonnanceSettings.state.logoReading && !OrdonnanceSettings.state.backgroundReading &&
        OrdonnanceSettings.state[key] !== '', key);
      const url = (await pending(page))[key];
      const size = pngSize(url);
      assert.deepEqual({ width: size.width, height: size.height }, want, `${which} ${JSON.stringify(file)}`);
      assert.ok(size.bytes <= (which === 'logo' ? 204800 : 768000));
      // The preview shows it.
      assert.equal(await page.getAttribute('#ord-settings-' + which + '-preview', 'src'), url);
    }
    assert.equal(await page.isVisible('#ord-settings-logo-empty'), false);
    assert.equal(await page.isVisible('#ord-settings-background-empty'), false);
    assert.equal(await page.isEnabled('#ord-settings-background-opacity'), true);
  });

  test('a camera picture turned by its orientation tag keeps its decoded proportions', async () => {
    const { page } = env;
    // A 300 × 100 JPEG whose EXIF orientation 6 shows it turned a quarter: 100 × 300.
    const jpeg = await makeImage(page, { kind: 'jpeg', width: 300, height: 100 });
    const exif = Buffer.from([
      0xff, 0xe1, 0x00, 0x22, 0x45, 0x78, 0x69, 0x66, 0x00, 0x00, 0x4d, 0x4d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x08,
      0x00, 0x01, 0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    ]);
    const turned = Buffer.concat([jpeg.subarray(0, 2), exif, jpeg.subarray(2)]);
    await choose(page, 'logo', turned, 'camera.jpg');
    await page.waitForFunction(() => !OrdonnanceSettings.state.logoReading);
    const { width, height } = pngSize((await pending(page)).pendingLogo);
    assert.deepEqual({ width, height }, { width: 100, height: 300 });
  });

  test('files the panel refuses leave the chosen images as they were', async () => {
    const { page } = env;
    const before = await pending(page);
    const cases = [
      ['logo', fakePng(5000, 10), 'huge.png', 'Le logo doit mesurer au maximum 4096 pixels par côté.'],
      ['background', fakePng(10, 4097), 'tall.png', 'L’image de fond doit mesurer au maximum 4096 pixels par côté.'],
      ['logo', Buffer.alloc(2 * 1024 * 1024 + 1, 1), 'heavy.jpg', 'Le logo doit peser au maximum 2 Mo.'],
      ['logo', Buffer.from('GIF89a not an image at all'), 'notes.txt', 'Choisissez une image PNG ou JPEG.'],
      ['background', Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x04, 0x00, 0x00, 0xff, 0xd9]), 'empty.jpg', 'Image JPEG illisible.'],
      // A header that says 40 × 40 over bytes that do not decode.
      ['logo', fakePng(40, 40), 'broken.png', 'Impossible de lire ce logo.'],
    ];
    for (const [which, bytes, name, message] of cases) {
      await clearToasts(page);
      await choose(page, which, bytes, name);
      await waitToast(page, 'error', message).catch(async (e) => {
        throw new Error(name + ': ' + JSON.stringify(await toastTexts(page)));
      });
      await page.waitForFunction(() => !OrdonnanceSettings.state.logoReading && !OrdonnanceSettings.state.backgroundReading);
      assert.equal(await page.inputValue('#ord-settings-' + which + '-file'), '');
    }
    const afterRefusals = await pending(page);
    assert.equal(afterRefusals.pendingLogo, before.pendingLogo);
    assert.equal(afterRefusals.pendingBackground, before.pendingBackground);
  });
});

describe('the page and the native side agree on a stored image', () => {
  let env;
  before(async () => {
    env = await openPanel({ settings: { halvexis_profil: PROFILE } });
  });
  after(async () => env?.close());

  test('what the page keeps of a logo is what the native check accepts', async () => {
    const { page, host } = env;
    const good = pngDataUrl(fakePng(512, 512, 40));
    const b64 = good.slice(22);
    // 40 bytes encode with one "=": take it away, or put a stray bit before it.
    const strayBit = b64.slice(0, -2) + String.fromCharCode(b64.charCodeAt(b64.length - 2) + 1) + '=';
    const cases = [
      ['a 512 × 512 PNG', good, true],
      ['missing padding', good.replace(/=+$/, ''), false],
      ['a stray bit before the padding', 'data:image/png;base64,' + strayBit, false],
      ['513 px wide', pngDataUrl(fakePng(513, 10, 40)), false],
      ['a JPEG data URL', good.replace('image/png', 'image/jpeg'), false],
      ['a line break inside', good.slice(0, 40) + '\n' + good.slice(40), false],
      ['32 bytes only', pngDataUrl(fakePng(10, 10, 32)), false],
      ['empty', '', true],
    ];
    for (const [what, logo, accepted] of cases) {
      const kept = await page.evaluate((logo) => OrdonnanceSettings.validPng(logo, 'logo'), logo);
      assert.equal(kept, accepted ? logo : '', `page: ${what}`);
      const block = { version: 1, language: 'fr', logo };
      const native = await host.invoke('save_setting', { keyName: 'halvexis_profil', value: { ordonnance: block } }).then(
        () => true,
        () => false,
      );
      assert.equal(native, accepted, `native: ${what}`);
    }
  });
});

describe('saving the settings', () => {
  let env;
  before(async () => {
    env = await openPanel({
      settings: {
        halvexis_profil: { ...PROFILE, telephone: '0550 00 00 00' },
        halvexis_cabinet: { services: 'Vaccination', adresse: '5 rue Didouche', telFixe: '021 11 22 33' },
      },
    });
  });
  after(async () => env?.close());

  test('the whole profile is written and the native check accepts it', async () => {
    const { page, host } = env;
    await page.selectOption('#ord-settings-language', 'ar');
    assert.equal(await page.isVisible('#ord-settings-arabic'), true);
    await page.fill('#ord-settings-city', '');
    await page.fill('#ord-settings-city-ar', 'الجزائر');
    await page.fill('#ord-settings-ar-name', 'أمين حداد');
    await page.fill('#ord-settings-ar-address', '٥ شارع ديدوش');
    // One picture at a time, as the import buttons allow: while one is read they are disabled.
    await choose(page, 'logo', await makeImage(page, { kind: 'png', width: 200, height: 100 }), 'logo.png');
    await page.waitForFunction(() => OrdonnanceSettings.state.pendingLogo !== '' && !OrdonnanceSettings.state.logoReading);
    await choose(page, 'background', await makeImage(page, { kind: 'jpeg', width: 296, height: 420 }), 'fond.jpg');
    await page.waitForFunction(() => OrdonnanceSettings.state.pendingBackground !== '' && !OrdonnanceSettings.state.backgroundReading);
    await page.fill('#ord-settings-background-opacity', '5');
    assert.equal(await page.textContent('#ord-settings-background-opacity-value'), '5 %');
    await page.click('#profil-twodoc');
    assert.equal(await page.isVisible('#profil-doc2'), true);
    await page.fill('#profil-nom-2', ' Dr. Lina Saadi ');
    await page.fill('#profil-titre-2', 'Dermatologie');
    await page.click('#ord-settings-save');
    await waitToast(page, 'success', 'Paramètres enregistrés pour les nouvelles ordonnances.');

    const stored = await storedProfile(host);
    const state = await pending(page);
    assert.deepEqual(stored, {
      ...PROFILE,
      telephone: '0550 00 00 00',
      twoDoctors: true,
      nom2: 'Dr. Lina Saadi',
      titre2: 'Dermatologie',
      noco2: '',
      ordonnance: {
        version: 1,
        language: 'ar',
        logo: state.pendingLogo,
        background: state.pendingBackground,
        backgroundOpacity: 0.05,
        city: 'Alger',
        cityAr: 'الجزائر',
        arabic: { name: 'أمين حداد', specialty: '', name2: '', specialty2: '', services: '', address: '٥ شارع ديدوش' },
        arabicSources: { name: 'Amine Haddad', specialty: 'Pédiatrie', name2: '', specialty2: '' },
      },
    });
    assert.deepEqual(await page.evaluate(() => Frame.__profilCache), stored);
  });

  test('the Arabic fields are written right to left and right-aligned; the others left to right', async () => {
    const { page } = env;
    await page.selectOption('#ord-settings-language', 'ar');
    const shown = await page.$$eval('#set-impression .input', (fields) => Object.fromEntries(fields.map((f) => {
      const style = getComputedStyle(f);
      return [f.id, `${style.direction} ${style.textAlign}`];
    })));
    const arabic = ['ar-name', 'ar-specialty', 'ar-name2', 'ar-specialty2', 'city-ar', 'ar-services', 'ar-address'];
    for (const id of arabic) assert.equal(shown['ord-settings-' + id], 'rtl right', id);
    assert.equal(shown['ord-settings-city'], 'ltr start');
  });

  test('an Arabic header made from an older name shows empty once the name changed', async () => {
    const { page } = env;
    await page.evaluate(() => {
      Frame.setProfilCache({ ...Frame.__profilCache, nom: 'Amine Haddad-Benali' });
      OrdonnanceSettings.load();
    });
    assert.equal(await page.inputValue('#ord-settings-ar-name'), '');
    assert.equal(await page.inputValue('#ord-settings-ar-address'), '٥ شارع ديدوش');
  });

  test('a refused save keeps the former profile and the chosen values', async () => {
    const { page, host } = env;
    await page.evaluate(() => OrdonnanceSettings.load());
    const before = await page.evaluate(() => Frame.__profilCache);
    await page.fill('#ord-settings-city', 'Blida');
    await host.invoke('lock_session');
    await clearToasts(page);
    const answer = await page.evaluate(() => OrdonnanceSettings.saveImpression());
    assert.equal(answer, false);
    assert.match((await toastTexts(page))[0], /^Erreur de sauvegarde : /);
    assert.equal(await page.inputValue('#ord-settings-city'), 'Blida');
    assert.deepEqual(await page.evaluate(() => Frame.__profilCache), before);
  });
});

describe('saves that meet a reload, a lock or the profile panel', () => {
  let env;
  before(async () => {
    env = await openPanel({ settings: { halvexis_profil: PROFILE } });
  });
  after(async () => env?.close());

  test('showing the panel again while a save runs keeps the saved images', async () => {
    const { page, host } = env;
    await choose(page, 'logo', await makeImage(page, { kind: 'png', width: 64, height: 64 }), 'logo.png');
    await page.waitForFunction(() => OrdonnanceSettings.state.pendingLogo !== '');
    const logo = (await pending(page)).pendingLogo;
    const hold = await holdCommand(page, 'save_setting');
    await page.click('#ord-settings-save');
    await page.waitForFunction(() => OrdonnanceSettings.state.settingsSaving);
    assert.equal(await page.isDisabled('#ord-settings-logo-import'), true);
    // Another panel and back: the panel reloads from the profile of before the save.
    await page.click('.set-nav-item[data-set="cabinet"]');
    await page.click('.set-nav-item[data-set="impression"]');
    hold.release();
    await waitToast(page, 'success', 'Paramètres enregistrés pour les nouvelles ordonnances.');
    await hold.stop();
    assert.equal((await pending(page)).pendingLogo, logo);
    await page.click('#ord-settings-save');
    await page.waitForFunction(() => !OrdonnanceSettings.state.settingsSaving);
    assert.equal((await storedProfile(host)).ordonnance.logo, logo);
  });

  test('two writers of the profile go one after the other, neither undoing the other', async () => {
    const { page, host } = env;
    await page.fill('#ord-settings-city', 'Oran');
    const hold = await holdCommand(page, 'save_setting');
    const panel = page.evaluate(() => OrdonnanceSettings.saveImpression());
    await page.waitForFunction(() => OrdonnanceSettings.state.settingsSaving);
    // The profile panel saves a new telephone while the print settings are on their way.
    const profile = page.evaluate(() => OrdonnanceSettings.queueProfilSave((p) => ({ ...p, telephone: '0661 22 33 44' })));
    hold.release();
    assert.equal(await panel, true);
    await profile;
    await hold.stop();
    assert.equal(hold.seen.length, 2);
    const stored = await storedProfile(host);
    assert.equal(stored.ordonnance.city, 'Oran');
    assert.equal(stored.telephone, '0661 22 33 44');
    assert.deepEqual(await page.evaluate(() => Frame.__profilCache), stored);
  });

  test('a lock while saving voids the save and the chosen background', async () => {
    const { page } = env;
    await choose(page, 'background', await makeImage(page, { kind: 'png', width: 148, height: 210 }), 'fond.png');
    await page.waitForFunction(() => OrdonnanceSettings.state.pendingBackground !== '');
    const before = await page.evaluate(() => JSON.stringify(Frame.__profilCache));
    const hold = await holdCommand(page, 'save_setting');
    const saved = page.evaluate(() => OrdonnanceSettings.saveImpression());
    await page.waitForFunction(() => OrdonnanceSettings.state.settingsSaving);
    await page.evaluate(() => OrdonnanceSettings.cancelPending());
    hold.release();
    assert.equal(await saved, false);
    await hold.stop();
    assert.equal(await page.evaluate(() => JSON.stringify(Frame.__profilCache)), before);
    const state = await pending(page);
    assert.equal(state.pendingBackground, '');
    assert.equal(state.pendingOpacity, 0.2);
    assert.equal(await page.isVisible('#ord-settings-background-empty'), true);
  });
});
