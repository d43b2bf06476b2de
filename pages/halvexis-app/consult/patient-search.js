// The consultation dialog's patient search, with its quick add of a new patient.

const ConsultPatients = (() => {
  // What the dialogs' patient searches compare, per record: the name lower-cased, the same with
  // its accents dropped, and the words of that. Kept beside the record object and made again once
  // the record's name is no longer the one it was made from, so a patient added, renamed, read
  // again or imported is found at the next keystroke without any of them saying so; a record that
  // leaves PATIENTS takes its entry with it.
  const _patientKeys = new WeakMap();

  // The search key of one record (an object of PATIENTS).
  function _patientKey(p) {
    let key = _patientKeys.get(p);
    if (key === undefined || key.name !== p.name) {
      const text = Helpers.asText(p.name);
      const folded = ConsultPicker._foldText(text);
      key = {
        name: p.name,
        text,
        // Only a name stored as text counts as one for the searches by word and by full name.
        isText: typeof p.name === 'string',
        lower: text.toLowerCase(),
        folded,
        words: typeof p.name === 'string' ? folded.split(/\s+/).filter((w) => w !== '') : [],
      };
      _patientKeys.set(p, key);
    }
    return key;
  }

  function _isRecord(p) {
    return !!p && typeof p === 'object';
  }

  // The keys also kept by position in PATIENTS: a search then reads of each record only its
  // name, to see that the key at its place still holds, instead of looking the key up beside
  // the record (one read of scattered memory per patient rather than several, which is what a
  // keystroke over a big practice spends its time on).
  let _keysAt = [];

  // The key of the entry at position i of PATIENTS, or null for an entry that is no record.
  function _patientKeyAt(i) {
    const p = Frame.PATIENTS[i];
    if (!_isRecord(p)) return null;
    const key = _keysAt[i];
    if (key && key.name === p.name) return key;
    return (_keysAt[i] = _patientKey(p));
  }

  function _keysInStep() {
    if (_keysAt.length > Frame.PATIENTS.length) _keysAt.length = Frame.PATIENTS.length;
  }

  function _namesLower(query) {
    _keysInStep();
    for (let i = 0; i < Frame.PATIENTS.length; i++) {
      const key = _patientKeyAt(i);
      if (key && key.isText && key.lower === query) return true;
    }
    return false;
  }

  // The first `limit` patients with a word of the name that begins with the query (folded), and
  // whether a name is the query itself (lower case), in one pass over the patients.
  function _searchPatients(query, limit) {
    _keysInStep();
    const folded = ConsultPicker._foldText(query);
    const hits = [];
    let exact = false;
    for (let i = 0; i < Frame.PATIENTS.length && !(exact && hits.length === limit); i++) {
      const key = _patientKeyAt(i);
      if (!key) continue;
      if (!exact && key.isText && key.lower === query) exact = true;
      if (hits.length < limit && key.words.some((w) => w.startsWith(folded))) hits.push(Frame.PATIENTS[i]);
    }
    return { hits, exact };
  }

  function _avatarColor(p) {
    const c = p && p.color;
    return typeof c === 'string' && /^#[0-9A-Fa-f]{3,8}$/.test(c) ? c : 'var(--primary)';
  }

  function filterConsultPatients(q) {
    const dd = Frame._byId('con-patient-dd');
    const typed = Helpers.asString(q).trim();
    const query = typed.toLowerCase();
    if (query === '') {
      ConsultForm._hideDd('con-patient-dd');
      return;
    }
    const { hits, exact } = _searchPatients(query, 6);
    if (hits.length === 0 && exact) {
      ConsultForm._hideDd('con-patient-dd');
      return;
    }
    let html = hits.map((p, i) => {
      const dob = Helpers.asString(p.dob);
      return '<div class="con-dd-item con-pat-item" data-pat="' + i + '"><span class="con-avatar" style="background:' +
        Html.escAttr(_avatarColor(p)) + '">' + Html.esc(Helpers.asString(p.initials)) + '</span><span>' + Html.esc(Helpers.asString(p.name)) + '</span>' +
        (dob && dob !== '—' ? '<span class="con-faint">' + Html.esc(dob) + '</span>' : '') + '</div>';
    }).join('');
    if (!exact) html += '<div class="con-dd-item con-dd-add" data-pat-new="1">Créer "' + Html.esc(typed) + '" comme nouveau patient</div>';
    dd.innerHTML = html;
    dd._hits = hits;
    dd._typed = typed;
    ConsultForm._show('con-patient-dd', true);
  }

  function selectConsultPatient(name) {
    const n = Helpers.asString(name);
    ConsultForm._setVal('con-patient-search', n);
    ConsultForm._setVal('con-patient', n);
    ConsultForm._hideDd('con-patient-dd');
    // A history is copied only from a patient known without doubt: namesakes give none.
    const same = Frame.PATIENTS.filter((p) => p && p.name === n);
    const ante = same.length === 1 ? Helpers.asString(same[0].antecedents) : '';
    if (ante.trim() !== '' && ante !== '—' && ConsultForm._val('con-antecedents').trim() === '') ConsultForm._setVal('con-antecedents', ante);
    ConsultForm._drawHistoryFor(n);
  }

  async function _createPatient(fields, successText) {
    let record;
    try {
      record = await Patients.createPatient(fields);
    } catch (err) {
      Frame.notify('Erreur de sauvegarde : ' + Native._errorText(err), 'error');
      return false;
    }
    if (!record) return false;
    Frame.notify(record.name + successText, 'success');
    return true;
  }

  async function createAndSelectPatient(typed) {
    const name = Helpers.asString(typed).trim();
    if (name === '' || Frame.creating('patient')) return;
    const stored = Frame.PATIENTS.find((p) => p && Helpers.asString(p.name).toLowerCase() === name.toLowerCase());
    if (stored) {
      selectConsultPatient(Helpers.asString(stored.name));
      return;
    }
    const words = name.split(/\s+/);
    const first = words[0];
    const last = words.length > 1 ? words.slice(1).join(' ') : first;
    const fields = { name, initials: Helpers.initialOf(first) + Helpers.initialOf(last), dob: '—', age: 0 };
    const token = ConsultForm._consultFormToken;
    if (await _createPatient(fields, ' créé') && token === ConsultForm._consultFormToken) selectConsultPatient(name);
  }

  function toggleConsultQuickAdd() {
    const open = !ConsultForm._shown('con-quick-add');
    ConsultForm._show('con-quick-add', open);
    if (open) Frame._byId('qp-last').focus();
  }

  function _resetQuickAdd() {
    for (const id of ['qp-last', 'qp-first', 'qp-dob-d', 'qp-dob-m', 'qp-dob-y']) ConsultForm._setVal(id, '');
    ConsultForm._show('con-quick-add', false);
  }

  function qpDobAdv(field, nextId, len) {
    if (!field || field.value.length < len) return;
    if (nextId) Frame._byId(nextId).focus();
    else quickAddPatient();
  }

  // A complete date must be a real day of the calendar and not lie ahead.
  function _quickDob(d, m, y, now) {
    if (!d || !m || !y || y.length !== 4) return { rawDob: '', dob: '—', age: 0 };
    if (!/^\d{1,2}$/.test(d) || !/^\d{1,2}$/.test(m) || !/^\d{4}$/.test(y)) return null;
    const [dn, mn, yn] = [Number(d), Number(m), Number(y)];
    const date = Helpers.calendarDate(yn, mn, dn);
    if (!date) return null;
    const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
    if (date > today) return null;
    const rawDob = yn + '-' + Helpers.pad2(mn) + '-' + Helpers.pad2(dn);
    return { rawDob, dob: Helpers.pad2(dn) + '/' + Helpers.pad2(mn) + '/' + yn, age: Patients._ageInYears(rawDob, now) };
  }

  async function quickAddPatient() {
    if (Frame.creating('patient')) return;
    const last = ConsultForm._val('qp-last').trim();
    const first = ConsultForm._val('qp-first').trim();
    if (last === '') {
      Frame.notify('Le nom est requis.', 'error');
      return;
    }
    const name = first ? last + ' ' + first : last;
    if (_namesLower(name.toLowerCase())) {
      Frame.notify('Ce patient existe déjà.', 'error');
      return;
    }
    const now = new Date();
    const dob = _quickDob(ConsultForm._val('qp-dob-d').trim(), ConsultForm._val('qp-dob-m').trim(), ConsultForm._val('qp-dob-y').trim(), now);
    if (!dob) {
      Frame.notify('Date de naissance invalide.', 'error');
      return;
    }
    const fields = {
      name,
      initials: (first ? Helpers.initialOf(first) : '') + Helpers.initialOf(last),
      ...dob,
    };
    const token = ConsultForm._consultFormToken;
    if (!(await _createPatient(fields, ' ajouté')) || token !== ConsultForm._consultFormToken) return;
    selectConsultPatient(name);
    _resetQuickAdd();
  }

  // The keys kept by position go with the patients when the lock or the reset empties the page.
  function _forgetKeys() {
    _keysAt = [];
  }

  // ── Handlers, attached as the script loads ──
  (function attachSearch() {
    if (!Frame._byId('newConsultModal')) return;
    const search = Frame._byId('con-patient-search');
    search.addEventListener('input', () => {
      // The consultation goes to the patient the field shows, not to one chosen before.
      ConsultForm._setVal('con-patient', '');
      filterConsultPatients(search.value);
    });
    Keyboard._hideListOnBlur(search, 'con-patient-dd', 200);
    search.addEventListener('keydown', (e) => {
      if (ConsultForm._ddKey(e, 'con-patient-dd') || e.key !== 'Enter') return;
      e.preventDefault();
      if (!ConsultForm._shown('con-patient-dd') || !Frame._byId('con-patient-dd').querySelector('.con-dd-item')) Frame._byId('con-motif-input').focus();
    });
    Frame._byId('con-patient-dd').addEventListener('mousedown', (e) => {
      const dd = Frame._byId('con-patient-dd');
      const item = e.target.closest('[data-pat], [data-pat-new]');
      if (!item) return;
      e.preventDefault();
      if (item.dataset.patNew) {
        createAndSelectPatient(dd._typed);
        return;
      }
      const p = (dd._hits || [])[Number(item.dataset.pat)];
      if (p) selectConsultPatient(Helpers.asString(p.name));
    });
    Frame._byId('btn-con-quick-add').addEventListener('click', toggleConsultQuickAdd);
    Frame._byId('btn-qp-add').addEventListener('click', quickAddPatient);
    Frame._byId('qp-last').addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        Frame._byId('qp-first').focus();
      }
    });
    Frame._byId('qp-first').addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        Frame._byId('qp-dob-d').focus();
      }
    });
    for (const id of ['qp-dob-d', 'qp-dob-m', 'qp-dob-y']) {
      const field = Frame._byId(id);
      field.addEventListener('input', () => qpDobAdv(field, field.dataset.next, Number(field.dataset.len)));
    }
    Frame._byId('qp-dob-y').addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        quickAddPatient();
      }
    });
  })();

  return {
    _patientKey, _patientKeyAt, _forgetKeys, selectConsultPatient, createAndSelectPatient,
    toggleConsultQuickAdd, _resetQuickAdd, qpDobAdv, quickAddPatient,
  };
})();
