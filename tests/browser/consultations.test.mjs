// The consultation list in the real application page against the real native side: its modes,
// search, date filter and operations switch, the side panel, the read-only history view, the
// printed summary and deleting.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PIN } from './app-support.mjs';
import { clearToasts, closeShared, fmtDZ, goScreen, openScreen, toastTexts, waitToast } from './records-screen.mjs';

after(closeShared);

const NOW = new Date('2024-03-14T10:00:00+01:00');

function consult(id, fields) {
  return { id, patient: '', date: '2024-03-14', time: '09:00', motif: '—', obs: '', diag: '—', presc: '—', inst: '', montant: 0,
    doctor: 'Dr. Benali', ...fields };
}

const CONSULTS = [
  consult('c-amina', {
    patient: 'Amina Kaci', motif: 'Toux', diag: 'Bronchite', time: '09:30', duration: '12:05', antecedents: 'Asthme',
    obs: 'Râles <b>fins</b>\nà droite & sibilants', presc: 'Amoxicilline 1 g (7 jours)\n  \nParacétamol', montant: 2000,
    examens: [{ type: 'Radio', label: 'Thorax face', date: '2024-03-10', path: '/home/doc/examens/radio.png' }],
    modifiedAt: '14/03/2024 09:50',
  }),
  consult('c-yacine', { patient: 'Yacine Brahimi', motif: 'Contrôle tension', date: '2024-03-13', time: '11:00' }),
  // An operation deleted long ago left its consultation with a stale "today" flag.
  consult('op:gone', { patient: 'Karim Ziani', motif: 'Hernie', date: '2024-03-01', today: true, entryType: 'operation', opId: 'gone' }),
  consult('op:op1', { patient: 'Lina Haddad', motif: 'Lina Haddad', date: '2024-03-14', time: '14:00', today: true, entryType: 'operation', opId: 'op1' }),
  consult('c-held', { patient: 'Sofiane Mebarki', motif: 'Douleur', time: '—', duration: '0:00', hold: true, doctor: undefined }),
  consult('c-bad', { patient: '<img src=x onerror="window.__pwned=1">', motif: '<b>gras</b>', date: 'pas une date' }),
];
const OP = { id: 'op1', patient: 'Lina Haddad', titre: 'Cataracte', type: 'operation', start: 840, dur: 60, date: '2024-03-14',
  note: '', status: 'pending', montant: 0 };

const rows = (page) => page.$$eval('#conToday .con-row .con-patient', (els) => els.map((e) => e.textContent));
const sortedRows = async (page) => (await rows(page)).sort();
const heads = (page) => page.$$eval('#conToday .con-group-head', (els) => els.map((e) => e.textContent));
const emptyText = (page) => page.$eval('#conToday .empty-state', (e) => e.innerText.replace(/\s*\n\s*/g, ' | '));

async function setOps(page, on) {
  if ((await page.isChecked('#con-show-ops')) !== on) await page.click('.con-switch');
}

let env;
before(async () => {
  env = await openScreen({ now: NOW, consults: CONSULTS, appts: [OP], screen: 'consultations' });
});
after(async () => env?.close());

