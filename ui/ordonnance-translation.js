// The Arabic review of a prescription sheet: the local engine proposes a translation, the doctor
// corrects it beside the French text and validates it, and only a validated translation that
// still matches the sheet lets an Arabic sheet be printed. The same dialog writes the patient's
// name and the practice header in Arabic letters. Loaded in the page head: nothing here touches
// an element until it is called; the frame's helpers and the working copy are read at call time.

const OrdonnanceTranslation = (() => {
  const FONT_AR = "'Noto Sans Arabic', sans-serif";
  const ARABIC = /\p{Script=Arabic}/u;
  const LATIN_LETTER = /[a-zA-ZÀ-ÿ]/;
  const UNITS = 'mg|mcg|µg|μg|kg|g|ml|cl|dl|l|UI|IU|mmol|mmHg|cm|mm|%';
  const QUANTITY = new RegExp('\\d+(?:\\.\\d+)*(?:\\s*(?:' + UNITS + ')(?!\\p{L}))?', 'giu');
  const WORD_CHAR = /[\p{L}\p{N}]/u;
  const MAX_TERMS = 100;
  const SHEET_FIELDS = {
    d1Name: 'd1-name', d1Titre: 'd1-titre', d1Noco: 'd1-noco', d2Name: 'd2-name', d2Titre: 'd2-titre',
    d2Noco: 'd2-noco', services: 'services', date: 'date', nom: 'nom', prenom: 'prenom', age: 'age',
    footAdresse: 'foot-adresse', footTel: 'foot-tel', footMobile: 'foot-mobile',
  };
  // The Arabic header: key, label, the settings field holding its Arabic text.
  const HEADER_ROWS = [
    ['name', 'Nom du médecin', 'ord-settings-ar-name'],
    ['specialty', 'Spécialité', 'ord-settings-ar-specialty'],
    ['name2', 'Deuxième médecin', 'ord-settings-ar-name2'],
    ['specialty2', 'Deuxième spécialité', 'ord-settings-ar-specialty2'],
    ['services', 'Services', 'ord-settings-ar-services'],
    ['address', 'Adresse', 'ord-settings-ar-address'],
    ['city', 'Ville', 'ord-settings-city-ar'],
  ];
  const HEADER_NAMES = ['name', 'name2'];
  const HEADER_SPECIALTIES = ['specialty', 'specialty2'];
  // Rows whose French text stays French unless the doctor writes or keeps an Arabic one.
  const HEADER_OPTIONAL = ['services', 'address', 'city'];
  const HINT_APPROXIMATE = 'Proposition phonétique approximative : vérifiez chaque partie du nom.';
  const HINT_NAME = 'Vérifiez l’orthographe arabe du nom ; plusieurs écritures peuvent être possibles.';
  const MODES = {
    prescription: {
      title: 'Traduction en arabe',
      explanation:
        'Traduction automatique à relire. Le texte français reste conservé. Les noms des médicaments des listes structurées ne sont pas traduits ; pour un texte libre, vérifiez les mots à conserver.',
      source: 'Original français',
      target: 'Arabe à relire et corriger',
      validate: 'Valider la traduction',
      maxLength: 4000,
    },
    patient: {
      title: 'Nom du patient en arabe',
      explanation:
        'Transcription automatique à vérifier : l’orthographe n’est pas garantie. Corrigez si nécessaire, puis cliquez sur « Appliquer à cette ordonnance ». La fiche patient et la consultation gardent le nom d’origine.',
      source: 'Nom d’origine',
      target: 'Proposition arabe (modifiable)',
      validate: 'Appliquer à cette ordonnance',
      message: 'Vérifiez l’orthographe, puis cliquez sur « Appliquer à cette ordonnance ».',
      maxLength: 500,
    },
    header: {
      title: 'En-tête en arabe',
      explanation:
        'Une écriture arabe du nom vous est proposée. Est-ce la bonne orthographe ? Corrigez-la si nécessaire, puis confirmez-la. Votre correction sera conservée. Les spécialités de la liste utilisent un libellé fixe.',
      source: 'Original français',
      target: 'Texte de l’en-tête (modifiable)',
      validate: 'Enregistrer l’en-tête',
      message: 'Vérifiez l’orthographe des noms avant de confirmer.',
      maxLength: 1000,
    },
  };

  // Per sheet, by prefix: its reviews and the stored prescription it belongs to. A sheet's
  // object is replaced (never changed in place) each time the sheet is filled.
  const sheets = { ord: emptyState(), oo: emptyState() };
  // The open dialog's session, or null.
  let current = null;
  // Raised whenever the dialog opens, closes or is cleared: a late answer sees it changed.
  let generation = 0;
  let dialog = null;
  let returnFocus = null;

  const $ = (id) => document.getElementById(id);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const text = (v) => (typeof v === 'string' ? v : '');
  const blank = (v) => text(v).trim() === '';
  const copy = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  const errText = (err) => (typeof err === 'string' ? err : (err && err.message) || JSON.stringify(err));
  const profile = () => (typeof __profilCache !== 'undefined' && isObject(__profilCache) ? __profilCache : {});
  const practice = () => (typeof __cabinetCache !== 'undefined' && isObject(__cabinetCache) ? __cabinetCache : {});
  const prefs = () => (isObject(profile().ordonnance) ? profile().ordonnance : {});
  const toast = (msg, type) => {
    if (typeof notify === 'function') notify(msg, type);
  };

  function emptyState() {
    return { review: null, patientNameArabic: null, savedId: null };
  }

  // Two JSON values with the same members and values, whatever the order of their keys.
  function sameJson(a, b) {
    if (a === b) return true;
    if (Array.isArray(a) || Array.isArray(b)) {
      return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => sameJson(x, b[i]));
    }
    if (!isObject(a) || !isObject(b)) return false;
    const keys = Object.keys(a);
    return keys.length === Object.keys(b).length && keys.every((k) => Object.prototype.hasOwnProperty.call(b, k) && sameJson(a[k], b[k]));
  }

  // ── Documents ──

  function medItem(m) {
    return { name: text(m.name), pos: text(m.pos), dur: text(m.dur) };
  }

  // A stored document in the shape the dialog works on, or null when it is none.
  function documentOf(d) {
    if (!isObject(d)) return null;
    if (d.kind === 'text') return { kind: 'text', text: text(d.text) };
    if (d.kind === 'meds' && Array.isArray(d.items)) return { kind: 'meds', items: d.items.filter(isObject).map(medItem) };
    return null;
  }

  function sheetDocument(prefix) {
    const body = $(prefix + '-body');
    if (body && body.classList.contains('has-meds')) {
      const part = (el, sel, rendered) => {
        const p = el.querySelector(sel);
        return p ? (rendered ? p.innerText : p.textContent).trim() : '';
      };
      const items = [...body.querySelectorAll('.ord-med')].map((el) => ({
        name: part(el, '.ord-med-name', false),
        pos: part(el, '.ord-med-pos', true),
        dur: part(el, '.ord-med-dur', false),
      }));
      return { kind: 'meds', items };
    }
    return { kind: 'text', text: body ? body.innerText.trim() : '' };
  }

  function writeDocument(prefix, doc) {
    if (doc.kind === 'meds') OrdonnanceSettings.setBodyMeds(prefix, doc.items);
    else OrdonnanceSettings.setBodyText(prefix, doc.text);
    const body = $(prefix + '-body');
    if (body) for (const el of body.querySelectorAll('.ord-med-name, .ord-med-pos, .ord-med-dur')) el.dir = 'auto';
  }

  // The units the dialog shows and compares; medication names are never among them.
  function entries(doc) {
    if (doc.kind === 'text') return [{ key: 'text', label: 'Texte de l’ordonnance', text: doc.text }];
    if (doc.kind === 'meds') {
      return doc.items.flatMap((m, i) => [
        { key: i + '.pos', label: m.name + ' : consignes', text: m.pos },
        { key: i + '.dur', label: m.name + ' : durée', text: m.dur },
      ]);
    }
    return doc.rows.map((r) => ({ key: r.key, label: r.label, text: r.text }));
  }

  function setEntry(doc, key, value) {
    if (doc.kind === 'text') {
      doc.text = value;
    } else if (doc.kind === 'meds') {
      const [i, part] = key.split('.');
      if (doc.items[Number(i)]) doc.items[Number(i)][part] = value;
    } else {
      const row = doc.rows.find((r) => r.key === key);
      if (row) row.text = value;
    }
  }

  function emptied(doc) {
    const out = copy(doc);
    for (const e of entries(out)) setEntry(out, e.key, '');
    return out;
  }

  // A review's target laid over its source: the same entries, the medication names of the source.
  function alignedTarget(target, source) {
    if (!target || target.kind !== source.kind) return emptied(source);
    if (source.kind === 'text') return { kind: 'text', text: target.text };
    if (target.items.length !== source.items.length) return emptied(source);
    return { kind: 'meds', items: source.items.map((m, i) => ({ name: m.name, pos: target.items[i].pos, dur: target.items[i].dur })) };
  }

  function sheetText(doc) {
    if (doc.kind === 'text') return doc.text;
    return doc.items.map((m) => [m.name, m.pos, m.dur].filter((s) => s !== '').join('\n')).join('\n\n');
  }

  // ── Checks shown before validation (the native checks stay the authority) ──

  function quantities(value) {
    const t = text(value)
      .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
      .replace(/[\u06F0-\u06F9]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
      .replace(/[,٫]/g, '.');
    return (t.match(QUANTITY) || []).map((m) => m.replace(/\s+/g, '').toLowerCase());
  }

  function occurrences(haystack, term) {
    return haystack.split(term).length - 1;
  }

  function issues(source, target, preserve) {
    const out = [];
    const targets = entries(target);
    entries(source).forEach((e, i) => {
      const t = targets[i] ? targets[i].text : '';
      if (!blank(e.text) && blank(t)) out.push(e.label + ' : traduction manquante.');
      else if (!sameJson(quantities(e.text), quantities(t))) out.push(e.label + ' : nombres ou unités différents.');
    });
    const joined = (doc) => entries(doc).map((e) => e.text).join('\n').toLowerCase();
    const from = joined(source);
    const to = joined(target);
    for (const term of preserve) {
      const t = text(term).toLowerCase();
      if (t !== '' && occurrences(from, t) !== occurrences(to, t)) out.push('Terme à conserver : ' + term);
    }
    return out;
  }

  // A catalogue name found as a whole word: no letter or digit just before or after it.
  function containsWord(haystack, word) {
    for (let at = haystack.indexOf(word); at >= 0; at = haystack.indexOf(word, at + 1)) {
      const before = haystack.slice(0, at);
      const after = haystack.slice(at + word.length);
      const last = Array.from(before).pop();
      const next = after.codePointAt(0);
      if ((last === undefined || !WORD_CHAR.test(last)) && (next === undefined || !WORD_CHAR.test(String.fromCodePoint(next)))) return true;
    }
    return false;
  }

  function detectedTerms(doc) {
    const catalogue = typeof MEDICAMENTS !== 'undefined' && Array.isArray(MEDICAMENTS) ? MEDICAMENTS : [];
    const haystack = entries(doc).map((e) => e.text).join('\n').toLowerCase();
    const seen = new Set();
    const out = [];
    for (const m of catalogue) {
      const name = isObject(m) ? text(m.name).trim() : '';
      const key = name.toLowerCase();
      if (name === '' || seen.has(key) || !containsWord(haystack, key)) continue;
      seen.add(key);
      out.push(name);
      if (out.length === MAX_TERMS) break;
    }
    return out;
  }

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
      openPatient(prefix);
      return false;
    }
    if (before.translation && before.translation.status !== 'validated') {
      toast('Relisez et validez la traduction avant d’imprimer.', 'error');
      open(prefix);
      return false;
    }
    const doc = sheetDocument(prefix);
    const record = Object.assign({}, before, sheetNames(prefix), { body: sheetText(doc) });
    try {
      await invoke('validate_ordonnance_translation', { record, forPrint: true });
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
      const label = specialtyLabel(entry.text);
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
    } else if (action === 'translate') translate();
    else if (action === 'validate') validate();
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
    const p = propose(sourceText(key));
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
    const label = specialtyLabel(sourceText(key));
    if (!label) return;
    setEntry(c.target, key, label);
    c.touched.add(key);
    c.ready = true;
    c.error = '';
    fillDialog();
    focusTarget(indexOf(key));
  }

  function sessionLocked() {
    return typeof _lockStarted !== 'undefined' && _lockStarted === true;
  }

  // ── Prescription mode ──

  function open(prefix) {
    if (!sheets[prefix]) return;
    if (!arabicWanted(prefix)) {
      toast('Choisissez Arabe dans Paramètres > Ordonnances pour utiliser la traduction.', 'info');
      return;
    }
    ensureDialog();
    close(true);
    const meta = metadata(prefix);
    const review = meta.translation;
    const source = (review && documentOf(review.source)) || sheetDocument(prefix);
    if (entries(source).every((e) => blank(e.text))) {
      toast('Saisissez le texte à traduire.', 'error');
      return;
    }
    const target = review ? alignedTarget(documentOf(review.target), source) : emptied(source);
    const terms = review && Array.isArray(review.preserve) ? review.preserve.filter((t) => typeof t === 'string') : detectedTerms(source);
    startSession({
      mode: 'prescription',
      prefix,
      source: copy(source),
      target,
      preserve: terms,
      engine: review && typeof review.engine === 'string' ? review.engine : 'manual',
      ready: !!review,
      touched: new Set(),
    });
    part('[data-action="translate"]').focus();
  }

  async function translate() {
    const c = current;
    if (!c || c.busy || c.mode !== 'prescription' || sessionLocked()) return;
    const wanted = entries(c.source).filter((e) => !blank(e.text));
    if (wanted.length === 0) {
      c.error = 'Saisissez le texte français.';
      update();
      return;
    }
    const gen = generation;
    c.busy = true;
    c.translating = true;
    update();
    let answer;
    try {
      answer = await invoke('translate_ordonnance_local', { request: { texts: wanted.map((e) => e.text), preserve: c.preserve } });
    } catch (err) {
      if (gen !== generation) return;
      c.busy = false;
      c.translating = false;
      c.error = errText(err);
      update();
      return;
    }
    if (gen !== generation) return;
    c.busy = false;
    c.translating = false;
    const translations = isObject(answer) && Array.isArray(answer.translations) ? answer.translations : null;
    if (!translations || translations.length !== wanted.length) {
      c.error = 'Réponse de traduction incomplète.';
      update();
      return;
    }
    const target = emptied(c.source);
    wanted.forEach((e, i) => setEntry(target, e.key, text(translations[i])));
    c.target = target;
    c.engine = text(answer.engine);
    c.ready = true;
    c.error = '';
    fillDialog();
    const first = entries(c.source).findIndex((e) => !blank(e.text));
    focusTarget(Math.max(0, first));
  }

  function trimTargets(c) {
    for (const e of entries(c.target)) setEntry(c.target, e.key, e.text.trim());
  }

  function showIssues(c) {
    const found = currentIssues();
    if (found.length === 0) return false;
    c.error = found.join('\n');
    update();
    return true;
  }

  function validate() {
    const c = current;
    if (!c || c.busy || !c.ready) return;
    if (c.mode === 'patient') return applyPatient();
    if (c.mode === 'header') return saveHeader();
    return validatePrescription();
  }

  // The record a validated translation is stored as: the stored one of the sheet, if any, with
  // the sheet's fields and the Arabic text laid over it.
  function prescriptionRecord(c, review) {
    const prefix = c.prefix;
    const st = sheets[prefix];
    const activeId = prefix === 'ord' ? (typeof activeOrdId !== 'undefined' ? activeOrdId : null) : st.savedId;
    const cache = typeof __ordCache !== 'undefined' && Array.isArray(__ordCache) ? __ordCache : [];
    const stored = activeId === null ? null : cache.find((r) => isObject(r) && r.id !== undefined && r.id !== null && String(r.id) === String(activeId));
    const record = Object.assign({}, stored || {});
    for (const [key, name] of Object.entries(SHEET_FIELDS)) {
      const el = field(prefix, name);
      record[key] = el ? el.textContent.trim() : '';
    }
    if (record.date === '') record.date = getTodayFr();
    record.presentation = Object.assign(OrdonnanceSettings.capture(prefix), { language: 'ar', font: FONT_AR });
    record.id = activeId !== null ? activeId : crypto.randomUUID();
    record.body = sheetText(c.target);
    record.bodyMeds = c.target.kind === 'meds' ? copy(c.target.items) : null;
    record.translation = review;
    record.patientNameArabic = metadata(prefix).patientNameArabic;
    if (!(stored && text(stored.customName))) {
      const names = [record.prenom, record.nom].filter((s) => s !== '').join(' ');
      record.customName = 'Ordonnance arabe - ' + (names || record.date || getTodayFr());
    }
    return record;
  }

  async function validatePrescription() {
    const c = current;
    trimTargets(c);
    if (showIssues(c)) return;
    const gen = generation;
    c.busy = true;
    c.saving = true;
    c.error = '';
    update();
    const review = {
      version: 1,
      status: 'validated',
      source: copy(c.source),
      target: copy(c.target),
      preserve: copy(c.preserve),
      engine: c.engine,
      validatedAt: new Date().toISOString(),
    };
    const record = prescriptionRecord(c, review);
    const id = String(record.id);
    const pending = typeof _ordPending !== 'undefined' && _ordPending instanceof Set ? _ordPending : null;
    try {
      await invoke('validate_ordonnance_translation', { record, forPrint: true });
      if (gen !== generation) return;
      if (pending) pending.add(id);
      try {
        await invoke('save_prescription', { prescription: record });
      } finally {
        if (pending) pending.delete(id);
      }
      if (gen !== generation) return;
    } catch (err) {
      if (gen !== generation) return;
      c.busy = false;
      c.saving = false;
      c.error = errText(err);
      update();
      return;
    }
    const at = __ordCache.findIndex((r) => isObject(r) && r.id !== undefined && r.id !== null && String(r.id) === id);
    if (at >= 0) __ordCache[at] = record;
    else __ordCache.unshift(record);
    if (c.prefix === 'ord') {
      if (typeof _ordSheetToken !== 'undefined') _ordSheetToken++;
      activeOrdId = id;
      ordFill(record);
      ordSetEditable(false);
      ordSetLabel(record.customName);
      renderOrdonnances();
    } else {
      writeDocument('oo', c.target);
      OrdonnanceSettings.applyPresentation('oo', record.presentation);
      sheets.oo = { review: copy(review), patientNameArabic: copy(record.patientNameArabic), savedId: id };
      refresh();
    }
    close(true);
    toast('Traduction validée et ordonnance enregistrée.', 'success');
  }

  // ── Identity modes ──

  function propose(value) {
    if (typeof OrdonnanceNames !== 'undefined' && OrdonnanceNames && typeof OrdonnanceNames.propose === 'function') {
      const p = OrdonnanceNames.propose(value);
      if (isObject(p)) return { text: text(p.text), approximate: p.approximate !== false };
    }
    return { text: text(value), approximate: true };
  }

  function specialtyLabel(value) {
    if (typeof OrdonnanceNames !== 'undefined' && OrdonnanceNames && typeof OrdonnanceNames.specialtyLabel === 'function') {
      return text(OrdonnanceNames.specialtyLabel(value));
    }
    return '';
  }

  function fieldsDoc(rows) {
    return { kind: 'fields', rows: rows.map(([key, label, value]) => ({ key, label, text: value })) };
  }

  function openPatient(prefix) {
    if (!sheets[prefix]) return;
    ensureDialog();
    close(true);
    const saved = metadata(prefix).patientNameArabic;
    const onSheet = sheetNames(prefix);
    // A saved spelling belongs to the patient whose Arabic name the sheet shows; Latin names on
    // the sheet are another patient's, typed over the old one.
    const sheetInLatin = !ARABIC.test(onSheet.nom + onSheet.prenom);
    const own = saved && isObject(saved.source) && !(saved.status !== 'validated' && sheetInLatin) ? saved : null;
    const latin = own ? { nom: text(own.source.nom), prenom: text(own.source.prenom) } : onSheet;
    if (blank(latin.nom) && blank(latin.prenom)) {
      toast('Renseignez le nom du patient avant de le transcrire.', 'error');
      return;
    }
    const labels = { nom: 'Nom du patient', prenom: 'Prénom du patient' };
    const names = {};
    const arabic = {};
    for (const key of ['nom', 'prenom']) {
      if (own) {
        arabic[key] = text(isObject(own.target) ? own.target[key] : '');
      } else {
        const p = propose(latin[key]);
        arabic[key] = p.text;
        if (!blank(latin[key])) names[key] = { approximate: p.approximate };
      }
      if (own && !blank(latin[key])) names[key] = { approximate: false };
    }
    startSession({
      mode: 'patient',
      prefix,
      source: fieldsDoc([['nom', labels.nom, latin.nom], ['prenom', labels.prenom, latin.prenom]]),
      target: fieldsDoc([['nom', labels.nom, arabic.nom], ['prenom', labels.prenom, arabic.prenom]]),
      names,
      sheetState: sheets[prefix],
      patientAtOpen: onSheet,
      ready: true,
      touched: new Set(),
    });
    focusTarget(0);
  }

  async function applyPatient() {
    const c = current;
    trimTargets(c);
    if (showIssues(c)) return;
    const value = (doc, key) => doc.rows.find((r) => r.key === key).text;
    const nom = value(c.target, 'nom');
    const prenom = value(c.target, 'prenom');
    const review = {
      version: 1,
      status: 'validated',
      source: { nom: value(c.source, 'nom'), prenom: value(c.source, 'prenom') },
      target: { nom, prenom },
      confirmedAt: new Date().toISOString(),
    };
    const gen = generation;
    c.busy = true;
    c.error = '';
    update();
    try {
      await invoke('validate_ordonnance_translation', { record: { nom, prenom, patientNameArabic: review }, forPrint: true });
    } catch (err) {
      if (gen !== generation) return;
      c.busy = false;
      c.error = errText(err);
      update();
      return;
    }
    if (gen !== generation) return;
    const prefix = c.prefix;
    if (sheets[prefix] !== c.sheetState || !sameJson(sheetNames(prefix), c.patientAtOpen)) {
      close(true);
      toast('Le patient affiché a changé. Recommencez la transcription pour cette ordonnance.', 'error');
      return;
    }
    for (const [key, v] of [['nom', nom], ['prenom', prenom]]) {
      const el = field(prefix, key);
      if (el) {
        el.textContent = v;
        el.dir = 'auto';
      }
    }
    sheets[prefix].patientNameArabic = review;
    if (prefix === 'ord') {
      ordSetEditable(true);
      ordSetLabel(activeOrdId !== null ? 'Modification en cours…' : 'Nouvelle ordonnance');
    }
    close(true);
    toast('Nom appliqué à cette ordonnance.', 'success');
  }

  function openHeader() {
    ensureDialog();
    close(true);
    const p = profile();
    const c = practice();
    const s = prefs();
    const storedArabic = isObject(s.arabic) ? s.arabic : {};
    const storedSources = isObject(s.arabicSources) ? s.arabicSources : {};
    const two = !!p.twoDoctors;
    const cityField = $('ord-settings-city');
    const latin = {
      name: text(p.nom),
      specialty: text(p.specialite),
      name2: two ? text(p.nom2) : '',
      specialty2: two ? text(p.titre2) : '',
      services: text(c.services),
      address: text(c.adresse),
      city: (cityField ? cityField.value.trim() : '') || 'Alger',
    };
    const names = {};
    const kept = new Set();
    const targets = {};
    for (const [key, , id] of HEADER_ROWS) {
      const el = $(id);
      const saved = el ? el.value.trim() : '';
      if (saved !== '') kept.add(key);
      targets[key] = saved || (HEADER_SPECIALTIES.includes(key) && specialtyLabel(latin[key])) || latin[key];
      if (!HEADER_NAMES.includes(key) || blank(latin[key])) continue;
      const sourceKept = !el || el.dataset.ordSource === undefined || el.dataset.ordSource === latin[key];
      if (saved !== '' && sourceKept && (saved !== latin[key] || ARABIC.test(saved) || storedSources[key] === latin[key])) {
        names[key] = { confirmed: saved === text(storedArabic[key]), approximate: false };
      } else {
        const proposal = propose(latin[key]);
        targets[key] = proposal.text;
        names[key] = { confirmed: !LATIN_LETTER.test(latin[key]), approximate: proposal.approximate };
      }
    }
    startSession({
      mode: 'header',
      source: fieldsDoc(HEADER_ROWS.map(([key, label]) => [key, label, latin[key]])),
      target: fieldsDoc(HEADER_ROWS.map(([key, label]) => [key, label, targets[key]])),
      names,
      kept,
      ready: true,
      touched: new Set(),
    });
    focusTarget(0);
  }

  async function saveHeader() {
    const c = current;
    trimTargets(c);
    if (showIssues(c)) return;
    const gen = generation;
    const before = HEADER_ROWS.map(([, , id]) => {
      const el = $(id);
      return { el, value: el ? el.value : '', source: el ? el.dataset.ordSource : undefined };
    });
    HEADER_ROWS.forEach(([key], i) => {
      const { el } = before[i];
      if (!el) return;
      const row = c.target.rows.find((r) => r.key === key);
      const keep = !HEADER_OPTIONAL.includes(key) || c.touched.has(key) || c.kept.has(key);
      el.value = keep ? row.text : '';
      if (OrdonnanceSettings.HEADER_SOURCES[key]) el.dataset.ordSource = sourceText(key);
    });
    c.busy = true;
    c.saving = true;
    c.error = '';
    update();
    let ok = false;
    try {
      ok = (await OrdonnanceSettings.save()) === true;
    } catch (_) {
      ok = false;
    }
    if (!ok) {
      for (const { el, value, source } of before) {
        if (!el) continue;
        el.value = value;
        if (source === undefined) delete el.dataset.ordSource;
        else el.dataset.ordSource = source;
      }
      if (gen !== generation) return;
      c.busy = false;
      c.saving = false;
      c.error = 'En-tête non enregistré. Réessayez.';
      update();
      return;
    }
    if (gen !== generation) return;
    close(true);
  }

  function clear() {
    close(true);
    for (const prefix of Object.keys(sheets)) sheets[prefix] = emptyState();
    refresh();
  }

  return { load, metadata, canPrint, refresh, open, openPatient, openHeader, specialtyLabel, clear };
})();
