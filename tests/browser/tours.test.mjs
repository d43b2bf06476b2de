// The guided tours through the real screens: the first tour at the first load, stopped and
// resumed, refused, replayed; the exercise on the example patient; the second tour offered
// once; and the catalogue offer of the profile panel answered through the tour's question.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, describe, test } from 'node:test';
import { appEnv, sql, waitUntil } from './app-support.mjs';
import { openPage } from './lib/browser.mjs';

const OB_KEY = 'halvexis_onboarding';

const TOUR1 = [
  // [title, lit element, forward button]
  ['Bienvenue, Dr Benali', null, 'Commencer'],
  ["L'application tient en 2 boutons", '#mainNav', 'Suivant'],
  ['Votre journée, en un écran', '.rdv-card', 'Suivant'],
  ["Le Cabinet, tout part d'ici", '.cab-grid', 'Suivant'],
  ['Cabinet, puis Patients', '#patSearch', 'Suivant'],
  ['Cabinet, puis Consultations', '#con-patient-search', 'Suivant'],
  ["L'ordonnance s'écrit toute seule", '#presc-search', 'Suivant'],
  ['Une interruption ?', '#con-hold-btn', 'Suivant'],
  ['Vos médicaments sont déjà là', '#med-list', 'Suivant'],
  ['Vous savez déjà tout faire', null, 'Terminer'],
];

const TOUR2 = [
  ['5 points rapides', null, 'Commencer'],
  ["L'agenda, pour ce qui est prévu", null, 'Continuer'],
  ['Vos tâches et le récap de la veille', '.tasks-card', 'Suivant'],
  ['3 chiffres, rien à configurer', null, 'Suivant'],
  ['Un cabinet à 2 médecins ?', '#profil-twodoc', 'Suivant'],
  ['Pensez à sauvegarder de temps en temps', null, 'Suivant'],
  ['Voilà, vous avez tout vu', null, 'Terminer'],
];

const envs = [];
after(async () => {
  for (const env of envs) await env.close();
});

// A fresh account whose onboarding is as stored here (nothing: as a new account has it).
async function tourApp({ onboarding } = {}) {
  const env = await appEnv({ onboarding: false });
  envs.push(env);
  await env.host.invoke('save_setting', { keyName: 'halvexis_profil', value: { nom: 'Benali', specialite: 'Cardiologue' } });
  if (onboarding) await env.host.invoke('save_setting', { keyName: OB_KEY, value: onboarding });
  return env;
}

async function load(env, page) {
  page = page || (await openPage(env.browser));
  await page.goto(env.appUrl);
  await page.waitForFunction(() => document.documentElement.style.visibility === '');
  return page;
}

const stored = (env) => env.host.invoke('get_setting', { keyName: OB_KEY });

async function storedWhen(env, check) {
  return waitUntil(async () => {
    const s = await stored(env);
    return s && check(s) ? s : null;
  });
}

// Waits for the bubble with this title, shown; returns what it says and what it lights.
async function bubble(page, title, lit) {
  await page.waitForFunction((t) => document.getElementById('tvtour-bubble')?.classList.contains('in') &&
    document.getElementById('tvtour-title').textContent === t, title, { timeout: 60000 }).catch(async (err) => {
    const now = await page.evaluate(() => [document.getElementById('tvtour-root')?.className,
      document.getElementById('tvtour-bubble')?.className, document.getElementById('tvtour-title')?.textContent]);
    throw new Error('waiting for "' + title + '", the layer shows ' + JSON.stringify(now) + ': ' + err.message);
  });
  if (lit) {
    // The hole is placed around the element, wherever the page put it.
    await page.waitForFunction((sel) => {
      const el = document.querySelector(sel);
      const spot = document.getElementById('tvtour-spot');
      if (!el || spot.classList.contains('flat')) return false;
      const r = el.getBoundingClientRect();
      const s = { left: parseFloat(spot.style.left), top: parseFloat(spot.style.top) };
      s.right = s.left + parseFloat(spot.style.width);
      s.bottom = s.top + parseFloat(spot.style.height);
      return r.width > 0 && s.left < r.left && s.top < r.top && s.right > r.right && s.bottom > r.bottom;
    }, lit, { timeout: 60000 });
  }
  return page.evaluate(() => {
    const next = document.getElementById('tvtour-next');
    return {
      badge: document.getElementById('tvtour-stepno').textContent,
      text: document.getElementById('tvtour-text').textContent,
      next: next.offsetParent === null ? null : next.textContent,
      centred: document.getElementById('tvtour-spot').classList.contains('flat'),
    };
  });
}

