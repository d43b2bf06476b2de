// The translation's prescription and identity modes, and the namespace the page takes from this
// script.
const OrdonnanceTranslation = (() => {
  const key = Symbol.for('tarnovelle.ordonnance-translation');
  const shared = globalThis[key];
  delete globalThis[key];
  const {
    FONT_AR, ARABIC, LATIN_LETTER, SHEET_FIELDS, HEADER_ROWS, HEADER_NAMES, HEADER_SPECIALTIES,
    HEADER_OPTIONAL, sheets, $, isObject, text, blank, copy, errText, profile, practice, prefs,
    toast, emptyState, sameJson, documentOf, sheetDocument, writeDocument, entries, setEntry,
    emptied, alignedTarget, sheetText, detectedTerms, field, sheetNames, arabicWanted, load,
    metadata, refresh, canPrint, part, ensureDialog, close, startSession, focusTarget, fillDialog,
    currentIssues, update, sourceText, sessionLocked,
  } = shared;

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
    const c = shared.current;
    if (!c || c.busy || c.mode !== 'prescription' || sessionLocked()) return;
    const wanted = entries(c.source).filter((e) => !blank(e.text));
    if (wanted.length === 0) {
      c.error = 'Saisissez le texte français.';
      update();
      return;
    }
    const gen = shared.generation;
    c.busy = true;
    c.translating = true;
    update();
    let answer;
    try {
      answer = await Native.invoke('translate_ordonnance_local', { request: { texts: wanted.map((e) => e.text), preserve: c.preserve } });
    } catch (err) {
      if (gen !== shared.generation) return;
      c.busy = false;
      c.translating = false;
      c.error = errText(err);
      update();
      return;
    }
    if (gen !== shared.generation) return;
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
    const c = shared.current;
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
    const activeId = prefix === 'ord' ? Ordonnances.ordActiveId() : st.savedId;
    const cache = typeof Frame !== 'undefined' && Array.isArray(Frame.__ordCache) ? Frame.__ordCache : [];
    const stored = activeId === null ? null : cache.find((r) => isObject(r) && r.id !== undefined && r.id !== null && String(r.id) === String(activeId));
    const record = Object.assign({}, stored || {});
    for (const [key, name] of Object.entries(SHEET_FIELDS)) {
      const el = field(prefix, name);
      record[key] = el ? el.textContent.trim() : '';
    }
    if (record.date === '') record.date = Helpers.getTodayFr();
    record.presentation = Object.assign(OrdonnanceSettings.capture(prefix), { language: 'ar', font: FONT_AR });
    record.id = activeId !== null ? activeId : crypto.randomUUID();
    record.body = sheetText(c.target);
    record.bodyMeds = c.target.kind === 'meds' ? copy(c.target.items) : null;
    record.translation = review;
    record.patientNameArabic = metadata(prefix).patientNameArabic;
    if (!(stored && text(stored.customName))) {
      const names = [record.prenom, record.nom].filter((s) => s !== '').join(' ');
      record.customName = 'Ordonnance arabe - ' + (names || record.date || Helpers.getTodayFr());
    }
    return record;
  }

  async function validatePrescription() {
    const c = shared.current;
    trimTargets(c);
    if (showIssues(c)) return;
    const gen = shared.generation;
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
    const pending = typeof Ordonnances !== 'undefined' && Ordonnances._ordPending instanceof Set ? Ordonnances._ordPending : null;
    try {
      await Native.invoke('validate_ordonnance_translation', { record, forPrint: true });
      if (gen !== shared.generation) return;
      if (pending) pending.add(id);
      try {
        await Native.invoke('save_prescription', { prescription: record });
      } finally {
        if (pending) pending.delete(id);
      }
      if (gen !== shared.generation) return;
    } catch (err) {
      if (gen !== shared.generation) return;
      c.busy = false;
      c.saving = false;
      c.error = errText(err);
      update();
      return;
    }
    const at = Frame.__ordCache.findIndex((r) => isObject(r) && r.id !== undefined && r.id !== null && String(r.id) === id);
    if (at >= 0) Frame.__ordCache[at] = record;
    else Frame.__ordCache.unshift(record);
    if (c.prefix === 'ord') {
      Ordonnances.ordShowSaved(id, record);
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
    const c = shared.current;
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
    const gen = shared.generation;
    c.busy = true;
    c.error = '';
    update();
    try {
      await Native.invoke('validate_ordonnance_translation', { record: { nom, prenom, patientNameArabic: review }, forPrint: true });
    } catch (err) {
      if (gen !== shared.generation) return;
      c.busy = false;
      c.error = errText(err);
      update();
      return;
    }
    if (gen !== shared.generation) return;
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
      Ordonnances.ordSetEditable(true);
      Ordonnances.ordSetLabel(Ordonnances.ordActiveId() !== null ? 'Modification en cours…' : 'Nouvelle ordonnance');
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
    const c = shared.current;
    trimTargets(c);
    if (showIssues(c)) return;
    const gen = shared.generation;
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
      if (gen !== shared.generation) return;
      c.busy = false;
      c.saving = false;
      c.error = 'En-tête non enregistré. Réessayez.';
      update();
      return;
    }
    if (gen !== shared.generation) return;
    close(true);
  }

  function clear() {
    close(true);
    for (const prefix of Object.keys(sheets)) sheets[prefix] = emptyState();
    refresh();
  }

  // The dialog calls these once the doctor acts in it.
  Object.assign(shared, { open, translate, validate, propose, specialtyLabel, openPatient });

  return { load, metadata, canPrint, refresh, open, openPatient, openHeader, specialtyLabel, clear };
})();
