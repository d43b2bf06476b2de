// The application page's frame after unlocking: page and panel switching, the dialog overlay
// and shortcuts, toasts and save reports, the native question dialog, theme and sounds.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { openPage } from './lib/browser.mjs';
import { appEnv, measurePng, openApp, waitUntil } from './app-support.mjs';

const DRAWINGS = [
  ['Dashboard', 'renderDashboard'], ['Patients', 'renderPatients'], ['Agenda', 'renderAgenda'],
  ['Consultations', 'renderConsults'], ['Stats', 'renderStats'], ['Meds', 'renderMeds'], ['Ordonnances', 'renderOrdonnances'],
];

describe('application frame', () => {
  let env, page;
  before(async () => {
    env = await appEnv();
    page = await openPage(env.browser);
    // The page clock runs as usual until a test pauses it.
    await page.clock.install();
    // Counts the tones played, so sounds can be checked without hearing them.
    await page.addInitScript(() => {
      window.__tones = 0;
      const create = AudioContext.prototype.createOscillator;
      AudioContext.prototype.createOscillator = function () {
        window.__tones++;
        return create.call(this);
      };
    });
    await openApp(env, { page });
  });
  after(async () => env?.close());

  const state = () =>
    page.evaluate(() => ({
      active: [...document.querySelectorAll('.page.active')].map((p) => p.id),
      highlighted: [...document.querySelectorAll('#mainNav button.active')].map((b) => b.dataset.page),
      drawn: window.__drawn.splice(0),
    }));

  test('switching pages shows one page, highlights its button and draws it', async () => {
    assert.deepEqual((await page.evaluate(() => ({
      active: [...document.querySelectorAll('.page.active')].map((p) => p.id),
      highlighted: [...document.querySelectorAll('#mainNav button.active')].map((b) => b.dataset.page),
    }))), { active: ['page-dashboard'], highlighted: ['dashboard'] });

    // Each screen's drawing stands in as a recorder, so the frame's calls can be seen.
    await page.evaluate((drawings) => {
      window.__drawn = [];
      const screens = { Dashboard, Patients, Agenda, Consultations, Stats, Meds, Ordonnances };
      for (const [screen, n] of drawings) screens[screen][n] = (...args) => window.__drawn.push([n, ...args]);
    }, DRAWINGS);
    const steps = [
      [() => page.click('#mainNav [data-page="cabinet"]'), 'page-cabinet', ['cabinet'], []],
      [() => page.click('.cab-card[data-go="medicaments"]'), 'page-medicaments', ['cabinet'], [['renderMeds']]],
      [() => page.click('#gearBtn'), 'page-parametres', [], []],
      [() => page.click('#mainNav [data-page="dashboard"]'), 'page-dashboard', ['dashboard'], [['renderDashboard']]],
      [() => page.evaluate(() => Frame.goPage('patients')), 'page-patients', ['cabinet'], [['renderPatients', '']]],
      [() => page.evaluate(() => Frame.goPage('statistiques')), 'page-statistiques', ['cabinet'], [['renderStats']]],
    ];
    for (const [act, active, highlighted, drawn] of steps) {
      await act();
      assert.deepEqual(await state(), { active: [active], highlighted, drawn }, active);
    }
  });

  test('the settings navigation shows exactly one panel and marks its item', async () => {
    await page.click('#gearBtn');
    const panels = ['profil', 'cabinet', 'impression', 'securite', 'donnees', 'danger', 'apropos'];
    const shown = () =>
      page.evaluate((keys) => ({
        shown: keys.filter((k) => getComputedStyle(document.getElementById('set-' + k)).display !== 'none'),
        marked: [...document.querySelectorAll('.set-nav-item.active')].map((i) => i.dataset.set),
      }), panels);
    assert.deepEqual(await shown(), { shown: ['profil'], marked: ['profil'] });
    for (const key of ['securite', 'apropos', 'profil', 'danger']) {
      await page.click(`.set-nav-item[data-set="${key}"]`);
      assert.deepEqual(await shown(), { shown: [key], marked: [key] });
    }
  });

  test('Ctrl+/ lists the shortcuts; Escape, the cross and the dimmed area close, a click inside does not', async () => {
    const isOpen = () =>
      page.evaluate(() => ({
        overlay: document.getElementById('overlay').classList.contains('open'),
        modal: Dialogs.activeModal,
      }));
    await page.keyboard.press('Control+/');
    assert.deepEqual(await isOpen(), { overlay: true, modal: 'shortcutsModal' });
    const rows = await page.$$eval('#shortcutsModal .sc-row', (rs) => rs.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(rows, [
      'Nouvelle consultation Ctrl+N', 'Nouveau patient Ctrl+M', 'Rechercher Ctrl+K',
      'Enregistrer Ctrl+S', 'Imprimer ordonnance Ctrl+I', 'Mettre en attente Ctrl+H',
      'Raccourcis clavier Ctrl+/', 'Fermer / Annuler Esc',
    ]);

    await page.click('#shortcutsModal .modal-title');
    await page.click('#shortcutsModal .sc-row >> nth=3');
    assert.deepEqual(await isOpen(), { overlay: true, modal: 'shortcutsModal' });
    await page.mouse.click(20, 400); // the dimmed area left of the dialog
    assert.deepEqual(await isOpen(), { overlay: false, modal: null });

    await page.click('#btn-shortcuts');
    assert.deepEqual(await isOpen(), { overlay: true, modal: 'shortcutsModal' });
    await page.keyboard.press('Escape');
    assert.deepEqual(await isOpen(), { overlay: false, modal: null });

    await page.keyboard.press('Control+/');
    await page.click('#shortcutsModal .modal-close');
    assert.deepEqual(await isOpen(), { overlay: false, modal: null });
    assert.equal(await page.locator('#shortcutsModal').isVisible(), false);
  });

  test('the page behind an open dialog is blurred, the dialog and a layer over it are not; closed, it is sharp', async () => {
    await page.evaluate(() => Frame.goPage('dashboard'));
    // An element's box, or the part of it beside the open dialog (left or right of it, as given).
    // Taken once the dialog has come in at its full size.
    const beside = (selector, side) => page.evaluate(async ([selector, side]) => {
      await Promise.all(document.getAnimations().filter((a) => a.effect.getTiming().iterations !== Infinity).map((a) => a.finished));
      const b = document.querySelector(selector).getBoundingClientRect();
      const dialog = [...document.querySelectorAll('#overlay .modal')].find((m) => m.checkVisibility());
      if (!dialog || !side) return { x: b.x, y: b.y, width: b.width, height: b.height };
      const d = dialog.getBoundingClientRect();
      const x = side === 'right' ? Math.max(b.x, d.right + 1) : b.x;
      const end = side === 'right' ? b.right : Math.min(b.right, d.left - 1);
      return { x, y: b.y, width: end - x, height: b.height };
    }, [selector, side]);
    const edge = async (clip) => {
      assert.ok(clip.width >= 12, `a strip of ${clip.width} px to look at`);
      return steepestStep(env.browser, await page.screenshot({ clip, animations: 'disabled' }));
    };
    // A drawn edge of text steps by far more than 40 grey levels from one pixel to the next; the
    // same blurred by 6 px by far less.
    const look = async (places) => {
      const out = {};
      for (const [name, selector, side] of places) out[name] = (await edge(await beside(selector, side))) > 40 ? 'sharp' : 'blurred';
      return out;
    };
    const behind = [['top bar', '.nav-brand', 'left'], ['page', '#greeting-name', 'left']];
    assert.deepEqual(await look(behind), { 'top bar': 'sharp', page: 'sharp' });
    await page.keyboard.press('Control+/');
    assert.deepEqual(await look([...behind, ['dialog', '#shortcutsModal .modal-title']]),
      { 'top bar': 'blurred', page: 'blurred', dialog: 'sharp' });
    await page.keyboard.press('Escape');
    assert.deepEqual(await look(behind), { 'top bar': 'sharp', page: 'sharp' });
    // The same over the patients page, whose long list is drawn only near the screen.
    await page.evaluate(() => Frame.goPage('patients'));
    await page.keyboard.press('Control+/');
    assert.deepEqual(await look([['top bar', '.nav-brand', 'left'], ['page', '#page-patients .page-title', 'left']]),
      { 'top bar': 'blurred', page: 'blurred' });
    await page.keyboard.press('Escape');
    assert.deepEqual(await look([['top bar', '.nav-brand', 'left'], ['page', '#page-patients .page-title', 'left']]),
      { 'top bar': 'sharp', page: 'sharp' });
    await page.evaluate(() => Frame.goPage('dashboard'));

    // The consultation dialog, wider, under the examination link's popover: the dialog is only
    // dimmed by the popover's veil, the top bar right of it still blurred.
    await page.evaluate(() => {
      Dialogs.openModal('newConsultModal');
      ConsultPicker._showExamenPopover({ type: 'Radio', label: 'Thorax', date: '', path: '/tmp/thorax.png' });
    });
    assert.deepEqual(await look([['top bar, right', '.nav-right', 'right'], ['dialog', '#newConsultModal .modal-title'],
      ['popover', '#exp-type']]), { 'top bar, right': 'blurred', dialog: 'sharp', popover: 'sharp' });
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.getElementById('overlay').classList.contains('open')), false);
    assert.deepEqual(await look([['top bar, right', '.nav-right', 'right'], ...behind]),
      { 'top bar, right': 'sharp', 'top bar': 'sharp', page: 'sharp' });
  });

  test('shortcuts take only their own keys: Ctrl+S outside a consultation and Shift letters pass', async () => {
    const cases = [
      [{ key: 's', ctrlKey: true }, false],
      [{ key: 'N', ctrlKey: true, shiftKey: true }, false],
      [{ key: 'k', ctrlKey: false }, false],
      [{ key: 'k', ctrlKey: true }, true],
      [{ key: '/', ctrlKey: true }, true],
    ];
    for (const [init, taken] of cases) {
      const prevented = await page.evaluate((init) => {
        const e = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
        document.body.dispatchEvent(e);
        return e.defaultPrevented;
      }, init);
      assert.equal(prevented, taken, JSON.stringify(init));
    }
    await page.keyboard.press('Escape');
  });

  // Timers move only when the test runs the page clock, however busy the machine is.
  async function pauseClock() {
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  }

  test('toasts stack newest on top, fade after 3 s and leave 0.22 s later', async () => {
    await pauseClock();
    const toasts = () =>
      page.$$eval('#toast-container .toast', (ts) => ts.map((t) => t.textContent + (t.classList.contains('hiding') ? ' (hiding)' : '')));
    await page.evaluate(() => Frame.notify('Premier', 'success'));
    await page.clock.runFor(150);
    await page.evaluate(() => Frame.notify('Deuxième', 'error'));
    await page.clock.runFor(150);
    await page.evaluate(() => Frame.notify('Troisième <b>', 'info'));
    const shown = await page.$$eval('#toast-container .toast', (ts) =>
      ts.map((t) => ({ cls: t.className, text: t.textContent, top: t.getBoundingClientRect().top })),
    );
    assert.deepEqual(shown.map((t) => [t.cls, t.text]), [
      ['toast success', '✓Premier'],
      ['toast error', '✕Deuxième'],
      ['toast info', 'ℹTroisième <b>'],
    ]);
    const [first, second, third] = shown.map((t) => t.top);
    assert.ok(third < second && second < first, 'the newest toast is on top');

    // Milliseconds since the first toast, and what is left then.
    const timeline = [
      [2999, ['✓Premier', '✕Deuxième', 'ℹTroisième <b>']],
      [3000, ['✓Premier (hiding)', '✕Deuxième', 'ℹTroisième <b>']],
      [3219, ['✓Premier (hiding)', '✕Deuxième (hiding)', 'ℹTroisième <b>']],
      [3220, ['✕Deuxième (hiding)', 'ℹTroisième <b>']],
      [3300, ['✕Deuxième (hiding)', 'ℹTroisième <b> (hiding)']],
      [3520, []],
    ];
    let at = 300;
    for (const [t, left] of timeline) {
      await page.clock.runFor(t - at);
      at = t;
      assert.deepEqual(await toasts(), left, `${t} ms`);
    }
    await page.clock.resume();
  });

  test('toasts leave the lock and shortcut buttons in the corner free', async () => {
    await pauseClock();
    await page.evaluate(() => {
      Frame.notify('Un message assez long pour tenir sur deux lignes dans sa boîte', 'info');
      Reminders.notifyRdv('RDV dans 5 min — Amina Haddad à 10:00');
    });
    const clear = await page.evaluate(() => {
      const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const toasts = [...document.querySelectorAll('#toast-container .toast')].map((t) => t.getBoundingClientRect());
      return ['btn-lock-session', 'btn-shortcuts'].map((id) => {
        const button = document.getElementById(id).getBoundingClientRect();
        return [id, toasts.length > 0 && toasts.every((t) => !overlaps(t, button))];
      });
    });
    assert.deepEqual(clear, [['btn-lock-session', true], ['btn-shortcuts', true]]);
    await page.evaluate(() => document.getElementById('toast-container').replaceChildren());
    await page.clock.resume();
  });

  test('a second inline message in the same place stays its full 3.5 s', async () => {
    await pauseClock();
    await page.evaluate(() => {
      const el = document.createElement('div');
      el.id = 'msg-probe';
      document.body.appendChild(el);
      Frame.showMsg('msg-probe', 'Premier', 'error');
    });
    await page.clock.runFor(2000);
    const look = await page.evaluate(() => {
      Frame.showMsg('msg-probe', 'Profil enregistré', 'success');
      Frame.showMsg('no-such-element', 'rien', 'success');
      const el = document.getElementById('msg-probe');
      return [el.textContent, el.style.display, el.style.color];
    });
    assert.deepEqual(look, ['Profil enregistré', 'block', 'var(--green)']);
    const display = () => page.evaluate(() => document.getElementById('msg-probe').style.display);
    await page.clock.runFor(3499);
    assert.equal(await display(), 'block', "hidden by the first message's timer");
    await page.clock.runFor(1);
    assert.equal(await display(), 'none');
    await page.evaluate(() => document.getElementById('msg-probe').remove());
    await page.clock.resume();
  });

  test('a save report shows success only when asked, and the error text of every kind of rejection', async () => {
    const cases = [
      ['Promise.resolve(null)', 'Patient mis à jour', 'toast success', 'Patient mis à jour'],
      ['Promise.resolve(null)', undefined, null, null],
      ["Promise.reject('Non authentifié')", 'jamais', 'toast error', 'Erreur de sauvegarde : Non authentifié'],
      ["Promise.reject({ code: 'E42' })", undefined, 'toast error', 'Erreur de sauvegarde : {"code":"E42"}'],
      ["Promise.reject(new Error('disque plein'))", undefined, 'toast error', 'Erreur de sauvegarde : disque plein'],
      // A real refusal of the native side.
      ["Native.invoke('save_patient_data', { patient: { name: 'Sans id' } })", undefined, 'toast error', "Erreur de sauvegarde : Champ 'id' manquant"],
    ];
    for (const [promise, successMsg, cls, text] of cases) {
      const got = await page.evaluate(async ([src, msg]) => {
        const box = document.getElementById('toast-container');
        box.replaceChildren();
        const p = eval(src);
        Frame._fire(p, msg);
        // The report is made by handlers attached before this wait's own.
        await p.catch(() => {});
        const t = box.querySelector('.toast');
        return t ? [t.className, t.lastChild.textContent] : [null, null];
      }, [promise, successMsg]);
      assert.deepEqual(got, [cls, text], promise);
    }
  });

  test('_ask answers the native warning question', async () => {
    const before = (await env.host.dialogRequests()).length;
    await env.host.queueDialog('ask', true);
    assert.equal(await page.evaluate(() => Dialogs._ask('Tout effacer ?', 'Réinitialisation')), true);
    await env.host.queueDialog('ask', false);
    assert.equal(await page.evaluate(() => Dialogs._ask('Importer ?', 'Import')), false);
    await env.host.queueDialog('ask', { error: 'dialogue indisponible' });
    assert.equal(await page.evaluate(() => Dialogs._ask('Supprimer le logo ?', 'Logo')), false);
    const asked = (await env.host.dialogRequests()).slice(before);
    assert.deepEqual(asked.map((d) => [d.kind, d.message, d.title]), [
      ['ask', 'Tout effacer ?', 'Réinitialisation'],
      ['ask', 'Importer ?', 'Import'],
      ['ask', 'Supprimer le logo ?', 'Logo'],
    ]);
  });

  test('the theme button switches at once and stores the theme with the current sound switch', async () => {
    const look = () =>
      page.evaluate(() => ({
        dark: document.body.classList.contains('dark'),
        sun: !!document.querySelector('#themeIcon circle[r="5"]'),
      }));
    const stored = (expected) =>
      waitUntil(async () => {
        const v = await env.host.invoke('get_setting', { keyName: 'halvexis_prefs' });
        return JSON.stringify(v) === JSON.stringify(expected) && v;
      });
    assert.deepEqual(await look(), { dark: false, sun: false });
    await page.click('#themeBtn');
    assert.deepEqual(await look(), { dark: true, sun: true });
    await stored({ sound: true, theme: 'sombre' });

    await page.evaluate(() => localStorage.setItem('halvexis_sound', 'false'));
    await page.click('#themeBtn');
    assert.deepEqual(await look(), { dark: false, sun: false });
    await stored({ sound: false, theme: 'clair' });
    await page.evaluate(() => localStorage.setItem('halvexis_sound', 'true'));
  });

  test('with sounds switched off no tone plays, also the later tones of a sound already started', async () => {
    await pauseClock();
    const tones = async (src) => {
      const start = await page.evaluate((src) => {
        const start = window.__tones;
        eval(src)();
        return start;
      }, src);
      await page.clock.runFor(400);
      return (await page.evaluate(() => window.__tones)) - start;
    };
    assert.equal(await tones('() => Session.Haptics.success()'), 3);
    assert.equal(await tones('() => { Session.Haptics.success(); localStorage.setItem("halvexis_sound", "false"); }'), 1);
    assert.equal(await tones('() => { Session.Haptics.error(); Session.Haptics.pop(); Frame.notify("x", "success"); }'), 0);
    await page.evaluate(() => localStorage.setItem('halvexis_sound', 'true'));
    await page.clock.resume();
  });

  test('dialog text cannot be selected, typed text can; a narrow window shows the hub in one column', async () => {
    const select = await page.evaluate(() => {
      const input = document.createElement('input');
      document.getElementById('shortcutsModal').appendChild(input);
      const out = [getComputedStyle(document.querySelector('#shortcutsModal .modal-title')).userSelect, getComputedStyle(input).userSelect];
      input.remove();
      return out;
    });
    assert.deepEqual(select, ['none', 'text']);

    await page.evaluate(() => Frame.goPage('cabinet'));
    await page.setViewportSize({ width: 768, height: 900 });
    const lefts = await page.$$eval('.cab-card', (cards) => cards.map((c) => Math.round(c.getBoundingClientRect().left)));
    assert.equal(new Set(lefts).size, 1);
    await page.setViewportSize({ width: 1280, height: 800 });
    const wide = await page.$$eval('.cab-card', (cards) => cards.map((c) => Math.round(c.getBoundingClientRect().left)));
    assert.equal(new Set(wide).size, 3);
  });

  test("an error names the page's piece and the line in that piece's own file", async () => {
    // [piece, call that throws inside it, text of the line that throws]
    const cases = [
      ['frame/helpers.js', 'Helpers.fmtDate(null)', 'return d.getFullYear()'],
      ['agenda/appointments.js', 'Appointments._patientEntries(null)', 'return names.map('],
    ];
    for (const [piece, call, text] of cases) {
      const lines = readFileSync(new URL('../../pages/halvexis-app/' + piece, import.meta.url), 'utf8').split('\n');
      const line = lines.findIndex((l) => l.includes(text)) + 1;
      assert.ok(line > 0, piece);
      const stack = await page.evaluate((call) => {
        try {
          (0, eval)(call);
        } catch (e) {
          return e.stack;
        }
        return null;
      }, call);
      assert.match(stack.split('\n')[1], new RegExp(`[(/ ]${piece.replace('.', '\\.')}:${line}:\\d+\\)?$`), piece);
    }
  });
});

// The largest step in grey level (0-255) between two neighbouring pixels of a row of a PNG.
function steepestStep(browser, png) {
  return measurePng(browser, png, (d, width, height) => {
    const grey = (i) => 0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2];
    let most = 0;
    for (let y = 0; y < height; y++) {
      for (let x = 1; x < width; x++) {
        const i = (y * width + x) * 4;
        most = Math.max(most, Math.abs(grey(i) - grey(i - 4)));
      }
    }
    return most;
  });
}