// Goes through the steps of a table with the forward button, from the one shown.
async function walk(page, steps, from = 0) {
  for (let i = from; i < steps.length; i++) {
    const [title, lit, next] = steps[i];
    const b = await bubble(page, title, lit);
    assert.equal(b.badge, i + 1 + ' / ' + steps.length, title);
    assert.equal(b.next, next, title);
    assert.equal(b.centred, lit === null, title);
    await page.click('#tvtour-next');
  }
}

async function question(page, title) {
  await page.waitForFunction((t) => document.getElementById('tvtour-bubble')?.classList.contains('in') &&
    document.getElementById('tvtour-title').textContent === t &&
    !document.getElementById('tvtour-ask').hidden, title, { timeout: 60000 });
  return page.evaluate(() => ({
    text: document.getElementById('tvtour-text').textContent,
    buttons: Array.from(document.querySelectorAll('#tvtour-ask button')).map((b) => b.textContent),
  }));
}

const choose = (page, label) => page.locator('#tvtour-ask button').getByText(label, { exact: true }).click();
const layerGone = (page) => page.waitForFunction(() => !document.getElementById('tvtour-root')?.classList.contains('on'), null, { timeout: 60000 });

describe('first tour', () => {
  test('runs at the first load, then the exercise creates, opens and deletes the example patient', async () => {
    const env = await tourApp();
    const page = await load(env);
    const first = await bubble(page, TOUR1[0][0]);
    assert.equal(first.text, "90 secondes pour voir l'essentiel. Vous serez autonome juste après.");
    assert.deepEqual(await storedWhen(env, (s) => s.launches === 1), { v: 1, done: false, step: 0, launches: 1, refused: false, tour2: 'none' });

    await walk(page, TOUR1);
    assert.deepEqual(await question(page, 'Voulez-vous essayer ?'), {
      text: 'On peut faire un essai ensemble sur un patient exemple. 30 secondes, et vous êtes lancé.',
      buttons: ['Essayer avec un patient exemple', 'Je commence tout de suite'],
    });
    // Saved as finished before the exercise, and the consultation dialog of the tour is closed.
    assert.deepEqual(await storedWhen(env, (s) => s.done), { v: 1, done: true, step: 0, launches: 1, refused: false, tour2: 'none' });
    assert.equal(await page.isVisible('#newConsultModal'), false);

    await choose(page, 'Essayer avec un patient exemple');
    const saved = await waitUntil(async () => (await env.host.invoke('get_all_patients')).find((p) => p.name === 'PATIENT EXEMPLE'));
    const today = new Date();
    const age = today.getFullYear() - 1975 - (today.getMonth() < 3 || (today.getMonth() === 3 && today.getDate() < 12) ? 1 : 0);
    assert.equal(saved.age, age);
    assert.equal(saved.rawDob, '1975-04-12');
    const row = `.pat-row[data-pid="${saved.id}"]`;
    const open = await bubble(page, 'À vous : ouvrez son dossier', row);
    assert.equal(open.next, null);
    assert.equal(open.badge, '1 / 2');

    // Only the row can be clicked: the page around it takes no click.
    await page.click('#btn-new-patient', { force: true });
    assert.equal(await page.isVisible('#addPatientModal'), false);
    await page.click(row);
    const visits = await bubble(page, 'Voilà son historique', '#pm-visits');
    assert.equal(visits.next, 'Terminer');
    await page.click('#tvtour-next');
    assert.deepEqual(await question(page, 'Vous savez tout faire'), {
      text: 'Voulez-vous supprimer le patient exemple ?',
      buttons: ['Oui, le supprimer', 'Le garder'],
    });
    assert.equal(await page.isVisible('#patientModal'), false);
    await choose(page, 'Oui, le supprimer');
    await page.waitForSelector(row, { state: 'detached' });
    await layerGone(page);
    assert.equal((await env.host.invoke('get_all_patients')).length, 0);
    assert.equal(sql(env, 'SELECT count(*) FROM audit_log'), '0');
    assert.deepEqual(page.errors, []);
  });

  test('stopped, it resumes at the next load where it stopped; refused, it stays away but can be replayed', async () => {
    const env = await tourApp();
    const page = await load(env);
    // Quitting on the first step: the next load starts again without asking.
    await bubble(page, TOUR1[0][0]);
    await page.keyboard.press('Escape');
    assert.deepEqual(await question(page, 'Vous voulez arrêter ici ?'), {
      text: 'Vous pourrez reprendre au prochain démarrage, ou ne plus jamais voir ce tutoriel. Il restera dans Paramètres dans les 2 cas.',
      buttons: ['Reprendre plus tard', 'Ne plus afficher'],
    });
    await choose(page, 'Reprendre plus tard');
    await layerGone(page);
    // The page is usable again.
    await page.click('#gearBtn');
    await page.waitForSelector('#page-parametres.active');

    await load(env, page);
    await bubble(page, TOUR1[0][0]);
    for (let i = 0; i < 4; i++) {
      await bubble(page, TOUR1[i][0]);
      await page.click('#tvtour-next');
    }
    await bubble(page, TOUR1[4][0], TOUR1[4][1]);
    await page.click('#tvtour-skip');
    await question(page, 'Vous voulez arrêter ici ?');
    await choose(page, 'Reprendre plus tard');
    await storedWhen(env, (s) => s.step === 4 && s.launches === 2);

    await load(env, page);
    assert.deepEqual(await question(page, 'On reprend où vous en étiez ?'), {
      text: "Vous vous étiez arrêté à l'étape 5.",
      buttons: ['Reprendre', 'Recommencer au début'],
    });
    await choose(page, 'Reprendre');
    assert.equal((await bubble(page, TOUR1[4][0], TOUR1[4][1])).badge, '5 / 10');
    await page.keyboard.press('Escape');
    await question(page, 'Vous voulez arrêter ici ?');
    await choose(page, 'Ne plus afficher');
    await storedWhen(env, (s) => s.refused === true);

    await load(env, page);
    await storedWhen(env, (s) => s.launches === 4);
    await page.click('#gearBtn');
    assert.equal(await page.evaluate(() => document.getElementById('tvtour-root')?.classList.contains('on') === true), false);

    await page.click('#btn-replay-tour');
    await bubble(page, TOUR1[0][0]);
    await page.click('#tvtour-next');
    await bubble(page, TOUR1[1][0], TOUR1[1][1]);
    assert.deepEqual(await storedWhen(env, (s) => s.step === 1), { v: 1, done: false, step: 1, launches: 4, refused: true, tour2: 'none' });
    assert.deepEqual(page.errors, []);
  });

  test('a replay asked for before the stored progress is read waits for it, and keeps it', async () => {
    const env = await tourApp({ onboarding: { v: 1, done: true, step: 0, launches: 7, refused: false, tour2: 'done' } });
    const page = await openPage(env.browser);
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let seen = false;
    await page.route('**/_shell/invoke', async (route) => {
      const body = JSON.parse(route.request().postData());
      if (body.cmd === 'get_setting' && body.args.keyName === OB_KEY) {
        seen = true;
        await held;
      }
      await route.continue();
    });
    await load(env, page);
    await waitUntil(() => seen);
    await page.click('#gearBtn');
    await page.click('#btn-replay-tour');
    release();
    await bubble(page, TOUR1[0][0]);
    await page.click('#tvtour-next');
    await bubble(page, TOUR1[1][0]);
    assert.deepEqual(await storedWhen(env, (s) => s.step === 1), { v: 1, done: true, step: 1, launches: 8, refused: false, tour2: 'done' });
  });

  test('a read of the progress that fails, as when the page is left during it, saves nothing over the stored progress', async () => {
    const finished = { v: 1, done: true, step: 0, launches: 7, refused: false, tour2: 'done' };
    const env = await tourApp({ onboarding: finished });
    const page = await openPage(env.browser);
    const saves = [];
    await page.route('**/_shell/invoke', async (route) => {
      const body = JSON.parse(route.request().postData());
      if (body.cmd === 'get_setting' && body.args.keyName === OB_KEY) return route.abort('connectionreset');
      if (body.cmd === 'save_setting' && body.args.keyName === OB_KEY) saves.push(body.args.value);
      return route.continue();
    });
    await load(env, page);
    // The defaults serve the page load: the first tour shows, after the load was counted.
    await bubble(page, TOUR1[0][0]);
    // A call answered after that one, so a save sent before it has reached the route.
    await page.evaluate(() => Native.invoke('is_session_active'));
    assert.deepEqual(saves, []);
    assert.deepEqual(await stored(env), finished);
  });

  test('a replay finished offers the exercise again, which takes the example patient kept last time', async () => {
    const env = await tourApp({ onboarding: { v: 1, done: true, step: 0, launches: 1, refused: false, tour2: 'none' } });
    const page = await load(env);
    await page.click('#gearBtn');
    await page.click('#btn-replay-tour');
    await walk(page, TOUR1);
    await question(page, 'Voulez-vous essayer ?');
    await choose(page, 'Essayer avec un patient exemple');
    const [kept] = await waitUntil(async () => {
      const list = await env.host.invoke('get_all_patients');
      return list.length ? list : null;
    });
    // Skipping the exercise asks about the deletion too.
    await bubble(page, 'À vous : ouvrez son dossier', `.pat-row[data-pid="${kept.id}"]`);
    await page.keyboard.press('Escape');
    await question(page, 'Vous savez tout faire');
    await choose(page, 'Le garder');
    await layerGone(page);

    await page.click('#gearBtn');
    await page.click('#btn-replay-tour');
    await walk(page, TOUR1);
    await choose(page, 'Essayer avec un patient exemple');
    await bubble(page, 'À vous : ouvrez son dossier', `.pat-row[data-pid="${kept.id}"]`);
    assert.equal((await env.host.invoke('get_all_patients')).length, 1);
    assert.deepEqual(page.errors, []);
  });
});