describe('the list', () => {
  test("today's consultations by their date, all by day, one date, and the operations switch", async () => {
    const { page } = env;
    assert.equal(await page.textContent('#conSectionLabel'), "Aujourd'hui");
    assert.deepEqual(await sortedRows(page), ['Amina Kaci', 'Sofiane Mebarki']);
    const badges = await page.$$eval('#conToday .con-row', (els) =>
      Object.fromEntries(els.map((e) => [e.querySelector('.con-patient').textContent, [...e.querySelectorAll('.badge')].map((b) => b.textContent)])));
    assert.deepEqual(badges, { 'Amina Kaci': ['Consultation', "Aujourd'hui"], 'Sofiane Mebarki': ['En attente', "Aujourd'hui"] });

    // The operation of today shows with the switch; the stale flag of an old one does not count.
    await setOps(page, true);
    assert.deepEqual(await sortedRows(page), ['Amina Kaci', 'Lina Haddad', 'Sofiane Mebarki']);

    await page.click('#conViewAllBtn');
    assert.equal(await page.textContent('#conViewAllBtn'), "Aujourd'hui");
    assert.equal(await page.textContent('#conSectionLabel'), 'Toutes les consultations');
    assert.deepEqual(await heads(page), ["Aujourd'hui — 14/03/2024", '13/03/2024', '01/03/2024', 'pas une date']);
    assert.equal((await rows(page)).length, 6);

    const searches = [
      ['opération', ['Karim Ziani', 'Lina Haddad']],
      ['CONSULTATION', ['<img src=x onerror="window.__pwned=1">', 'Amina Kaci', 'Sofiane Mebarki', 'Yacine Brahimi']],
      [' bronch ', ['Amina Kaci']],
      ['tension', ['Yacine Brahimi']],
    ];
    for (const [text, expected] of searches) {
      await page.fill('#conSearch', text);
      assert.deepEqual(await sortedRows(page), expected, text);
    }
    await page.fill('#conSearch', '');

    await page.fill('#conDateFilter', '2024-03-13');
    assert.equal(await page.textContent('#conSectionLabel'), '13/03/2024');
    assert.equal(await page.isVisible('#conDateClear'), true);
    assert.deepEqual(await heads(page), ['13/03/2024']);
    assert.deepEqual(await rows(page), ['Yacine Brahimi']);
    await page.click('#conDateClear');
    assert.equal(await page.inputValue('#conDateFilter'), '');
    assert.equal(await page.isVisible('#conDateClear'), false);
    assert.equal(await page.textContent('#conSectionLabel'), 'Toutes les consultations');

    // The hostile row is text.
    assert.equal(await page.locator('#conToday img, #conToday b').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    await page.click('#conViewAllBtn');
    await setOps(page, false);
    assert.deepEqual(page.errors, []);
  });

  test('the empty texts follow the mode, the switch and whether anything exists at all', async () => {
    const { page } = env;
    const cases = [
      [false, false, "Aucune consultation aujourd'hui"],
      [false, true, "Aucune consultation ou opération aujourd'hui"],
      [true, false, 'Aucune consultation trouvée'],
      [true, true, 'Aucune consultation ou opération trouvée'],
    ];
    await page.fill('#conSearch', 'personne de ce nom');
    for (const [all, ops, text] of cases) {
      if ((await page.textContent('#conViewAllBtn') === 'Toutes') === all) await page.click('#conViewAllBtn');
      await setOps(page, ops);
      assert.equal(await emptyText(page), text + ' | + Nouvelle consultation', `${all} ${ops}`);
    }
    await page.fill('#conSearch', '');
    const kept = await page.evaluate(() => Frame.CONSULTS.splice(0, Frame.CONSULTS.length));
    await page.evaluate(() => Consultations.renderConsults());
    assert.equal(await emptyText(page), 'Aucune consultation | Enregistrez votre première consultation | + Nouvelle consultation');
    await page.evaluate((list) => Frame.CONSULTS.push(...list), kept);
    await page.click('#conViewAllBtn');
    await setOps(page, false);
  });

  test('a long list arrives whole, and a newer redraw stops the older one', async () => {
    const { page } = env;
    const counts = await page.evaluate(async () => {
      const ticks = async () => {
        for (let k = 0; k < 10; k++) await new Promise((r) => setTimeout(r, 0));
      };
      const rowCount = () => document.querySelectorAll('#conToday .con-row').length;
      for (let i = 0; i < 2500; i++) Frame.CONSULTS.push({ id: 'many' + i, patient: 'Foule ' + i, date: '2024-03-14', time: '08:00', motif: 'Grippe' });
      Consultations.renderConsults();
      await ticks();
      const whole = rowCount();
      Consultations.renderConsults();
      document.getElementById('conSearch').value = 'foule 2499';
      Consultations.filterConsults();
      await ticks();
      const narrowed = rowCount();
      Frame.CONSULTS.splice(0, Frame.CONSULTS.length, ...Frame.CONSULTS.filter((c) => !String(c.id).startsWith('many')));
      document.getElementById('conSearch').value = '';
      Consultations.renderConsults();
      return [whole, narrowed];
    });
    assert.deepEqual(counts, [2502, 1]);
  });

  test('the search shown in the field still applies when the page is shown again', async () => {
    const { page } = env;
    await page.fill('#conSearch', 'amina');
    await goScreen(page, 'agenda');
    await goScreen(page, 'consultations');
    assert.equal(await page.inputValue('#conSearch'), 'amina');
    assert.deepEqual(await rows(page), ['Amina Kaci']);
    await page.fill('#conSearch', '');
  });
});

describe('the side panel', () => {
  test("shows one consultation read-only, an operation's with its marker, a held one as held", async () => {
    const { page } = env;
    await page.locator('.con-row', { hasText: 'Amina Kaci' }).locator('.con-open').click();
    assert.equal(await page.isVisible('#conPanel'), true);
    const shown = await page.evaluate(() => {
      const t = (id) => document.getElementById(id).textContent;
      const visible = (id) => document.getElementById(id).style.display !== 'none';
      return {
        name: t('sp-name'), meta: t('sp-meta'), duration: visible('sp-duration') && t('sp-duration'), badge: t('sp-status-badge'),
        modified: visible('sp-modified') && t('sp-modified'), motif: t('sp-motif'), antecedents: t('sp-antecedents'), obs: t('sp-obs'),
        diag: t('sp-diag'), inst: visible('sp-section-inst'),
        presc: [...document.querySelectorAll('#sp-presc .sp-presc-line')].map((l) => l.textContent),
        exams: [...document.querySelectorAll('#sp-examens button')].map((b) => [b.textContent, b.title]),
        montant: t('sp-montant'), selected: [...document.querySelectorAll('.con-row.selected .con-patient')].map((e) => e.textContent),
        obsMarkup: document.querySelectorAll('#sp-obs b').length,
      };
    });
    assert.deepEqual(shown, {
      name: 'Amina Kaci', meta: '14/03/2024 · 09:30 · Dr. Benali', duration: 'Durée consultation : 12:05', badge: '✓ Consultation finalisée',
      modified: 'Modifié le 14/03/2024 09:50', motif: 'Toux', antecedents: 'Asthme', obs: 'Râles <b>fins</b>\nà droite & sibilants',
      diag: 'Bronchite', inst: false, presc: ['+Amoxicilline 1 g (7 jours)', '+Paracétamol'],
      exams: [['Radio · Thorax face · 10/03/2024', '/home/doc/examens/radio.png']],
      montant: fmtDZ(2000) + ' DA', selected: ['Amina Kaci'], obsMarkup: 0,
    });

    await page.click('#spOverlay', { position: { x: 10, y: 10 } });
    assert.equal(await page.isVisible('#conPanel'), false);
    assert.equal(await page.locator('.con-row.selected').count(), 0);

    await page.locator('.con-row', { hasText: 'Sofiane' }).click();
    assert.deepEqual(
      [await page.textContent('#sp-status-badge'), await page.isVisible('#sp-duration'), await page.textContent('#sp-meta')],
      ['⏸ En attente', false, '14/03/2024 · '],
    );
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#conPanel'), false);

    await setOps(page, true);
    await page.locator('.con-row', { hasText: 'Lina Haddad' }).click();
    assert.equal(await page.textContent('#sp-meta'), 'Opération · 14/03/2024 · 14:00 · Dr. Benali');
    assert.equal(await page.isVisible('#sp-section-presc'), false);
    await page.click('#sp-close');
    await setOps(page, false);
  });

  test("the form's history chips: five newest earlier ones, the rest on demand, each opening a view above the form", async () => {
    const { page } = env;
    // Seven earlier consultations of the same patient in the working copy.
    await page.evaluate(() => {
      for (let d = 1; d <= 7; d++) {
        Frame.CONSULTS.push({ id: 'old' + d, patient: 'Amina Kaci', date: '2024-02-0' + d, time: '10:00',
          motif: d === 7 ? 'Suivi tension artérielle 😀 et vertiges' : d === 6 ? '—' : 'Visite ' + d, diag: '—', presc: '—', montant: 0 });
      }
    });
    try {
      await page.locator('.con-row', { hasText: 'Amina Kaci' }).click();
      await page.click('#sp-edit-btn');
      assert.equal(await page.isVisible('#newConsultModal'), true);
      const chips = () => page.$$eval('#con-history-chips button', (els) => els.map((e) => e.textContent));
      assert.deepEqual(await chips(), [
        '07/02/2024 · ' + Array.from('Suivi tension artérielle 😀 et vertiges').slice(0, 22).join(''),
        '06/02/2024 · Consultation', '05/02/2024 · Visite 5', '04/02/2024 · Visite 4', '03/02/2024 · Visite 3', '+2 autres',
      ]);
      await page.click('#con-history-chips .con-hist-more');
      assert.equal((await chips()).length, 7);
      assert.ok(!(await chips()).some((t) => t.startsWith('14/03/2024')));

      await page.click('#con-history-chips button >> text=05/02/2024 · Visite 5');
      assert.equal(await page.textContent('#historyModal-title'), 'Amina Kaci — 05/02/2024 · Visite 5');
      const onTop = await page.evaluate(() => {
        const r = document.getElementById('historyModal').getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + 10);
        return !!hit && !!hit.closest('#historyModal');
      });
      assert.equal(onTop, true);
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#historyOverlay'), false);
      assert.equal(await page.isVisible('#newConsultModal'), true);
      await page.keyboard.press('Escape');
    } finally {
      await page.evaluate(() => Frame.CONSULTS.splice(0, Frame.CONSULTS.length, ...Frame.CONSULTS.filter((c) => !String(c.id).startsWith('old'))));
    }
  });

  test('the history view shows an earlier consultation above everything and closes alone', async () => {
    const { page } = env;
    await page.evaluate(() => ConsultPanel.openConsultHistoryView('c-amina'));
    assert.equal(await page.isVisible('#historyOverlay'), true);
    assert.equal(await page.textContent('#historyModal-title'), 'Amina Kaci — 14/03/2024 · Toux');
    const body = await page.$$eval('#historyModal-body > div', (els) => els.map((e) => e.innerText.replace(/\s*\n\s*/g, ' | ')));
    assert.deepEqual(body.map((l) => l.split(' | ')[0].toLowerCase()),
      ['motif', 'antécédents', 'observation', 'diagnostic', 'prescription', 'encaissement : ' + fmtDZ(2000).toLowerCase() + ' da']);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#historyOverlay'), false);
  });
});

