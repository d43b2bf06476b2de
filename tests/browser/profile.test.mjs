// The profile, practice, reminder and preference panels against the real native side: what is
// saved is read back after a reload, members the panel has no control for survive its save,
// the specialty suggestions, and the new-catalogue offer after a specialty change.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import { appEnv, openApp, waitUntil } from './app-support.mjs';

const stored = (env, keyName) => env.host.invoke('get_setting', { keyName });

async function showPanel(page, key) {
  await page.click('#gearBtn');
  await page.click(`.set-nav-item[data-set="${key}"]`);
}

async function reopen(env, page, key) {
  await openApp(env, { page });
  await showPanel(page, key);
}

describe('profile panel', () => {
  let env, page;
  before(async () => {
    env = await appEnv();
    // As older versions and the print-settings panel leave it: a second doctor, a former
    // header, the registration's practice name, a member this panel does not know.
    await env.host.invoke('save_setting', {
      keyName: 'halvexis_profil',
      value: {
        nom: 'Amel Kaci', specialite: 'Cardiologue', cabinet: 'Cabinet des Oliviers',
        twoDoctors: true, nom2: 'Samir Kaci', titre2: 'Chirurgien', noco2: '998',
        headerLines: ['a', 'b', 'c', 'CNOM 4471'], futur: { garde: 1 },
      },
    });
    page = await openApp(env);
    await showPanel(page, 'profil');
  });
  after(async () => env?.close());

  test('the title rule, the display name and the avatar; a bare title is refused', async () => {
    const cases = [
      ['Dr. Amel Kaci', 'Amel Kaci', 'AK'],
      ['  dr amel  kaci ', 'amel  kaci', 'AK'],
      ['DR.Nadia', 'Nadia', 'N'],
      ['Drissi Amel', 'Drissi Amel', 'DA'],
      ['Dr.', null, null],
    ];
    for (const [typed, nom, initials] of cases) {
      const before = await stored(env, 'halvexis_profil');
      await page.evaluate(() => (document.getElementById('profil-msg').style.display = 'none'));
      await page.fill('#profil-nom', typed);
      await page.click('#btn-save-profil');
      await page.locator('#profil-msg').waitFor();
      if (nom === null) {
        assert.equal(await page.textContent('#profil-msg'), 'Le nom est requis.');
        assert.deepEqual(await stored(env, 'halvexis_profil'), before);
        continue;
      }
      assert.equal(await page.textContent('#profil-msg'), 'Profil enregistré.', typed);
      assert.equal((await stored(env, 'halvexis_profil')).nom, nom, typed);
      assert.equal(await page.inputValue('#profil-nom'), nom);
      assert.equal(await page.textContent('#profil-display-name'), 'Dr. ' + nom);
      assert.equal(await page.textContent('#profil-avatar'), initials);
    }
  });

  test('saved and read back; members without a control here are kept', async () => {
    await reopen(env, page, 'profil');
    // The former header's fourth line stands in for the registration number.
    assert.equal(await page.inputValue('#profil-noco'), 'CNOM 4471');
    await page.fill('#profil-nom', 'Amel Kaci');
    await page.fill('#profil-specialite', ' Cardiologue ');
    await page.fill('#profil-tel', ' 0555 12 34 56 ');
    await page.fill('#profil-email', 'amel.kaci@exemple.dz');
    await page.click('#btn-save-profil');
    await page.locator('#profil-msg', { hasText: 'Profil enregistré.' }).waitFor();
    assert.deepEqual(await stored(env, 'halvexis_profil'), {
      nom: 'Amel Kaci', specialite: 'Cardiologue', tel: '0555 12 34 56', email: 'amel.kaci@exemple.dz',
      noco: 'CNOM 4471', cabinet: 'Cabinet des Oliviers',
      twoDoctors: true, nom2: 'Samir Kaci', titre2: 'Chirurgien', noco2: '998',
      headerLines: ['a', 'b', 'c', 'CNOM 4471'], futur: { garde: 1 },
    });
    await reopen(env, page, 'profil');
    const fields = {};
    for (const id of ['profil-nom', 'profil-specialite', 'profil-tel', 'profil-email', 'profil-noco']) {
      fields[id] = await page.inputValue('#' + id);
    }
    assert.deepEqual(fields, {
      'profil-nom': 'Amel Kaci', 'profil-specialite': 'Cardiologue', 'profil-tel': '0555 12 34 56',
      'profil-email': 'amel.kaci@exemple.dz', 'profil-noco': 'CNOM 4471',
    });
  });

  test('a second doctor typed in the print settings is stored by "Enregistrer le profil", also switched off', async () => {
    await reopen(env, page, 'impression');
    assert.equal(await page.inputValue('#profil-nom-2'), 'Samir Kaci');
    await page.fill('#profil-nom-2', ' Yacine Kaci ');
    await page.fill('#profil-titre-2', 'Pédiatre');
    await page.fill('#profil-noco-2', '5120');
    await page.click('#profil-twodoc');
    await page.click('.set-nav-item[data-set="profil"]');
    await page.click('#btn-save-profil');
    await page.locator('#profil-msg', { hasText: 'Profil enregistré.' }).waitFor();
    const profil = await stored(env, 'halvexis_profil');
    assert.deepEqual([profil.twoDoctors, profil.nom2, profil.titre2, profil.noco2], [false, 'Yacine Kaci', 'Pédiatre', '5120']);
    assert.deepEqual(profil.futur, { garde: 1 });
    await reopen(env, page, 'impression');
    assert.deepEqual(
      await Promise.all(['#profil-nom-2', '#profil-titre-2', '#profil-noco-2'].map((id) => page.inputValue(id))),
      ['Yacine Kaci', 'Pédiatre', '5120'],
    );
    assert.equal(await page.evaluate(() => document.getElementById('profil-twodoc').classList.contains('on')), false);
    await page.click('.set-nav-item[data-set="profil"]');
  });

  test('specialty suggestions match the typed text literally, in list order, in bold', async () => {
    const items = () =>
      page.$$eval('#spec-dd .dd-item', (els) => els.map((e) => [e.dataset.spec, [...e.querySelectorAll('b')].map((b) => b.textContent)]));
    const cases = [
      ['chir', [
        ['Chirurgien cardiaque', ['Chir']], ['Chirurgien général', ['Chir']], ['Chirurgien orthopédiste', ['Chir']],
        ['Chirurgien pédiatrique', ['Chir']], ['Chirurgien plasticien', ['Chir']], ['Chirurgien thoracique', ['Chir']],
        ['Chirurgien vasculaire', ['Chir']], ['Neurochirurgien', ['chir']], ['Chirurgien maxillo-facial', ['Chir']],
      ]],
      ['Pediatre', []],
      ['orl (', [['ORL (Oto-rhino-laryngologue)', ['ORL (']]]],
      ['ue', null],
      ['   ', []],
    ];
    for (const [typed, expected] of cases) {
      await page.fill('#profil-specialite', typed);
      const shown = await page.isVisible('#spec-dd');
      if (expected === null) {
        // Only that every occurrence is bold: "Gastro-entérologue" holds it once, "Urgentiste" too.
        const got = await items();
        assert.ok(got.length > 5);
        assert.ok(got.every(([, bold]) => bold.length >= 1 && bold.every((b) => b.toLowerCase() === 'ue')));
        continue;
      }
      assert.equal(shown, expected.length > 0, typed);
      if (shown) assert.deepEqual(await items(), expected, typed);
    }
    await page.fill('#profil-specialite', 'pédia');
    await page.locator('#spec-dd .dd-item[data-spec="Pédiatre"]').click();
    assert.equal(await page.inputValue('#profil-specialite'), 'Pédiatre');
    assert.equal(await page.isVisible('#spec-dd'), false);
  });

  test('a new specialty offers its catalogue once the save has answered, measured against what is stored', async () => {
    await reopen(env, page, 'profil');
    // The tour engine is another screen's: its question is recorded here. The catalogue is real.
    await page.evaluate(() => {
      window.__asked = [];
      window.TVTour = { ask: (q) => window.__asked.push(q) };
    });
    const pediatrie = JSON.parse(await readFile('ui/meds/pediatrie.json', 'utf8')).medicaments;
    const asked = () => page.evaluate(() => window.__asked.map((q) => ({ title: q.title, text: q.text, buttons: q.actions.map((a) => [a.label, a.kind]) })));
    const save = async (specialite, { fail = false } = {}) => {
      await page.fill('#profil-specialite', specialite);
      if (fail) {
        await page.route('**/_shell/invoke', (route) =>
          JSON.parse(route.request().postData()).cmd === 'save_setting'
            ? route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'disque plein' }) })
            : route.continue());
      }
      await page.evaluate(() => (document.getElementById('profil-msg').style.display = 'none'));
      await page.click('#btn-save-profil');
      await page.locator('#profil-msg').waitFor();
      if (fail) await page.unroute('**/_shell/invoke');
      return page.textContent('#profil-msg');
    };

    assert.equal(await save('Pédiatre', { fail: true }), "Erreur d'enregistrement : disque plein");
    assert.deepEqual(await asked(), []);
    // Stored is still "Cardiologue": the same specialty, saved now, is a change.
    assert.equal(await save('Pédiatre'), 'Profil enregistré.');
    await waitUntil(async () => (await asked()).length === 1);
    assert.deepEqual(await asked(), [{
      title: 'Nouveau catalogue disponible',
      text: 'Une liste de ' + pediatrie.length + ' médicaments existe pour Pédiatre. Vos médicaments personnels sont conservés dans les 2 cas.',
      buttons: [["Remplacer l'ancienne liste", 'primary'], ['Ajouter à la liste actuelle', 'ghost'], ['Ne rien changer', 'ghost']],
    }]);
    // "Remplacer": the cardiology list seeded at start gives way to the pediatric one.
    await page.evaluate(() => window.__asked[0].actions[0].fn());
    const replaced = page.locator('.toast', { hasText: 'Catalogue remplacé : ' });
    await replaced.waitFor();
    const n = Number(/Catalogue remplacé : (\d+) médicaments/.exec(await replaced.innerText())[1]);
    await waitUntil(async () => (await stored(env, 'halvexis_meds'))?.length === n);
    const names = new Set((await stored(env, 'halvexis_meds')).map((m) => m.name));
    assert.deepEqual(names, new Set(pediatrie.map((m) => m.name)));
    // "Ajouter" then finds nothing new.
    await page.evaluate(() => window.__asked[0].actions[1].fn());
    await page.locator('.toast', { hasText: 'Aucun nouveau médicament' }).waitFor();

    // The same specialty again, or none, asks nothing.
    assert.equal(await save('Pédiatre'), 'Profil enregistré.');
    assert.equal(await save(''), 'Profil enregistré.');
    assert.equal((await asked()).length, 1);
  });
});

