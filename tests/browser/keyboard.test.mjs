// The application page with the keyboard alone: every control a click offers is reached with
// Tab and started with Enter or Space, and the dialogs of the overlay take the focus, keep Tab
// inside and give it back.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { appEnv, openApp } from './app-support.mjs';

const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el ? el.id || el.dataset.go || el.dataset.pid || el.dataset.toggle || el.textContent.trim().slice(0, 20) : null;
  });

describe('keyboard', () => {
  let env, page;
  before(async () => {
    env = await appEnv();
    for (const [id, name, alerts] of [['k1', 'Amel Kaci', ['Latex']], ['k2', 'Bilal Said', []]]) {
      await env.host.invoke('save_patient_data', { patient: { id, name, alerts, age: 40, initials: 'XX' } });
    }
    page = await openApp(env);
  });
  after(async () => env?.close());

  // Presses Tab until the focus is on an element that answers `is`, at most `limit` times.
  async function tabTo(is, limit = 40) {
    for (let i = 0; i < limit; i++) {
      await page.keyboard.press('Tab');
      if (await page.evaluate(is)) return;
    }
    assert.fail(`not reached with Tab; focus ended on ${await focused(page)}`);
  }
  const activePage = () => page.evaluate(() => document.querySelector('.page.active').id);

  test('hub cards, the breadcrumb link, patient rows and the switches are reached and started', async () => {
    await page.click('#mainNav [data-page="cabinet"]');
    // Every card in its turn, in the order they are shown.
    const cards = [];
    await tabTo(() => document.activeElement.classList.contains('cab-card'));
    for (;;) {
      cards.push(await focused(page));
      await page.keyboard.press('Tab');
      if (!(await page.evaluate(() => document.activeElement.classList.contains('cab-card')))) break;
    }
    assert.deepEqual(cards, ['patients', 'agenda', 'consultations', 'ordonnances', 'medicaments', 'statistiques']);

    const cases = [
      // [how the focus gets there, key, what must follow]
      [() => page.focus('.cab-card[data-go="patients"]'), 'Enter', async () => assert.equal(await activePage(), 'page-patients')],
      [() => tabTo(() => document.activeElement.matches('.breadcrumb [data-go="cabinet"]')), 'Enter',
        async () => assert.equal(await activePage(), 'page-cabinet')],
      [() => page.focus('.cab-card[data-go="patients"]'), ' ', async () => assert.equal(await activePage(), 'page-patients')],
      [() => tabTo(() => document.activeElement.dataset.toggle === 'pat-f-alerts'), ' ', async () => {
        assert.equal(await page.getAttribute('[data-toggle="pat-f-alerts"]', 'aria-checked'), 'true');
        assert.deepEqual(await page.$$eval('#patientsList .pat-row', (rs) => rs.map((r) => r.dataset.pid)), ['k1']);
      }],
      [() => page.focus('[data-toggle="pat-f-alerts"]'), 'Enter', async () => {
        assert.equal(await page.getAttribute('[data-toggle="pat-f-alerts"]', 'aria-checked'), 'false');
        assert.equal(await page.locator('#patientsList .pat-row').count(), 2);
      }],
      [() => tabTo(() => document.activeElement.dataset.pid === 'k2'), 'Enter', async () => {
        assert.equal(await page.evaluate(() => Dialogs.activeModal), 'patientModal');
        assert.equal(await page.textContent('#pm-name'), 'Bilal Said');
      }],
    ];
    for (const [reach, key, check] of cases) {
      await reach();
      await page.keyboard.press(key);
      await check();
    }
    await page.keyboard.press('Escape');
  });

  test('a dialog takes the focus, keeps Tab inside and gives the focus back when it closes', async () => {
    await page.evaluate(() => Frame.goPage('patients'));
    const inDialog = (id) => page.evaluate((id) => document.getElementById(id).contains(document.activeElement), id);
    const cases = [
      // [dialog, how it is opened from the focused element, where the focus starts in it]
      ['patientModal', async () => { await page.focus('.pat-row[data-pid="k1"]'); await page.keyboard.press('Enter'); },
        'patientModal', 'k1'],
      ['addPatientModal', async () => { await page.focus('#patSearch'); await page.keyboard.press('Control+m'); },
        'np-first', 'patSearch'],
      ['shortcutsModal', async () => { await page.focus('#btn-new-patient'); await page.keyboard.press('Control+/'); },
        'shortcutsModal', 'btn-new-patient'],
    ];
    for (const [id, open, start, opener] of cases) {
      await open();
      const dialog = await page.evaluate((id) => {
        const m = document.getElementById(id);
        return [m.getAttribute('role'), m.getAttribute('aria-modal'), document.getElementById(m.getAttribute('aria-labelledby'))?.textContent];
      }, id);
      assert.equal(dialog[0], 'dialog', id);
      assert.equal(dialog[1], 'true', id);
      assert.ok(dialog[2], `${id} has no title`);
      assert.equal(await focused(page), start, id);
      // Round the whole dialog both ways: the focus never leaves it.
      const count = await page.evaluate((id) => document.getElementById(id).querySelectorAll('button, input, select, textarea').length, id);
      for (const key of ['Tab', 'Shift+Tab']) {
        for (let i = 0; i < count + 2; i++) {
          await page.keyboard.press(key);
          assert.equal(await inDialog(id), true, `${id}: ${key} ${i + 1} left the dialog`);
        }
      }
      await page.keyboard.press('Escape');
      assert.equal(await focused(page), opener, id);
    }

    // From the record to its edit and back: the focus returns to the row it started on.
    await page.focus('.pat-row[data-pid="k2"]');
    await page.keyboard.press('Enter');
    await page.click('#btn-pm-edit');
    assert.equal(await focused(page), 'np-first');
    await page.keyboard.press('Escape');
    assert.equal(await focused(page), 'k2');
  });

  test('a dialog that a later screen adds gets the same handling without markup of its own', async () => {
    await page.focus('#btn-new-patient');
    const seen = await page.evaluate(() => {
      const m = document.createElement('div');
      m.className = 'modal';
      m.id = 'laterModal';
      m.innerHTML = '<div class="modal-header"><div class="modal-title">Plus tard</div></div><input id="later-field">';
      document.getElementById('overlay').appendChild(m);
      Dialogs.openModal('laterModal');
      return [m.getAttribute('role'), m.getAttribute('aria-modal'), document.activeElement.id];
    });
    assert.deepEqual(seen, ['dialog', 'true', 'later-field']);
    await page.keyboard.press('Escape');
    assert.equal(await focused(page), 'btn-new-patient');
  });
});