describe('printing the summary', () => {
  test('fills only the frame with escaped text, prints once and puts the page back', async () => {
    const { page } = env;
    // The web view's print dialog, as seen from the page: some send "afterprint", some only return.
    await page.evaluate(() => {
      window.__prints = [];
      window.__sendAfterprint = false;
      window.print = () => {
        window.__prints.push({ printing: document.body.classList.contains('printing-frame'), html: document.getElementById('print-frame').innerHTML });
        if (window.__sendAfterprint) window.dispatchEvent(new Event('afterprint'));
      };
    });
    await page.locator('.con-row', { hasText: 'Amina Kaci' }).click();
    for (const afterprint of [false, true]) {
      await page.evaluate((v) => (window.__sendAfterprint = v), afterprint);
      await page.click('#sp-print-btn');
      const prints = await page.evaluate(() => window.__prints.splice(0));
      assert.equal(prints.length, 1);
      assert.equal(prints[0].printing, true);
      assert.ok(prints[0].html.includes('Râles &lt;b&gt;fins&lt;/b&gt;<br>à droite &amp; sibilants'), prints[0].html);
      assert.ok(prints[0].html.includes('Amoxicilline 1 g (7 jours)<br>  <br>Paracétamol'));
      assert.ok(!prints[0].html.includes('Thorax') && !prints[0].html.includes('Asthme'));
      assert.deepEqual(
        await page.evaluate(() => [document.body.classList.contains('printing-frame'), document.getElementById('print-frame').innerHTML]),
        [false, ''],
      );
    }
    await page.click('#sp-close');
    await page.evaluate(() => ConsultPanel.printConsult());
    await waitToast(page, 'error', 'Aucune consultation sélectionnée');
  });

  test("the print style sheet shows the frame alone", async () => {
    const { page } = env;
    await page.emulateMedia({ media: 'print' });
    try {
      const shown = await page.evaluate(() => {
        document.getElementById('print-frame').innerHTML = '<div class="pf-sheet">x</div>';
        document.body.classList.add('printing-frame');
        const out = [...document.body.children]
          .filter((e) => getComputedStyle(e).display !== 'none')
          .map((e) => e.id || e.tagName);
        document.body.classList.remove('printing-frame');
        document.getElementById('print-frame').innerHTML = '';
        return out;
      });
      assert.deepEqual(shown, ['print-frame']);
    } finally {
      await page.emulateMedia({ media: 'screen' });
    }
  });
});

