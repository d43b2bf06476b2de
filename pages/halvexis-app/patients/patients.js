// The patients screen: the filtered list and the creation of a patient that every other screen
// calls. The read-only record is in record.js, the form that adds and edits patients in form.js.
// Records live in PATIENTS and are saved one at a time.
//
// Values never go into inline handler code: rows and buttons carry ids in data-* attributes and
// a few delegated listeners read them, so a name with quotes or markup stays plain text.

const Patients = (() => {
  const PAT_LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
  const PAT_COLLATOR = new Intl.Collator('fr', { sensitivity: 'base' });

  let activePatientId = null;
  let patFilterLetter = '';
  let patFilterAge = 'all';

  const ICON_CLOCK = '<svg width="15" height="15" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/></svg>';
  const ICON_ARROW = '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M9 6l6 6-6 6"/></svg>';
  const ICON_PERSON = '<svg width="30" height="30" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"><path d="M20 21v-2a4 4 0 0 0-4-4H8a4 4 0 0 0-4 4v2"/><circle cx="12" cy="7" r="4"/></svg>';
  const ICON_MAGNIFIER = '<svg width="30" height="30" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round"><circle cx="11" cy="11" r="7"/><path d="M21 21l-4.3-4.3"/></svg>';

  // ── Reading records ── (records made elsewhere may lack any field but id)
  function _patName(p) {
    return p && p.name !== null && p.name !== undefined ? String(p.name) : '';
  }

  function _patAge(p) {
    const age = Number(p && p.age);
    return Number.isFinite(age) ? age : 0;
  }

  function _patAlerts(p) {
    return p && Array.isArray(p.alerts) ? p.alerts : [];
  }

  function _findPatient(id) {
    if (id === null || id === undefined) return undefined;
    return Frame.PATIENTS.find((p) => p && String(p.id) === String(id));
  }

  // A stored colour goes into a style attribute, so only a plain hex colour is taken.
  function _patColor(p) {
    const c = p && p.color;
    return typeof c === 'string' && /^#[0-9A-Fa-f]{3,8}$/.test(c) ? c : 'var(--primary)';
  }

  function _orDash(v) {
    return v === null || v === undefined || v === '' ? '—' : String(v);
  }

  function _patSearchText() {
    const field = Frame._byId('patSearch');
    return field ? field.value : '';
  }

  function _redrawPatients() {
    renderPatients(_patSearchText());
  }

  // Whole calendar years: the age goes up on the birthday itself, also across leap years.
  function _ageInYears(rawDob, now) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(rawDob);
    if (!m) return 0;
    const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
    let age = now.getFullYear() - y;
    const month = now.getMonth() + 1;
    if (month < mo || (month === mo && now.getDate() < d)) age--;
    return age > 0 ? age : 0;
  }

  // ── The list ──
  function _seenThisMonth() {
    // Consultation dates are local calendar days, so the month is the local one.
    const month = Helpers.toIso(new Date()).slice(0, 7);
    const names = new Set();
    for (const c of Frame.CONSULTS) {
      if (c && typeof c.date === 'string' && c.date.startsWith(month) && typeof c.patient === 'string') {
        names.add(c.patient);
      }
    }
    return names;
  }

  // ── The rows ──
  // One row element per record, built the first time the row is shown and kept from then on: a
  // search, a filter or a letter takes rows out of the list and puts them back in their place,
  // and a redraw over records that did not change touches nothing (with thousands of patients,
  // building the markup again takes longer than a frame). A row is built again only when what it
  // shows changed: one of the record's shown fields, its namesake mark or the history button.
  //
  // Each record in PATIENTS has an entry: { record, el, sep, raw, shown, name, lower, initial,
  // namesake, withHistory, stamp, next }. `el` is the row (null until it is shown), `sep` the
  // separator drawn above it when it opens a run of its initial, `shown` what the row was built
  // from, `raw` the record's fields `shown` was made from. A record listed twice has a second
  // entry (`next`).
  const _entries = new Map();
  // Every entry in the list's order, and PATIENTS as that order was made from it.
  let _sorted = [];
  let _listed = [];
  let _syncStamp = 0;
  // The shown entries by patient id (the first one for an id held twice), made when first asked
  // for after a redraw, and the row marked.
  let _shownById = null;
  let _markedRow = null;

  // What a row shows of its record, in the forms its markup takes them.
  function _shownFields(p) {
    const dob = p.dob === null || p.dob === undefined || p.dob === '' ? null : String(p.dob);
    return [Helpers.asText(p.id), _patColor(p), p.initials ? String(p.initials) : '?', _patName(p), _patAge(p),
      _orDash(p.phone), dob];
  }

  // The record's fields a row is made from, as they are, when none is an object (an object may
  // show otherwise under the same identity); else null, and the shown fields are made each time.
  function _rawFields(p) {
    const raw = [p.id, p.color, p.initials, p.name, p.age, p.phone, p.dob];
    return raw.every((v) => typeof v !== 'object' || v === null) ? raw : null;
  }

  // Whether the record still holds the fields `raw` holds: its shown fields are then unchanged.
  function _sameRaw(raw, p) {
    return raw !== null && raw[0] === p.id && raw[1] === p.color && raw[2] === p.initials && raw[3] === p.name &&
      raw[4] === p.age && raw[5] === p.phone && raw[6] === p.dob;
  }

  function _sameFields(a, b) {
    if (a === null) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  function _newEntry(record) {
    return { record, el: null, sep: null, raw: null, shown: null, name: '', lower: '', initial: '',
      namesake: false, withHistory: false, stamp: 0, next: null };
  }

  // The row and its separator leave the list; they are built again when next shown.
  function _dropElements(e) {
    if (e.el) e.el.remove();
    if (e.sep) e.sep.remove();
    e.el = null;
    e.sep = null;
  }

  // Brings the entries up to date with PATIENTS: new records get an entry, removed ones lose
  // theirs, a record whose shown fields changed loses its row, and the order is made again when
  // a record came, went or was renamed. Records are read afresh each time, as any script may
  // have changed them in place.
  function _syncEntries() {
    const stamp = ++_syncStamp;
    const sameRecords = Frame.PATIENTS.length === _listed.length && Frame.PATIENTS.every((p, i) => p === _listed[i]);
    let reorder = !sameRecords;
    const inOrder = [];
    for (const p of Frame.PATIENTS) {
      if (!p) continue;
      let e = _entries.get(p);
      if (!e) {
        e = _newEntry(p);
        _entries.set(p, e);
      }
      while (e.stamp === stamp) {
        if (!e.next) e.next = _newEntry(p);
        e = e.next;
      }
      e.stamp = stamp;
      if (!_sameRaw(e.raw, p)) {
        const shown = _shownFields(p);
        if (!_sameFields(e.shown, shown)) {
          if (e.shown === null || e.shown[3] !== shown[3]) reorder = true;
          _dropElements(e);
          e.shown = shown;
          e.name = shown[3];
          e.lower = e.name.toLowerCase();
          e.initial = Helpers.initialOf(e.name);
        }
        e.raw = _rawFields(p);
      }
      inOrder.push(e);
    }
    if (!sameRecords) {
      for (const [p, first] of _entries) {
        let kept = null;
        let last = null;
        for (let e = first; e; e = e.next) {
          if (e.stamp !== stamp) {
            _dropElements(e);
            continue;
          }
          if (last) last.next = e;
          else kept = e;
          last = e;
        }
        if (last) last.next = null;
        if (kept) _entries.set(p, kept);
        else _entries.delete(p);
      }
      _listed = Frame.PATIENTS.slice();
    }
    if (reorder) {
      // A stable sort: namesakes keep the order of PATIENTS, as the list always showed them.
      inOrder.sort((a, b) => PAT_COLLATOR.compare(a.name, b.name));
      _sorted = inOrder;
    }
  }

  function _inAgeGroup(p) {
    const age = _patAge(p);
    if (patFilterAge === 'enfant') return age < 19;
    if (patFilterAge === 'adulte') return age >= 19 && age <= 60;
    if (patFilterAge === 'senior') return age > 60;
    return true;
  }

  // The entries that the search and the filters keep, in the list's order.
  function _filteredEntries(query) {
    const alertsOnly = Frame._byId('pat-f-alerts').checked;
    const seen = Frame._byId('pat-f-recent').checked ? _seenThisMonth() : null;
    return _sorted.filter((e) => (!query || e.lower.includes(query)) &&
      (!patFilterLetter || e.initial === patFilterLetter) &&
      _inAgeGroup(e.record) &&
      (!alertsOnly || _patAlerts(e.record).length > 0) &&
      (!seen || seen.has(e.name)));
  }

  function _drawLetterBar() {
    const available = new Set(_sorted.map((e) => e.initial));
    let html = '';
    for (const l of PAT_LETTERS) {
      let cls = 'pat-letter';
      if (l === patFilterLetter) cls += ' active';
      else if (!available.has(l)) cls += ' faint';
      html += '<button type="button" class="' + cls + '" data-letter="' + l + '">' + l + '</button>';
    }
    if (html === _patLettersHtml) return;
    Frame._byId('pat-letters').innerHTML = html;
    _patLettersHtml = html;
  }

  // What the letter bar shows now: the same markup leaves its buttons alone.
  let _patLettersHtml = null;

  function _consultsScreenReady() {
    return !!Frame._byId('conSearch');
  }

  // The selected mark is not part of a row's markup: it moves in place (_markSelectedRow), so
  // opening or closing a record leaves the list as it is.
  function _patientRow(p, namesake, withHistory) {
    const name = _patName(p);
    const initials = p.initials ? String(p.initials) : '?';
    let meta = Html.esc(_patAge(p)) + ' ans · ' + Html.esc(_orDash(p.phone));
    if (namesake && p.dob !== null && p.dob !== undefined && p.dob !== '') meta += ' · né(e) ' + Html.esc(p.dob);
    return '<div class="pat-row" tabindex="0" data-pid="' + Html.escAttr(p.id) + '">' +
      '<div class="pat-avatar" style="background:' + Html.escAttr(_patColor(p)) + '">' + Html.esc(initials) + '</div>' +
      '<div class="pat-main"><div class="pat-name">' + Html.esc(name) +
      (namesake ? ' <span class="pat-namesake">(homonyme)</span>' : '') + '</div>' +
      '<div class="pat-meta">' + meta + '</div></div>' +
      (withHistory
        ? '<button type="button" class="pat-hist" title="Voir consultations" data-hist="' + Html.escAttr(p.id) + '">' + ICON_CLOCK + '</button>'
        : '') +
      '<span class="pat-arrow">' + ICON_ARROW + '</span></div>';
  }

  // Builds the rows that are missing or show something else than `namesakes` and `withHistory`
  // ask for, all in one markup, and puts each new row where its old one stood.
  function _buildRows(shown, namesakes, withHistory) {
    const stale = shown.filter((e) => !e.el || e.namesake !== namesakes.has(e) || e.withHistory !== withHistory);
    if (stale.length === 0) return;
    const box = document.createElement('div');
    box.innerHTML = stale.map((e) => _patientRow(e.record, namesakes.has(e), withHistory)).join('');
    const built = Array.from(box.children);
    stale.forEach((e, i) => {
      const row = built[i];
      if (e.el) e.el.replaceWith(row);
      e.el = row;
      e.namesake = namesakes.has(e);
      e.withHistory = withHistory;
    });
  }

  function _separatorOf(e) {
    if (!e.sep) {
      e.sep = document.createElement('div');
      e.sep.className = 'pat-sep';
      e.sep.textContent = e.initial;
    }
    return e.sep;
  }

  // The list is placed by frame/window-list.js, which leaves in place every element that stays. A
  // long list is drawn as a window: only the rows and separators near the screen are in the
  // list, each the element of its entry as in a list drawn whole, and the list keeps the height
  // of all of them. `_items` are the entries shown and, before each run of an initial, its
  // separator ({ head: entry }), in the list's order.
  // A list of a few hundred patients stays whole: its rows off screen cost little to keep.
  const PAT_WINDOW_MIN = 1000; // lists of more rows and separators than this are windowed
  let _items = [];
  let _itemNamesakes = new Set();
  let _itemsWithHistory = false;
  const _win = WindowList.create({
    el: Frame._byId('patientsList'), rowSelector: '.pat-row', spacerClass: 'pat-spacer', rowH: 58, headH: 29,
    isHead: (i) => _items[i].head !== undefined, make: _windowNodes, drawn: _markSelectedRow,
  });

  function _windowNodes(indices) {
    const rows = [];
    for (const i of indices) if (_items[i].head === undefined) rows.push(_items[i]);
    _buildRows(rows, _itemNamesakes, _itemsWithHistory);
    return indices.map((i) => (_items[i].head !== undefined ? _separatorOf(_items[i].head) : _items[i].el));
  }

  function _shownEntry(id) {
    if (_shownById === null) {
      _shownById = new Map();
      for (const it of _items) if (it.head === undefined && !_shownById.has(it.shown[0])) _shownById.set(it.shown[0], it);
    }
    return _shownById.get(String(id));
  }

  function _markSelectedRow() {
    if (_markedRow) _markedRow.classList.remove('selected');
    _markedRow = null;
    if (activePatientId === null) return;
    const shown = _shownEntry(activePatientId);
    const row = shown && shown.el;
    if (!row) return;
    row.classList.add('selected');
    _markedRow = row;
  }

  // Brings a patient's row on screen in a list drawn as a window (the guided tour points at it);
  // a list drawn whole already holds every row.
  function showPatientRow(id) {
    const shown = _shownEntry(id);
    if (shown && _win.windowed) _win.reveal(_items.indexOf(shown));
  }

  function renderPatients(q) {
    const query = String(q === null || q === undefined ? '' : q).toLowerCase().trim();
    _syncEntries();
    const shown = _filteredEntries(query);
    _drawLetterBar();

    const listEl = Frame._byId('patientsList');
    const emptyEl = Frame._byId('patientsEmpty');
    if (shown.length === 0) {
      _items = [];
      _itemNamesakes = new Set();
      _win.setItems(0, false);
      _win.forget();
      listEl.classList.remove('pat-windowed');
      listEl.replaceChildren();
      _shownById = null;
      _markSelectedRow();
      listEl.style.display = 'none';
      emptyEl.innerHTML = query === '' && Frame.PATIENTS.length === 0
        ? '<div class="empty-icon">' + ICON_PERSON + '</div><p><strong>Aucun patient pour l\'instant</strong></p>' +
          '<span>Commencez par enregistrer votre premier patient</span>' +
          '<button type="button" class="btn btn-primary btn-sm" data-action="new-patient">+ Nouveau patient</button>'
        : '<div class="empty-icon">' + ICON_MAGNIFIER + '</div><p>Aucun patient trouvé</p>';
      emptyEl.style.display = '';
      return;
    }

    // Namesakes among the rows shown: the same name, whatever its case.
    const counts = new Map();
    for (const e of shown) counts.set(e.lower, (counts.get(e.lower) || 0) + 1);
    const namesakes = new Set(shown.filter((e) => counts.get(e.lower) > 1));
    const withHistory = _consultsScreenReady();

    const items = [];
    let initial = null;
    for (const e of shown) {
      if (e.initial !== initial) {
        initial = e.initial;
        items.push({ head: e });
      }
      items.push(e);
    }
    emptyEl.style.display = 'none';
    if (emptyEl.firstChild) emptyEl.innerHTML = '';
    listEl.style.display = '';
    const windowed = items.length > PAT_WINDOW_MIN;
    _items = items;
    _shownById = null;
    _itemNamesakes = namesakes;
    _itemsWithHistory = withHistory;
    _win.setItems(items.length, windowed);
    listEl.classList.toggle('pat-windowed', windowed);
    if (windowed) {
      _win.draw();
      return;
    }
    _win.place([[0, items.length]]);
  }

  // Typing redraws once per frame at most: keys that arrive while a long list is being drawn are
  // taken together by the next redraw.
  let _patSearchFrame = null;

  function filterPatients() {
    if (_patSearchFrame !== null) return;
    _patSearchFrame = requestAnimationFrame(() => {
      _patSearchFrame = null;
      renderPatients(_patSearchText());
    });
  }

  function patSetLetter(l) {
    patFilterLetter = l === patFilterLetter ? '' : l;
    _redrawPatients();
  }

  function patSetAge(v) {
    patFilterAge = v;
    document.querySelectorAll('.pat-age-btn').forEach((b) => b.classList.toggle('active', b.dataset.val === v));
    _redrawPatients();
  }

  function _setPatSwitch(id, on) {
    Frame._byId(id).checked = on;
    Frame._byId(id + '-vis').classList.toggle('on', on);
    document.querySelector('.pat-toggle-row[data-toggle="' + id + '"]').setAttribute('aria-checked', String(on));
  }

  function patToggle(id) {
    _setPatSwitch(id, !Frame._byId(id).checked);
    _redrawPatients();
  }

  function patResetFilters() {
    patFilterLetter = '';
    _setPatSwitch('pat-f-alerts', false);
    _setPatSwitch('pat-f-recent', false);
    patSetAge('all');
  }

  // ── Creating a patient ──
  // Every way of making a patient comes here (the form, the agenda's and the consultation's
  // quick additions, the guided tour's example), one creation on its way at a time: the record
  // joins PATIENTS only once its save has answered, so a second one meanwhile would pass the
  // callers' duplicate tests and create it twice. The record is made from `fields`, stored, then
  // listed; `busy` as for createOnce. Answers the record, or null when another patient's creation
  // was on its way; a refusal rejects, for each caller to tell in its own words.
  async function createPatient(fields, busy) {
    const record = Frame.newPatientRecord(fields);
    if (!(await Frame.createOnce('patient', () => Frame._sendPatient(record), busy))) return null;
    Frame.PATIENTS.push(record);
    _redrawPatients();
    return record;
  }

  // ── Handlers, attached as the script loads ──
  function _openNewPatientForm() {
    Dialogs.openModal('addPatientModal');
  }

  Frame._byId('page-patients').querySelectorAll('[data-go]').forEach((a) => {
    a.addEventListener('click', () => Frame.goPage(a.dataset.go));
  });
  Frame._byId('btn-new-patient').addEventListener('click', _openNewPatientForm);
  Frame._byId('patSearch').addEventListener('input', filterPatients);
  Frame._byId('pat-letters').addEventListener('click', (e) => {
    const b = e.target.closest('[data-letter]');
    if (b) patSetLetter(b.dataset.letter);
  });
  document.querySelectorAll('.pat-age-btn').forEach((b) => {
    b.addEventListener('click', () => patSetAge(b.dataset.val));
  });
  document.querySelectorAll('.pat-toggle-row[data-toggle]').forEach((row) => {
    row.addEventListener('click', () => patToggle(row.dataset.toggle));
  });
  Frame._byId('btn-pat-reset').addEventListener('click', patResetFilters);
  Frame._byId('patientsList').addEventListener('click', (e) => {
    const hist = e.target.closest('.pat-hist');
    if (hist) {
      PatientRecord._goPatientHist(hist.dataset.hist);
      return;
    }
    const row = e.target.closest('.pat-row');
    if (row) PatientRecord.openPatient(row.dataset.pid);
  });
  // A row holds its own history button, so it is no button itself (a control inside a control is
  // lost to assistive technology): Enter and Space start it here, as the frame does for buttons.
  Frame._byId('patientsList').addEventListener('keydown', (e) => {
    if ((e.key !== 'Enter' && e.key !== ' ') || e.ctrlKey || e.altKey || e.metaKey) return;
    if (!(e.target instanceof HTMLElement) || !e.target.matches('.pat-row')) return;
    e.preventDefault();
    e.target.click();
  });
  Frame._byId('patientsEmpty').addEventListener('click', (e) => {
    if (e.target.closest('[data-action="new-patient"]')) _openNewPatientForm();
  });

  // ── The screen, for the frame (frame/main.js) ──
  // The frame draws through the namespace, as the page names the drawings.
  Frame.registerScreen({
    name: 'patients',
    // The search field keeps its text across page switches, so the list follows it.
    draw: () => Patients.renderPatients(Frame._byId('patSearch') ? Frame._byId('patSearch').value : ''),
    fill: [{ label: 'renderPatients', run: () => Patients.renderPatients(''), startup: 2, redraw: 1 }],
    // The last record shown goes with the page's data, hidden dialog included.
    clear: () => PatientRecord._emptyRecord(),
    // Whichever dialog closed, no record stays open and the patient form is empty again.
    overlayClosed: () => {
      if (activePatientId !== null) {
        Patients.selectPatient(null);
        const search = Frame._byId('patSearch');
        Patients.renderPatients(search ? search.value : '');
      }
      const npId = Frame._byId('np-id');
      if (npId && npId.value !== '') PatientForm.resetPatientForm();
    },
    shortcuts: [
      { key: 'm', run: () => Dialogs.openModal('addPatientModal') },
      // The consultations' search field comes first where the page has it.
      { key: 'k', rank: 2, run: () => Dialogs._focusSearchField('patSearch') },
    ],
  });

  // The patient whose record is open (null: none); marking the list is left to the caller.
  function selectPatient(id) {
    activePatientId = id;
  }

  // Both filters at once, without drawing: the caller draws the list when it is ready.
  function setFilters(letter, age) {
    patFilterLetter = letter;
    patFilterAge = age;
  }

  return {
    get activePatientId() { return activePatientId; },
    get patFilterLetter() { return patFilterLetter; },
    get patFilterAge() { return patFilterAge; },
    selectPatient, setFilters,
    _patName, _patAge, _patAlerts, _findPatient, _orDash, _redrawPatients, _ageInYears, _consultsScreenReady,
    _markSelectedRow, renderPatients, showPatientRow, filterPatients, patSetLetter, patResetFilters,
    createPatient,
  };
})();