describe('second tour', () => {
  test('is offered once, at the third load after the first tour, and runs through its seven steps', async () => {
    const env = await tourApp({ onboarding: { v: 1, done: true, step: 0, launches: 1, refused: false, tour2: 'none' } });
    const page = await load(env);
    await storedWhen(env, (s) => s.launches === 2);
    assert.equal(await page.evaluate(() => document.getElementById('tvtour-root')?.classList.contains('on') === true), false);

    await load(env, page);
    assert.deepEqual(await question(page, 'Il reste quelques raccourcis à voir'), {
      text: "L'agenda, les tâches, les statistiques et la sauvegarde. 1 minute, quand vous voulez.",
      buttons: ["D'accord, montrez-moi", 'Non merci'],
    });
    assert.equal((await storedWhen(env, (s) => s.tour2 === 'offered')).launches, 3);
    await choose(page, "D'accord, montrez-moi");
    await walk(page, TOUR2);
    await layerGone(page);
    assert.equal((await storedWhen(env, (s) => s.tour2 === 'done')).launches, 3);

    await load(env, page);
    await storedWhen(env, (s) => s.launches === 4);
    assert.equal(await page.evaluate(() => document.getElementById('tvtour-root')?.classList.contains('on') === true), false);
    assert.deepEqual(page.errors, []);
  });
});

