// The translation's sheets and its dialog: what each sheet shows and lets print, the dialog's
// session, its drawing and its controls.
(() => {
  const shared = globalThis[Symbol.for('tarnovelle.ordonnance-translation')];
  const {
    HEADER_NAMES, HEADER_SPECIALTIES, HINT_APPROXIMATE, HINT_NAME, MODES, sheets, $, isObject, copy,
    errText, prefs, toast, sameJson, medItem, sheetDocument, writeDocument, entries, setEntry,
    sheetText, issues,
  } = shared;
  // The open dialog's session, or null.
  let current = null;
  // Raised whenever the dialog opens, closes or is cleared: a late answer sees it changed.
  let generation = 0;
  let dialog = null;
  let returnFocus = null;

  // ── The sheets ──

  function field(prefix, name) {
    return $(prefix + '-' + name);
  }

  function sheetNames(prefix) {
    const read = (name) => {
      const el = field(prefix, name);
      return el ? el.textContent.trim() : '';
    };
    return { nom: read('nom'), prenom: read('prenom') };
  }

  function sheetIsArabic(prefix) {
    const sheet = field(prefix, 'sheet');
    return !!sheet && sheet.lang === 'ar';
  }

  function arabicWanted(prefix) {
    return prefs().language === 'ar' || sheetIsArabic(prefix);
  }

  function invalidate(prefix, doc) {
    const st = sheets[prefix];
    if (!st.review) return;
    st.review.status = 'review';
    st.review.validatedAt = null;
    st.review.target = doc || sheetDocument(prefix);
    refresh();
  }

  function load(prefix, record) {
    if (!sheets[prefix]) return;
    const r = isObject(record) ? record : null;
    if (r && Array.isArray(r.bodyMeds) && r.bodyMeds.length > 0) {
      writeDocument(prefix, { kind: 'meds', items: r.bodyMeds.filter(isObject).map(medItem) });
    }
    sheets[prefix] = {
      review: r && isObject(r.translation) ? copy(r.translation) : null,
      patientNameArabic: r && isObject(r.patientNameArabic) ? copy(r.patientNameArabic) : null,
      savedId: prefix === 'ord' && r && r.id !== undefined && r.id !== null ? String(r.id) : null,
    };
    const body = field(prefix, 'body');
    if (body && body.dataset.translationListening !== 'true') {
      body.dataset.translationListening = 'true';
      body.addEventListener('input', () => invalidate(prefix));
    }
    const review = sheets[prefix].review;
    const doc = sheetDocument(prefix);
    if (review && !sameJson(review.target, doc)) invalidate(prefix, doc);
    refresh();
  }

  function metadata(prefix) {
    const st = sheets[prefix];
    if (!st) return { bodyMeds: null, translation: null, patientNameArabic: null };
    const doc = sheetDocument(prefix);
    if (st.review && !sameJson(st.review.target, doc)) invalidate(prefix, doc);
    const name = st.patientNameArabic;
    if (name) {
      const names = sheetNames(prefix);
      const t = isObject(name.target) ? name.target : {};
      if (!sameJson({ nom: t.nom, prenom: t.prenom }, names)) {
        name.status = 'review';
        name.confirmedAt = null;
        name.target = names;
      }
    }
    return {
      bodyMeds: doc.kind === 'meds' ? copy(doc.items) : null,
      translation: st.review ? copy(st.review) : null,
      patientNameArabic: name ? copy(name) : null,
    };
  }

  function drawStatus(prefix) {
    const el = $(prefix + '-translation-status');
    if (!el) return;
    const review = sheets[prefix].review;
    const validated = !!review && review.status === 'validated';
    el.textContent = !review ? '' : validated ? 'Relue et validée par le médecin' : 'Traduction à vérifier avant impression';
    el.classList.toggle('ord-review-needed', !!review && !validated);
  }

  function refresh() {
    for (const prefix of Object.keys(sheets)) drawStatus(prefix);
    for (const el of document.querySelectorAll('[data-ord-translation]')) {
      el.hidden = !arabicWanted(el.dataset.ordTranslation);
    }
  }

  async function canPrint(prefix) {
    const before = metadata(prefix);
    const gen = generation;
    if (!before.translation && !before.patientNameArabic) return true;
    if (before.patientNameArabic && before.patientNameArabic.status !== 'validated') {
      toast('Vérifiez puis appliquez le nom du patient avant d’imprimer.', 'error');
      shared.openPatient(prefix);
      return false;
    }
    if (before.translation && before.translation.status !== 'validated') {
      toast('Relisez et validez la traduction avant d’imprimer.', 'error');
      shared.open(prefix);
      return false;
    }
    const doc = sheetDocument(prefix);
    const record = Object.assign({}, before, sheetNames(prefix), { body: sheetText(doc) });
    try {
      await Native.invoke('validate_ordonnance_translation', { record, forPrint: true });
    } catch (err) {
      toast(errText(err), 'error');
      return false;
    }
    if (gen !== generation) return false;
    if (!sameJson(metadata(prefix), before)) {
      toast('L’ordonnance a changé. Relisez la traduction avant d’imprimer.', 'error');
      return false;
    }
    return true;
  }

  // ── The dialog ──

  function part(sel) {
    return dialog.querySelector(sel);
  }

  function button(cls, action, label) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.dataset.action = action;
    b.textContent = label;
    return b;
  }

  function ensureDialog() {
    if (dialog) return;
    dialog = document.createElement('div');
    dialog.id = 'ord-translation-dialog';
    dialog.hidden = true;
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    dialog.setAttribute('aria-labelledby', 'ord-translation-title');
    const card = document.createElement('div');
    card.className = 'ord-translation-card';
    const head = document.createElement('div');
    head.className = 'ord-translation-head';
    const title = document.createElement('h2');
    title.id = 'ord-translation-title';
    head.append(title, button('btn btn-ghost btn-sm', 'close', 'Fermer'));
    const explanation = document.createElement('p');
    explanation.className = 'ord-translation-explanation';
    const fields = document.createElement('div');
    fields.className = 'ord-translation-fields';
    const message = document.createElement('p');
    message.className = 'ord-translation-message';
    message.setAttribute('aria-live', 'polite');
    const actions = document.createElement('div');
    actions.className = 'ord-translation-actions';
    actions.append(
      button('btn btn-secondary', 'keyboard', 'Clavier arabe'),
      button('btn btn-secondary', 'translate', 'Traduire en arabe'),
      button('btn btn-primary', 'validate', 'Valider la traduction')
    );
    card.append(head, explanation, fields, message, actions);
    dialog.appendChild(card);
    document.body.appendChild(dialog);

    dialog.addEventListener('click', onClick);
    dialog.addEventListener('input', onInput);
    dialog.addEventListener('change', onChange);
    // Before every other handler of the page: the frame's Escape would close what lies beneath.
    document.addEventListener('keydown', onKey, true);
  }

  function shown() {
    return !!dialog && !dialog.hidden;
  }

  function keyboardShown() {
    const k = $('arabic-keyboard');
    return !!k && !k.hidden && k.getClientRects().length > 0;
  }

  function clearKeyboard() {
    if (typeof ArabicKeyboard !== 'undefined' && ArabicKeyboard && typeof ArabicKeyboard.clear === 'function') ArabicKeyboard.clear();
  }

  function focusables() {
    return [...dialog.querySelectorAll('button, textarea, input')].filter((el) => !el.disabled && el.getClientRects().length > 0);
  }

  function onKey(e) {
    if (!shown()) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (keyboardShown() && typeof ArabicKeyboard.close === 'function') ArabicKeyboard.close();
      else close();
      return;
    }
    if (e.key !== 'Tab') return;
    e.preventDefault();
    e.stopImmediatePropagation();
    const items = focusables();
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement);
    const next = at < 0 ? (e.shiftKey ? items.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + items.length) % items.length;
    items[next].focus();
  }

  function show() {
    const active = document.activeElement;
    returnFocus = active && active !== document.body && !dialog.contains(active) ? active : null;
    dialog.hidden = false;
  }

  function close(force) {
    if (!dialog) return;
    if (current && current.saving && force !== true) return;
    generation++;
    current = null;
    clearKeyboard();
    dialog.hidden = true;
    part('.ord-translation-fields').replaceChildren();
    const back = returnFocus;
    returnFocus = null;
    if (back && back.isConnected && back.getClientRects().length > 0) back.focus();
  }

  function startSession(fields) {
    current = Object.assign(
      { preserve: [], engine: 'manual', ready: false, busy: false, saving: false, translating: false, error: '', names: {} },
      fields
    );
    fillDialog();
    show();
  }

  function focusTarget(index) {
    const el = $('ord-tr-target-' + index);
    if (el) el.focus();
  }

  function textArea(id, value, options) {
    const area = document.createElement('textarea');
    area.id = id;
    area.className = 'input';
    area.lang = options.lang;
    area.dir = options.dir;
    area.rows = options.rows;
    area.maxLength = options.maxLength;
    area.readOnly = !!options.readOnly;
    area.value = value;
    area.dataset.side = options.side;
    area.dataset.key = options.key;
    return area;
  }

  function column(labelText, area) {
    const box = document.createElement('div');
    const label = document.createElement('label');
    label.htmlFor = area.id;
    label.textContent = labelText;
    box.append(label, area);
    return box;
  }

  function hint(entry) {
    const c = current;
    const box = document.createElement('div');
    box.className = 'ord-translation-hint';
    const say = (t) => {
      const span = document.createElement('span');
      span.textContent = t;
      box.appendChild(span);
    };
    const names = c.names[entry.key];
    const isName = c.mode === 'patient' || HEADER_NAMES.includes(entry.key);
    if (isName) {
      say(names && names.approximate ? HINT_APPROXIMATE : HINT_NAME);
      if (names) {
        if (c.mode === 'header') {
          const label = document.createElement('label');
          label.className = 'ord-name-confirm';
          const box2 = document.createElement('input');
          box2.type = 'checkbox';
          box2.dataset.confirm = entry.key;
          box2.checked = !!names.confirmed;
          label.append(box2, document.createTextNode(' Oui, l’orthographe du nom est correcte'));
          box.appendChild(label);
        }
        const propose = button('btn btn-secondary btn-sm', 'propose', 'Proposer une transcription');
        propose.dataset.key = entry.key;
        box.appendChild(propose);
      }
    } else if (HEADER_SPECIALTIES.includes(entry.key)) {
      const label = shared.specialtyLabel(entry.text);
      if (label) {
        say('Libellé arabe proposé : ');
        const bdi = document.createElement('bdi');
        bdi.lang = 'ar';
        bdi.dir = 'rtl';
        bdi.textContent = label;
        box.lastChild.appendChild(bdi);
        const use = button('btn btn-secondary btn-sm', 'use-label', 'Utiliser ce libellé');
        use.dataset.key = entry.key;
        box.appendChild(use);
      } else {
        say('Spécialité sans correspondance : conservez le libellé original ou renseignez son équivalent arabe.');
      }
    } else {
      say('Texte conservé. Saisissez sa version arabe si vous le souhaitez.');
    }
    return box;
  }

  function fillDialog() {
    const c = current;
    const mode = MODES[c.mode];
    part('#ord-translation-title').textContent = mode.title;
    part('.ord-translation-explanation').textContent = mode.explanation;
    const fields = part('.ord-translation-fields');
    fields.replaceChildren();
    const prescription = c.mode === 'prescription';
    const rows = prescription && c.source.kind === 'text' ? 8 : 2;
    const targets = entries(c.target);
    entries(c.source).forEach((e, i) => {
      const row = document.createElement('div');
      row.className = 'ord-translation-row';
      const label = document.createElement('strong');
      label.textContent = e.label;
      const cols = document.createElement('div');
      cols.className = 'ord-translation-columns';
      const common = { rows, maxLength: mode.maxLength, key: e.key };
      const source = textArea('ord-tr-source-' + i, e.text, Object.assign({ lang: 'fr', dir: 'auto', side: 'source', readOnly: !prescription }, common));
      const target = textArea('ord-tr-target-' + i, targets[i] ? targets[i].text : '', Object.assign({ lang: 'ar', dir: 'rtl', side: 'target' }, common));
      cols.append(column(mode.source, source), column(mode.target, target));
      row.append(label, cols);
      if (!prescription) row.appendChild(hint(e));
      fields.appendChild(row);
    });
    if (prescription) {
      const label = document.createElement('label');
      label.className = 'ord-preserve-label';
      label.htmlFor = 'ord-tr-preserve';
      label.textContent = 'Mots à conserver tels quels (un par ligne)';
      const area = document.createElement('textarea');
      area.id = 'ord-tr-preserve';
      area.className = 'input';
      area.rows = 2;
      area.maxLength = 10000;
      area.value = c.preserve.join('\n');
      fields.append(label, area);
    }
    part('[data-action="translate"]').hidden = !prescription;
    update();
  }

  function currentIssues() {
    const c = current;
    const list = issues(c.source, c.target, c.mode === 'prescription' ? c.preserve : []);
    if (c.mode === 'header') {
      for (const e of entries(c.source)) {
        const names = c.names[e.key];
        if (names && !names.confirmed) list.push(e.label + ' : vérifiez puis confirmez l’orthographe.');
      }
    }
    return list;
  }

  function update() {
    const c = current;
    if (!c) return;
    const mode = MODES[c.mode];
    const found = c.ready ? currentIssues() : [];
    const message = part('.ord-translation-message');
    if (c.error) message.textContent = c.error;
    else if (found.length > 0) message.textContent = found.slice(0, 4).join('\n');
    else if (c.ready) message.textContent = mode.message || 'Relisez les noms, doses, durées et consignes avant de valider.';
    else message.textContent = 'Cliquez sur Traduire en arabe pour préparer la proposition.';
    message.classList.toggle('ord-review-needed', !!c.error || found.length > 0);
    const validate = part('[data-action="validate"]');
    validate.disabled = c.busy || !c.ready || found.length > 0;
    validate.textContent = c.saving ? 'Validation…' : mode.validate;
    part('[data-action="close"]').disabled = c.saving;
    const translate = part('[data-action="translate"]');
    translate.disabled = c.busy;
    translate.textContent = c.translating ? 'Traduction locale en cours…' : 'Traduire en arabe';
    for (const area of dialog.querySelectorAll('textarea')) area.disabled = c.busy;
    for (const box of dialog.querySelectorAll('[data-confirm]')) {
      const names = c.names[box.dataset.confirm];
      box.checked = !!(names && names.confirmed);
    }
  }

  function onInput(e) {
    const c = current;
    const el = e.target;
    if (!c || !(el instanceof HTMLTextAreaElement)) return;
    if (el.id === 'ord-tr-preserve') {
      c.preserve = el.value.split('\n').map((s) => s.trim()).filter((s) => s !== '');
      c.ready = false;
    } else if (el.dataset.side === 'source' || el.dataset.side === 'target') {
      const source = el.dataset.side === 'source';
      setEntry(source ? c.source : c.target, el.dataset.key, el.value);
      c.ready = !source;
      if (!source) {
        c.touched.add(el.dataset.key);
        const names = c.names[el.dataset.key];
        if (names && c.mode === 'header') names.confirmed = false;
      }
    } else {
      return;
    }
    c.error = '';
    update();
  }

  function onChange(e) {
    const c = current;
    const box = e.target;
    if (!c || !(box instanceof HTMLInputElement) || !box.dataset.confirm) return;
    const names = c.names[box.dataset.confirm];
    if (names && !c.busy) names.confirmed = box.checked;
    update();
  }

  function onClick(e) {
    const b = e.target.closest('button[data-action]');
    if (!b || b.disabled) return;
    const action = b.dataset.action;
    if (action === 'close') close();
    else if (action === 'keyboard') {
      if (typeof ArabicKeyboard !== 'undefined' && ArabicKeyboard && typeof ArabicKeyboard.toggle === 'function') ArabicKeyboard.toggle();
    } else if (action === 'translate') shared.translate();
    else if (action === 'validate') shared.validate();
    else if (action === 'propose') proposeAgain(b.dataset.key);
    else if (action === 'use-label') useLabel(b.dataset.key);
  }

  function indexOf(key) {
    return entries(current.source).findIndex((e) => e.key === key);
  }

  function sourceText(key) {
    const e = entries(current.source).find((x) => x.key === key);
    return e ? e.text : '';
  }

  function proposeAgain(key) {
    const c = current;
    if (!c || c.busy || !c.names[key]) return;
    const p = shared.propose(sourceText(key));
    setEntry(c.target, key, p.text);
    c.touched.add(key);
    c.names[key].approximate = p.approximate;
    if (c.mode === 'header') c.names[key].confirmed = false;
    c.error = '';
    fillDialog();
    focusTarget(indexOf(key));
  }

  function useLabel(key) {
    const c = current;
    if (!c || c.busy) return;
    const label = shared.specialtyLabel(sourceText(key));
    if (!label) return;
    setEntry(c.target, key, label);
    c.touched.add(key);
    c.ready = true;
    c.error = '';
    fillDialog();
    focusTarget(indexOf(key));
  }

  function sessionLocked() {
    return typeof Lock !== 'undefined' && Lock._lockStarted === true;
  }

  Object.assign(shared, {
    field, sheetNames, arabicWanted, load, metadata, refresh, canPrint, part, ensureDialog, close,
    startSession, focusTarget, fillDialog, currentIssues, update, sourceText, sessionLocked,
  });
  // The session and its generation change as the dialog opens and closes: read where they stand.
  Object.defineProperties(shared, {
    current: { get: () => current },
    generation: { get: () => generation },
  });
})();
