// The consultation dialog: its form, the prescription rows, the linked operation, the reading,
// filling and resetting of the fields. Saving, the clearing with its undo and the dialog's
// handlers live in form-save.js, held consultations and the timer in hold.js, the diagnosis,
// the examination links and the patient search in picker.js.
//
// Values never go into inline handler code: rows, entries and chips carry their position or id
// in data-* attributes and delegated listeners read them.

const ConsultForm = (() => {
  // The rows of the open form: { name, dosage, posologie, duree }.
  const prescSelected = [];
  // How long the undo banner of a clearing stays.
  const CLEAR_UNDO_MS = 6000;
  let _clearUndoSnapshot = null;
  let _clearUndoTimer = null;
  // Bumped by every reset of the form: an answer that comes back for an older form leaves the
  // form alone.
  let _consultFormToken = 0;
  // The history text as the form was loaded: an edit pushes the history to the patient only when
  // the doctor changed it.
  let _consultHistoryAtLoad = '';

  // ── Small readers ──
  function _val(id) {
    const el = Frame._byId(id);
    return el ? el.value : '';
  }

  function _setVal(id, v) {
    const el = Frame._byId(id);
    if (el) el.value = Helpers.asText(v);
  }

  function _show(id, shown, display) {
    const el = Frame._byId(id);
    if (el) el.style.display = shown ? display || 'block' : 'none';
  }

  function _shown(id) {
    const el = Frame._byId(id);
    return !!el && el.style.display !== 'none';
  }

  function _dashEmpty(v) {
    const s = Helpers.asString(v);
    return s === '—' ? '' : s;
  }

  function _cut(s, n) {
    return Array.from(s).slice(0, n).join('');
  }

  function _findConsult(id) {
    if (id === null || id === undefined || id === '') return undefined;
    return Frame.CONSULTS.find((c) => c && String(c.id) === String(id));
  }

  // Plain decimals only, a comma allowed as the decimal point; anything else is no amount.
  function _safeMoney(s) {
    let text;
    if (typeof s === 'number') text = String(s);
    else if (typeof s === 'string') text = s.trim();
    else return 0;
    if (!/^\d+(?:[.,]\d+)?$/.test(text)) return 0;
    const n = Number(text.replace(',', '.'));
    return Number.isFinite(n) && n >= 0 && n < 1e10 ? n : 0;
  }

  function _doctorName() {
    const nom = Frame.__profilCache && typeof Frame.__profilCache.nom === 'string' ? Frame.__profilCache.nom.trim() : '';
    return 'Dr. ' + (nom || '—');
  }


  // ── Prescription rows ──
  function _catalogue() {
    return Array.isArray(Meds.MEDICAMENTS) ? Meds.MEDICAMENTS : [];
  }

  function _wordStarts(text, query) {
    return Helpers.asString(text).toLowerCase().split(/\s+/).some((w) => w !== '' && w.startsWith(query));
  }

  // The input is the truth once it is drawn: a posology emptied there stays empty.
  function _syncPrescInputs() {
    prescSelected.forEach((row, i) => {
      const pos = Frame._byId('presc-pos-' + i);
      const dur = Frame._byId('presc-dur-' + i);
      if (pos) row.posologie = pos.value;
      if (dur) row.duree = dur.value;
    });
  }

  function _prescItems() {
    _syncPrescInputs();
    return prescSelected.map((r) => ({ name: Helpers.asString(r.name), pos: Helpers.asString(r.posologie).trim(), dur: Helpers.asString(r.duree).trim() }));
  }

  function _prescText(items) {
    return items.map((it) => it.name + (it.pos ? ' ' + it.pos : '') + (it.dur ? ' (' + it.dur + ')' : '')).join('\n');
  }

  function parsePrescLines(text) {
    const s = Helpers.asString(text);
    if (s.trim() === '' || s.trim() === '—') return [];
    const rows = [];
    for (const raw of s.split(/\r?\n/)) {
      const line = raw.trim();
      if (line === '') continue;
      const dash = line.indexOf('—');
      if (dash < 1) {
        rows.push({ name: line, dosage: '', posologie: '', duree: '' });
        continue;
      }
      let rest = line.slice(dash + 1).trim();
      let duree = '';
      const m = /\(([^()]*)\)\s*$/.exec(rest);
      if (m) {
        duree = m[1].trim();
        rest = rest.slice(0, m.index).trim();
      }
      rows.push({ name: line.slice(0, dash).trim(), dosage: '', posologie: rest, duree });
    }
    return rows;
  }

  function renderPrescRows() {
    const body = Frame._byId('presc-rows');
    if (!body) return;
    body.innerHTML = prescSelected.map((r, i) =>
      '<tr class="presc-row"><td class="presc-name">' + Html.esc(r.name) +
      (r.dosage ? ' <span class="presc-dosage">' + Html.esc(r.dosage) + '</span>' : '') + '</td>' +
      '<td><input type="text" class="input presc-in" id="presc-pos-' + i + '" placeholder="ex: 2cp/j" value="' + Html.escAttr(r.posologie) + '" aria-label="Posologie"></td>' +
      '<td><input type="text" class="input presc-in" id="presc-dur-' + i + '" placeholder="ex: 7j" value="' + Html.escAttr(r.duree) + '" aria-label="Durée"></td>' +
      '<td><button type="button" class="con-x" data-row="' + i + '" aria-label="Retirer">×</button></td></tr>'
    ).join('');
  }

  function _hideDd(id) {
    _show(id, false);
  }

  // Arrow keys walk the entries of a field's list and Enter takes the one marked, as a mouse press
  // would; answers whether Enter was taken that way.
  function _ddKey(e, listId) {
    const list = Frame._byId(listId);
    const items = list && list.style.display !== 'none' ? [...list.querySelectorAll('.con-dd-item')] : [];
    const at = items.findIndex((el) => el.classList.contains('active'));
    if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && items.length) {
      e.preventDefault();
      const next = e.key === 'ArrowDown' ? (at + 1) % items.length : (at <= 0 ? items.length : at) - 1;
      items.forEach((el, i) => el.classList.toggle('active', i === next));
      items[next].scrollIntoView({ block: 'nearest' });
      return false;
    }
    if (e.key === 'Enter' && at >= 0) {
      e.preventDefault();
      items[at].dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
      return true;
    }
    return false;
  }

  function filterPrescMed(q) {
    const dd = Frame._byId('presc-dd');
    const typed = Helpers.asString(q).trim();
    if (typed === '') {
      _hideDd('presc-dd');
      return;
    }
    const query = typed.toLowerCase();
    const hits = _catalogue().filter((m) => m && _wordStarts(m.name, query)).slice(0, 2);
    if (hits.length === 0) {
      dd.innerHTML = '<div class="con-dd-hint">Appuyer sur <span class="kbd">Entrée</span> pour ajouter «\u00a0' + Html.esc(typed) + '\u00a0»</div>';
    } else {
      dd.innerHTML = hits.map((m, i) =>
        '<div class="con-dd-item" data-med="' + i + '">' + Html.esc(Helpers.asString(m.name)) +
        (m.dosage ? ' <span class="presc-dosage">' + Html.esc(Helpers.asString(m.dosage)) + '</span>' : '') + '</div>'
      ).join('');
    }
    dd._hits = hits;
    _show('presc-dd', true);
  }

  function autoRegisterMed(name, dosage) {
    const clean = Helpers.asString(name).trim();
    if (clean === '' || typeof Meds === 'undefined' || !Array.isArray(Meds.MEDICAMENTS)) return;
    const key = clean.toLowerCase();
    if (Meds.MEDICAMENTS.some((m) => m && Helpers.asString(m.name).trim().toLowerCase() === key)) return;
    Meds.MEDICAMENTS.push({ name: clean, dosage: Helpers.asString(dosage), forme: '' });
    Meds.saveMeds();
  }

  function addPrescMed(name, dosage) {
    const clean = Helpers.asString(name).trim();
    if (clean === '') return;
    _syncPrescInputs();
    if (!prescSelected.some((r) => r.name === clean)) {
      prescSelected.push({ name: clean, dosage: Helpers.asString(dosage), posologie: '', duree: '' });
    }
    renderPrescRows();
    _setVal('presc-search', '');
    _hideDd('presc-dd');
    autoRegisterMed(clean, dosage);
  }

  function addPrescManual() {
    const typed = _val('presc-search').trim();
    if (typed !== '') addPrescMed(typed, '');
  }

  // A row is removed by its position, so another row of the same name stays; a name removes the
  // first row of that name.
  function removePrescMed(which) {
    _syncPrescInputs();
    const idx = typeof which === 'number' ? which : prescSelected.findIndex((r) => r.name === which);
    if (idx >= 0 && idx < prescSelected.length) prescSelected.splice(idx, 1);
    renderPrescRows();
  }

  function _setRows(rows) {
    prescSelected.length = 0;
    for (const r of rows) prescSelected.push(r);
    renderPrescRows();
  }

  function _rowsOf(c) {
    if (Array.isArray(c.prescStruct) && c.prescStruct.length > 0) {
      return c.prescStruct.filter((it) => it && typeof it === 'object').map((it) => ({
        name: Helpers.asString(it.name), dosage: '', posologie: Helpers.asString(it.pos), duree: Helpers.asString(it.dur),
      }));
    }
    return parsePrescLines(c.presc);
  }

  // ── Linked operation ──
  function _operations() {
    return Frame.APPTS.filter((a) => a && a.type === 'operation');
  }

  function _opDateLine(a) {
    const start = Number(a.start);
    return Helpers.displayDate(Helpers.asString(a.date)) + ' · ' + (Number.isFinite(start) ? Helpers.minToTime(start) : '');
  }

  function _opStatusBadge(a) {
    return a.status === 'completed'
      ? '<span class="badge badge-green">Terminée</span>'
      : '<span class="badge badge-orange">En attente</span>';
  }

  function filterConsultOps(q) {
    const dd = Frame._byId('con-op-dd');
    const query = Helpers.asString(q).trim().toLowerCase();
    const ops = _operations().filter((a) => query === '' || _wordStarts(a.patient, query));
    dd.innerHTML = ops.length === 0
      ? '<div class="con-dd-hint">Aucune opération planifiée</div>'
      : ops.map((a) =>
        '<div class="con-dd-item" data-op="' + Html.escAttr(a.id) + '"><span class="con-dot ' +
        (a.status === 'completed' ? 'green' : 'red') + '"></span>' + Html.esc(Helpers.asString(a.patient)) +
        ' <span class="con-faint">' + Html.esc(_opDateLine(a)) + '</span> ' + _opStatusBadge(a) + '</div>'
      ).join('');
    _show('con-op-dd', true);
  }

  function selectConsultOp(id) {
    const a = Frame.APPTS.find((x) => x && String(x.id) === String(id));
    if (!a) return;
    _setVal('con-op-id', a.id);
    Frame._byId('con-op-selected-label').textContent = Helpers.asString(a.patient);
    Frame._byId('con-op-selected-date').textContent = _opDateLine(a);
    Frame._byId('con-op-selected-status').innerHTML = _opStatusBadge(a);
    _show('con-op-selected', true, 'flex');
    _show('con-op-search-wrap', false);
    _setVal('con-op-search', '');
    _hideDd('con-op-dd');
    const amount = _safeMoney(a.montant);
    if (amount !== 0) _setVal('con-montant', amount);
  }

  function _showLinkedOp(opId) {
    _setVal('con-op-id', opId);
    Frame._byId('con-op-selected-label').textContent = 'Liée à l\'opération';
    Frame._byId('con-op-selected-date').textContent = '';
    Frame._byId('con-op-selected-status').innerHTML = '';
    _show('con-op-selected', true, 'flex');
    _show('con-op-search-wrap', false);
  }

  function _clearOpLink() {
    _setVal('con-op-id', '');
    _show('con-op-selected', false);
    _show('con-op-search-wrap', true);
    _setVal('con-op-search', '');
    _hideDd('con-op-dd');
  }

  function clearConsultOp() {
    _clearOpLink();
    Frame._byId('con-op-search').focus();
  }

  // ── Reading and filling the form ──
  function _diagText() {
    const name = _val('diag-pathologie').trim();
    const detail = _val('diag-detail').trim();
    return name && detail ? name + ' — ' + detail : name || detail;
  }

  function _readConsultForm() {
    const items = _prescItems();
    const opId = _val('con-op-id');
    return {
      id: _val('con-id'),
      patient: _val('con-patient') || _val('con-patient-search').trim(),
      motif: _val('con-motif-input').trim(),
      antecedents: _val('con-antecedents').trim(),
      obs: _val('con-obs').trim(),
      inst: _val('con-inst').trim(),
      diag: _diagText(),
      montant: _safeMoney(_val('con-montant')),
      opId: opId === '' ? null : opId,
      prescStruct: items,
      presc: _prescText(items),
      examens: ConsultPicker._consultExamens.map((e) => ({ ...e })),
    };
  }

  function _setHistoryShown(shown) {
    _show('con-history', shown);
    if (!shown) Frame._byId('con-history-chips').innerHTML = '';
  }

  function _drawHistoryFor(name) {
    if (name) ConsultPanel.renderConsultHistory(name);
    else _setHistoryShown(false);
  }

  function _splitDiag(diag) {
    const s = Helpers.asString(diag);
    if (s === '' || s === '—') return null;
    const at = s.indexOf(' — ');
    return at < 0 ? { name: s, detail: '' } : { name: s.slice(0, at), detail: s.slice(at + 3) };
  }

  // Fills the form from a stored consultation, without opening anything; editConsult and the
  // resume from the sidebar share it.
  function _fillConsultForm(c) {
    _clearUndo();
    _setRows(_rowsOf(c));
    ConsultPicker._consultExamens.length = 0;
    if (Array.isArray(c.examens)) for (const e of c.examens) if (e && typeof e === 'object') ConsultPicker._consultExamens.push({ ...e });
    ConsultPicker.renderConsultExamens();
    ConsultPicker.cancelConsultExamenForm();
    Frame._byId('con-modal-title').textContent = 'Modifier la consultation';
    _setVal('con-id', c.id);
    _setVal('con-patient', Helpers.asString(c.patient));
    _setVal('con-patient-search', Helpers.asString(c.patient));
    _drawHistoryFor(Helpers.asString(c.patient));
    _setVal('con-motif-input', _dashEmpty(c.motif));
    _setVal('con-antecedents', Helpers.asString(c.antecedents));
    _setVal('con-obs', Helpers.asString(c.obs));
    _setVal('con-inst', Helpers.asString(c.inst));
    const diag = _splitDiag(c.diag);
    ConsultPicker.clearDiag(true);
    if (diag) {
      if (diag.name.trim() !== '') ConsultPicker.selectDiag(diag.name);
      _setVal('diag-detail', diag.detail);
    }
    const amount = _safeMoney(c.montant);
    _setVal('con-montant', amount === 0 ? '' : amount);
    if (c.opId !== null && c.opId !== undefined && c.opId !== '') _showLinkedOp(String(c.opId));
    else _clearOpLink();
    _show('con-hold-badge', c.hold === true, 'inline-block');
    _consultHistoryAtLoad = _val('con-antecedents').trim();
    _consultLoadedSig = _formSignature();
  }

  function editConsult(id) {
    const wanted = id !== undefined ? id : Consultations.activeConsultId;
    const c = _findConsult(wanted);
    // The side panel and the hold panel lie above the dialogs: their "Modifier" would fill the
    // form over a consultation being typed.
    if (!c || Dialogs._dialogInUse()) return;
    _fillConsultForm(c);
    ConsultPanel.closeSidePanel();
    Dialogs.openModal('newConsultModal');
  }

  // ── Resetting ──
  function _emptyFields() {
    for (const id of ['con-patient', 'con-patient-search', 'con-motif-input', 'con-antecedents', 'con-obs',
      'con-inst', 'diag-detail', 'con-montant', 'presc-search']) _setVal(id, '');
    _setHistoryShown(false);
    ConsultPicker.clearDiag(true);
    _clearOpLink();
    _setRows([]);
    ConsultPicker._consultExamens.length = 0;
    ConsultPicker.renderConsultExamens();
    ConsultPicker.cancelConsultExamenForm();
    for (const id of ['presc-dd', 'con-patient-dd', 'diag-dd']) _hideDd(id);
    ConsultPatients._resetQuickAdd();
  }

  function _forgetClearUndo() {
    clearTimeout(_clearUndoTimer);
    _clearUndoTimer = null;
    _clearUndoSnapshot = null;
  }

  function _clearUndo() {
    _forgetClearUndo();
    _show('consult-undo-banner', false);
  }

  // What the cleared fields held, offered back by the undo banner for a few seconds; a new
  // clearing replaces the older offer.
  function offerClearUndo(snapshot) {
    _clearUndoSnapshot = snapshot;
    clearTimeout(_clearUndoTimer);
    _clearUndoTimer = setTimeout(_clearUndo, CLEAR_UNDO_MS);
  }

  // The offered fields, taken once: null when there is nothing left to put back.
  function takeClearUndo() {
    const s = _clearUndoSnapshot;
    if (s) _forgetClearUndo();
    return s;
  }

  function _focusPatientSoon() {
    Keyboard._focusFieldSoon('con-patient-search', 'newConsultModal', 50);
  }

  function resetConsultForm() {
    _consultFormToken++;
    _setVal('con-id', '');
    _emptyFields();
    Frame._byId('con-modal-title').textContent = 'Nouvelle consultation';
    _show('con-hold-badge', false);
    Frame.showDraftBanner(false);
    _clearUndo();
    _consultHistoryAtLoad = '';
    _consultLoadedSig = _formSignature();
    _focusPatientSoon();
  }

  // What Ctrl+I hands to the prescription: the dialog's patient and rows as they are now, since
  // the save that follows empties the form before the prescription opens.
  function _takeConsultPrescription() {
    const selected = Frame._byId('con-patient');
    const search = Frame._byId('con-patient-search');
    const patient = (selected && selected.value) || (search && search.value.trim()) || '—';
    // A drawn input is the truth, also when it was emptied.
    const typed = (prefix, i, fallback) => {
      const input = Frame._byId(prefix + i);
      return input ? input.value.trim() : String(fallback || '').trim();
    };
    const lines = prescSelected.map((r, i) => ({
      name: r.name,
      pos: typed('presc-pos-', i, r.posologie),
      dur: typed('presc-dur-', i, r.duree),
    }));
    return { patient, lines };
  }

  // What the form holds, to tell typed content from the state it was loaded in.
  let _consultLoadedSig = '';
  function _formSignature() {
    const f = _readConsultForm();
    delete f.id;
    return JSON.stringify(f);
  }

  return {
    prescSelected,
    get _consultFormToken() { return _consultFormToken; },
    get _consultHistoryAtLoad() { return _consultHistoryAtLoad; },
    _val, _setVal, _show, _shown, _cut, _findConsult, _safeMoney, _doctorName, _wordStarts,
    _syncPrescInputs, parsePrescLines, renderPrescRows, _hideDd, _ddKey, filterPrescMed,
    autoRegisterMed, addPrescMed, addPrescManual, removePrescMed, _setRows, filterConsultOps,
    selectConsultOp, clearConsultOp, _diagText, _readConsultForm, _drawHistoryFor, _splitDiag,
    _fillConsultForm, editConsult, _emptyFields, _clearUndo, _focusPatientSoon, resetConsultForm,
    offerClearUndo, takeClearUndo,
    get _consultLoadedSig() { return _consultLoadedSig; },
    _formSignature, _takeConsultPrescription,
  };
})();