describe('deleting', () => {
  test('asks first, removes the record, and puts it back when the native side refuses', async () => {
    const { page, host } = env;
    await page.click('#conViewAllBtn');
    await page.locator('.con-row', { hasText: 'Yacine' }).click();
    await page.click('#sp-delete-btn');
    assert.equal(page.dialogs.at(-1).message, 'Supprimer définitivement cette consultation ? Cette action est irréversible.');
    assert.equal(await page.isVisible('#conPanel'), true);

    await host.invoke('lock_session');
    await clearToasts(page);
    page.confirmAnswers.push(true);
    await page.click('#sp-delete-btn');
    await page.waitForFunction(() => document.querySelector('#toast-container .toast.error'));
    assert.match((await toastTexts(page))[0], /^Erreur de sauvegarde : /);
    await page.waitForFunction(() => [...document.querySelectorAll('.con-patient')].some((e) => e.textContent === 'Yacine Brahimi'));
    await host.invoke('verify_password', { password: PIN });

    page.confirmAnswers.push(true);
    await page.locator('.con-row', { hasText: 'Yacine' }).click();
    await page.click('#sp-delete-btn');
    await waitToast(page, 'success', 'Consultation supprimée');
    assert.equal(await page.isVisible('#conPanel'), false);
    assert.ok(!(await rows(page)).includes('Yacine Brahimi'));
    assert.ok(!(await host.invoke('get_all_consultations')).some((c) => c.id === 'c-yacine'));

    // An operation's consultation deleted is made again from its appointment at the next load.
    await setOps(page, true);
    // The toast of the deletion above may still be shown: only a new one tells this one is stored.
    await clearToasts(page);
    page.confirmAnswers.push(true);
    await page.locator('.con-row', { hasText: 'Lina Haddad' }).click();
    await page.click('#sp-delete-btn');
    await waitToast(page, 'success', 'Consultation supprimée');
    assert.ok(!(await host.invoke('get_all_consultations')).some((c) => c.id === 'op:op1'));
    await page.reload();
    await page.waitForFunction(() => Frame.CONSULTS.some((c) => c.id === 'op:op1'));
    assert.deepEqual(await page.evaluate(() => {
      const c = Frame.CONSULTS.find((x) => x.id === 'op:op1');
      return [c.patient, c.motif, c.time, c.diag];
    }), ['Lina Haddad', 'Lina Haddad', '14:00', '—']);
    assert.deepEqual(page.errors, []);
  });
});
