// The prescription overlay opened from a consultation, and the wiring of both sheets (the
// page's and the overlay's) once the body exists. The sheet markup, its filling and the
// prescriptions page live in ordonnances.js, which loads first.

const OrdonnancePreview = (() => {
  // ── The overlay of a consultation ──

  function _parseLegacyPresc(text) {
    const items = [];
    for (const raw of Helpers.asString(text).split('\n')) {
      const line = raw.trim();
      if (line === '' || line === '—') continue;
      const m = /^(.*?)\s*\(([^()]*)\)$/.exec(line);
      if (m) items.push({ name: m[1].trim(), pos: '', dur: m[2].trim() });
      else items.push({ name: line, pos: '', dur: '' });
    }
    return items;
  }

  // A real calendar date "YYYY-MM-DD" or "DD/MM/YYYY", as a local date; anything else is null.
  function _ordCalendarDate(s) {
    if (typeof s !== 'string') return null;
    let m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
    let y, mo, d;
    if (m) [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
    else if ((m = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(s))) [y, mo, d] = [Number(m[3]), Number(m[2]), Number(m[1])];
    else return null;
    return Helpers.calendarDate(y, mo, d);
  }

  function _calcPatientAge(patient) {
    if (!Ordonnances._ordIsRecord(patient)) return '';
    const birth = _ordCalendarDate(patient.rawDob) || (patient.dob !== '—' ? _ordCalendarDate(patient.dob) : null);
    if (!birth) return '';
    const now = new Date();
    let age = now.getFullYear() - birth.getFullYear();
    if (now.getMonth() < birth.getMonth() || (now.getMonth() === birth.getMonth() && now.getDate() < birth.getDate())) age--;
    return age < 0 ? '' : age + ' ans';
  }

  function _ordSplitName(full) {
    const words = full.trim().split(/\s+/).filter((w) => w !== '');
    if (words.length >= 2) return { nom: words[words.length - 1], prenom: words.slice(0, -1).join(' ') };
    return { nom: full.trim(), prenom: '' };
  }

  function _populateOrdOverlay(opts) {
    const p = Ordonnances._ordIsRecord(Frame.__profilCache) ? Frame.__profilCache : {};
    const c = Ordonnances._ordIsRecord(Frame.__cabinetCache) ? Frame.__cabinetCache : {};
    const set = (name, v) => {
      const el = Frame._byId('oo-' + name);
      if (el) el.textContent = v;
    };
    set('d1-name', Helpers.asString(p.nom) ? 'Dr. ' + p.nom : '');
    set('d1-titre', Helpers.asString(p.specialite));
    set('d1-noco', Helpers.asString(p.noco));
    const two = !!p.twoDoctors;
    Frame._byId('oo-doctor-2-wrap').hidden = !two;
    set('d2-name', two ? Helpers.asString(p.nom2) : '');
    set('d2-titre', two ? Helpers.asString(p.titre2) : '');
    set('d2-noco', two ? Helpers.asString(p.noco2) : '');
    set('services', Helpers.asString(c.services));
    set('date', Helpers.asString(opts.date));
    set('nom', Helpers.asString(opts.nom));
    set('prenom', Helpers.asString(opts.prenom));
    set('age', Helpers.asString(opts.age));
    if (Array.isArray(opts.bodyMeds) && opts.bodyMeds.length > 0) OrdonnanceSettings.setBodyMeds('oo', opts.bodyMeds);
    else OrdonnanceSettings.setBodyText('oo', Helpers.asString(opts.body));
    set('foot-adresse', Helpers.asString(c.adresse));
    set('foot-tel', Helpers.asString(c.telFixe) ? 'Tél : ' + c.telFixe : '');
    set('foot-mobile', Helpers.asString(c.mobile) ? 'Mobile : ' + c.mobile : '');
    OrdonnanceSettings.fill('oo', null);
  }

  function _openOrdOverlay(patientName, lines, date) {
    if (lines.length === 0) {
      Frame.notify('Aucun médicament dans la prescription.', 'error');
      return;
    }
    const name = patientName.trim();
    const patient = Frame.PATIENTS.find((p) => Ordonnances._ordIsRecord(p) && p.name === name);
    _populateOrdOverlay(Object.assign({ date, age: _calcPatientAge(patient), bodyMeds: lines }, _ordSplitName(name)));
    Frame._byId('ordonnanceOverlay').classList.add('open');
    Frame._byId('oo-print-btn').focus();
  }

  // From the consultation dialog; Ctrl+I hands what the dialog held before its save emptied it.
  function printOrdonnance(taken) {
    const t = Ordonnances._ordIsRecord(taken) ? taken : ConsultForm._takeConsultPrescription();
    const lines = (Array.isArray(t.lines) ? t.lines : [])
      .filter(Ordonnances._ordIsRecord)
      .map((l) => ({ name: Helpers.asString(l.name), pos: Helpers.asString(l.pos), dur: Helpers.asString(l.dur) }));
    _openOrdOverlay(Helpers.asString(t.patient) || '—', lines, Helpers.getTodayFr());
  }

  function printConsultOrdonnance() {
    if (typeof Consultations.activeConsultId === 'undefined' || Consultations.activeConsultId === null) return;
    const c = Frame.CONSULTS.find((x) => Ordonnances._ordIsRecord(x) && String(x.id) === String(Consultations.activeConsultId));
    if (!c) return;
    const lines = Array.isArray(c.prescStruct) && c.prescStruct.length > 0
      ? c.prescStruct.filter(Ordonnances._ordIsRecord).map((l) => ({ name: Helpers.asString(l.name), pos: Helpers.asString(l.pos), dur: Helpers.asString(l.dur) }))
      : _parseLegacyPresc(c.presc);
    _openOrdOverlay(Helpers.asString(c.patient), lines, Helpers.displayDate(Helpers.asString(c.date)));
  }

  function closeOrdonnancePreview() {
    Frame._byId('ordonnanceOverlay').classList.remove('open');
    Dialogs.swallowSecondClick();
  }

  function doPrintOrdonnance() {
    return OrdonnanceSettings.print('oo-sheet', '');
  }

  // ── Wiring, once the body exists ──

  function _ordAttach() {
    for (const prefix of ['ord', 'oo']) {
      const sheet = Frame._byId(prefix + '-sheet');
      sheet.innerHTML = Ordonnances._ordSheetMarkup(prefix, prefix === 'ord');
      OrdonnanceSettings.guardPaste(sheet);
    }
    for (const name of ['date', 'nom', 'prenom', 'age', 'body']) Ordonnances._ordSetEditableField(Frame._byId('oo-' + name), true);
    Ordonnances.ordClear();

    // Tab inside the body indents instead of leaving it.
    Frame._byId('ord-body').addEventListener('keydown', (e) => {
      if (e.key !== 'Tab' || !Ordonnances.ordEditMode) return;
      e.preventDefault();
      document.execCommand('insertText', false, '\u00a0'.repeat(5));
    });

    const list = Frame._byId('ord-list');
    const act = (target) => {
      const rename = target.closest('[data-ord-rename]');
      if (rename) return Ordonnances.ordRename(rename.dataset.ordRename);
      const del = target.closest('[data-ord-delete]');
      if (del) return Ordonnances.ordDelete(del.dataset.ordDelete);
      const item = target.closest('[data-ord-id]');
      if (item) Ordonnances.ordLoad(item.dataset.ordId);
    };
    list.addEventListener('click', (e) => act(e.target));
    list.addEventListener('keydown', (e) => {
      if ((e.key === 'Enter' || e.key === ' ') && e.target.matches('[data-ord-id]')) {
        e.preventDefault();
        act(e.target);
      }
    });

    const page = Frame._byId('page-ordonnances');
    page.querySelector('.breadcrumb [data-go]').addEventListener('click', (e) => {
      e.preventDefault();
      Frame.goPage('cabinet');
    });
    page.querySelectorAll('[data-ord-size]').forEach((b) => b.addEventListener('click', () => Ordonnances.changeOrdSize(Number(b.dataset.ordSize))));
    Frame._byId('ord-font-select').addEventListener('change', (e) => Ordonnances.changeOrdFont(e.target.value));
    Frame._byId('ord-new-btn').addEventListener('click', Ordonnances.ordNouvellePrincipale);
    Frame._byId('ord-blank-btn').addEventListener('click', Ordonnances.ordNouvelle);
    Frame._byId('ord-edit-btn').addEventListener('click', Ordonnances.ordToggleEdit);
    Frame._byId('ord-save-btn').addEventListener('click', Ordonnances.ordSave);
    Frame._byId('ord-print-btn').addEventListener('click', Ordonnances.ordPrint);

    // The keyboard and the translation review come with their own scripts, when present.
    const objects = {
      ArabicKeyboard: () => (typeof ArabicKeyboard !== 'undefined' ? ArabicKeyboard : null),
      OrdonnanceTranslation: () => (typeof OrdonnanceTranslation !== 'undefined' ? OrdonnanceTranslation : null),
    };
    const later = (obj, fn, ...args) => () => {
      const o = objects[obj]();
      if (o && typeof o[fn] === 'function') o[fn](...args);
    };
    Frame._byId('ord-keyboard-btn').addEventListener('click', later('ArabicKeyboard', 'toggle'));
    Frame._byId('oo-keyboard-btn').addEventListener('click', later('ArabicKeyboard', 'toggle'));
    Frame._byId('ord-translate-btn').addEventListener('click', later('OrdonnanceTranslation', 'open', 'ord'));
    Frame._byId('oo-translate-btn').addEventListener('click', later('OrdonnanceTranslation', 'open', 'oo'));
    Frame._byId('ord-name-ar-btn').addEventListener('click', later('OrdonnanceTranslation', 'openPatient', 'ord'));
    Frame._byId('oo-name-ar-btn').addEventListener('click', later('OrdonnanceTranslation', 'openPatient', 'oo'));
    Frame._byId('oo-close-btn').addEventListener('click', closeOrdonnancePreview);
    Frame._byId('oo-print-btn').addEventListener('click', doPrintOrdonnance);
    Frame._byId('ordonnanceOverlay').addEventListener('keydown', (e) => {
      if (e.key === 'Escape') closeOrdonnancePreview();
    });

    const renameInput = Frame._byId('rename-ord-input');
    renameInput.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        Ordonnances.confirmRenameOrd();
      }
    });
    Frame._byId('rename-ord-confirm').addEventListener('click', Ordonnances.confirmRenameOrd);
    Frame._byId('rename-ord-cancel').addEventListener('click', Dialogs.closeOverlay);

    // The print settings panel.
    const lang = Frame._byId('ord-settings-language');
    lang.addEventListener('change', () => OrdonnanceSettings.toggleArabic());
    const pick = (button, input, read) => {
      Frame._byId(button).addEventListener('click', () => Frame._byId(input).click());
      Frame._byId(input).addEventListener('change', (e) => read(e.target));
    };
    pick('ord-settings-logo-import', 'ord-settings-logo-file', (i) => OrdonnanceSettings.importLogo(i));
    pick('ord-settings-background-import', 'ord-settings-background-file', (i) => OrdonnanceSettings.importBackground(i));
    Frame._byId('ord-settings-logo-remove').addEventListener('click', () => OrdonnanceSettings.removeLogo());
    Frame._byId('ord-settings-background-remove').addEventListener('click', () => OrdonnanceSettings.removeBackground());
    Frame._byId('ord-settings-background-opacity').addEventListener('input', (e) => OrdonnanceSettings.setBackgroundOpacity(e.target.value));
    Frame._byId('ord-settings-save').addEventListener('click', OrdonnanceSettings.saveImpression);
    Frame._byId('profil-twodoc').addEventListener('click', (e) => {
      e.currentTarget.classList.toggle('on');
      OrdonnanceSettings.toggleSecondDoctor();
    });
    Frame._byId('ord-settings-ar-header').addEventListener('click', later('OrdonnanceTranslation', 'openHeader'));
    Frame._byId('ord-settings-ar-keyboard').addEventListener('click', later('ArabicKeyboard', 'toggle'));
  }

  // The overlay and the print area come after the scripts in the page.
  document.addEventListener('DOMContentLoaded', _ordAttach);

  return {
    _parseLegacyPresc, _calcPatientAge, _ordSplitName, _populateOrdOverlay, printOrdonnance,
    printConsultOrdonnance, closeOrdonnancePreview, doPrintOrdonnance,
  };
})();