describe('catalogue offer', () => {
  test('a new specialty asks through the tour question, and its answer replaces the catalogue', async () => {
    // A finished onboarding, as every other test has it.
    const env = await appEnv();
    envs.push(env);
    const host = env.host;
    await host.invoke('save_setting', { keyName: 'halvexis_profil', value: { nom: 'Benali', specialite: 'Cardiologue' } });
    const page = await load(env);
    await page.waitForLoadState('networkidle');
    await page.click('#gearBtn');
    await page.fill('#profil-specialite', 'Pédiatre');
    await page.click('#btn-save-profil');
    const pediatrie = JSON.parse(await readFile('ui/meds/pediatrie.json', 'utf8')).medicaments;
    assert.deepEqual(await question(page, 'Nouveau catalogue disponible'), {
      text: 'Une liste de ' + pediatrie.length + ' médicaments existe pour Pédiatre. Vos médicaments personnels sont conservés dans les 2 cas.',
      buttons: ["Remplacer l'ancienne liste", 'Ajouter à la liste actuelle', 'Ne rien changer'],
    });
    await choose(page, "Remplacer l'ancienne liste");
    await layerGone(page);
    // Both lists hold 46 items: wait for the names, not the length.
    const wanted = JSON.stringify(pediatrie.map((m) => m.name));
    await waitUntil(async () => {
      const list = await host.invoke('get_setting', { keyName: 'halvexis_meds' });
      return Array.isArray(list) && JSON.stringify(list.map((m) => m.name)) === wanted;
    });
    assert.deepEqual(page.errors, []);
  });
});