describe('practice, reminders and preferences', () => {
  let env, page;
  before(async () => {
    env = await appEnv();
    // As the registration leaves it.
    await env.host.invoke('save_setting', { keyName: 'halvexis_cabinet', value: { nom: 'Cabinet des Oliviers', specialite: 'Pédiatre' } });
    page = await openApp(env);
    await showPanel(page, 'cabinet');
  });
  after(async () => env?.close());

  test('the practice is saved whole, feeds the agenda hours and is read back', async () => {
    await page.evaluate(() => {
      window.__agendaHours = [];
      Agenda.syncAgendaHours = () => window.__agendaHours.push([Frame.__cabinetCache.ouverture, Frame.__cabinetCache.fermeture]);
    });
    await page.fill('#cab-nom', '   ');
    await page.click('#btn-save-cabinet');
    await page.locator('.toast.error', { hasText: 'Le nom du cabinet est requis' }).waitFor();
    assert.equal((await stored(env, 'halvexis_cabinet')).specialite, 'Pédiatre');

    await page.fill('#cab-nom', ' Cabinet des Oliviers ');
    await page.fill('#cab-adresse', ' 12 rue des Oliviers ');
    await page.fill('#cab-tel-fixe', '023 45 67 89');
    await page.fill('#cab-mobile', '0555 12 34 56');
    await page.fill('#cab-services', 'Pédiatrie\nVaccinations ');
    await page.fill('#cab-ouverture', '08:30');
    await page.fill('#cab-fermeture', '18:00');
    await page.selectOption('#cab-duree', '30 min');
    await page.click('#btn-save-cabinet');
    await page.locator('.toast', { hasText: 'Paramètres du cabinet enregistrés' }).waitFor();
    const value = {
      nom: 'Cabinet des Oliviers', adresse: '12 rue des Oliviers', telFixe: '023 45 67 89', mobile: '0555 12 34 56',
      services: 'Pédiatrie\nVaccinations', ouverture: '08:30', fermeture: '18:00', duree: '30 min',
    };
    assert.deepEqual(await stored(env, 'halvexis_cabinet'), value);
    assert.deepEqual(await page.evaluate(() => window.__agendaHours), [['08:30', '18:00']]);

    await reopen(env, page, 'cabinet');
    const shown = {};
    for (const [id, key] of [['cab-nom', 'nom'], ['cab-adresse', 'adresse'], ['cab-tel-fixe', 'telFixe'],
      ['cab-mobile', 'mobile'], ['cab-services', 'services'], ['cab-ouverture', 'ouverture'],
      ['cab-fermeture', 'fermeture'], ['cab-duree', 'duree']]) {
      shown[key] = await page.inputValue('#' + id);
    }
    assert.deepEqual(shown, value);
  });

  test('the reminder switch, the sound switch and the theme are stored and read back', async () => {
    await showPanel(page, 'profil');
    assert.equal(await page.$eval('#notif-rdv', (b) => b.classList.contains('on')), true);
    await page.click('#notif-rdv');
    await page.locator('.toast', { hasText: 'Notifications enregistrées' }).waitFor();
    assert.deepEqual(await stored(env, 'halvexis_notifications'), { rdv: false });

    await page.check('#pref-theme-sombre');
    // The sound switch stores the preferences at once, the chosen theme included.
    await page.click('#pref-sound');
    await page.locator('.toast', { hasText: 'Préférences enregistrées' }).waitFor();
    assert.deepEqual(await stored(env, 'halvexis_prefs'), { theme: 'sombre', sound: false });
    assert.equal(await page.evaluate(() => localStorage.getItem('halvexis_sound')), 'false');

    await reopen(env, page, 'profil');
    assert.deepEqual(await page.evaluate(() => ({
      rdv: document.getElementById('notif-rdv').getAttribute('aria-checked'),
      sound: document.getElementById('pref-sound').getAttribute('aria-checked'),
      dark: document.body.classList.contains('dark'),
      radio: document.getElementById('pref-theme-sombre').checked,
    })), { rdv: 'false', sound: 'false', dark: true, radio: true });

    await page.check('#pref-theme-clair');
    await page.click('#btn-save-prefs');
    await waitUntil(async () => (await stored(env, 'halvexis_prefs')).theme === 'clair');
    assert.equal(await page.evaluate(() => document.body.classList.contains('dark')), false);
  });
});
