// The agenda: appointments and planned operations by day or by week, moved by drag and drop,
// and the consultation that mirrors every operation. Records live in APPTS, one save at a time.
//
// Ids and names never go into inline handler code: blocks, rows and list entries carry data-*
// attributes read by delegated listeners, and a block's class comes from the known types only.

let DAY_START = 480;
let DAY_END = 1020;
const SLOT_H = 80;
let agDate = new Date();
let agView = 'jour';
let _movedApptId = null;
let currentOpId = null;
let pendingOpStatus = null;

const APPT_TYPES = ['consultation', 'controle', 'urgence', 'operation'];
const AG_DAYS = ['Dimanche', 'Lundi', 'Mardi', 'Mercredi', 'Jeudi', 'Vendredi', 'Samedi'];
const AG_MONTHS = ['janvier', 'février', 'mars', 'avril', 'mai', 'juin', 'juillet', 'août', 'septembre',
  'octobre', 'novembre', 'décembre'];
const AG_DAYS_SHORT = ['Lun', 'Mar', 'Mer', 'Jeu', 'Ven', 'Sam', 'Dim'];
const AG_MONTHS_SHORT = ['jan.', 'fév.', 'mar.', 'avr.', 'mai', 'juin', 'juil.', 'août', 'sep.', 'oct.',
  'nov.', 'déc.'];
const AG_MONEY = new Intl.NumberFormat('fr-DZ');
const HOUR_RE = /^(\d{1,2}):(\d{2})$/;
const QUARTER_PX = SLOT_H / 4;

// Set while a creation is on its way, so a second press makes no second record.
let _opSavePending = false;
// Raised whenever the new-operation form is filled anew: a late answer leaves a newer form alone.
let _opFormToken = 0;
let _quickAddPending = false;
let _opDetailPending = false;

// ── Reading records ── (imported rows may hold anything)
function _apptText(v) {
  return v === null || v === undefined ? '' : String(v);
}

function _apptNumber(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

function _apptType(a) {
  return APPT_TYPES.includes(a.type) ? a.type : 'consultation';
}

function _isOperation(a) {
  return !!a && a.type === 'operation';
}

function _findAppt(id) {
  if (id === null || id === undefined || id === '') return undefined;
  return APPTS.find((a) => a && typeof a === 'object' && String(a.id) === String(id));
}

function _apptKind(a) {
  if (_isOperation(a)) {
    if (a.status === 'completed') return 'Terminée';
    return _apptText(a.titre) || 'Opération';
  }
  return cap(_apptType(a));
}

function _timeOf(min) {
  const m = Math.max(0, Math.round(_apptNumber(min)));
  return minToTime(m);
}

// "H:MM" or "HH:MM" within one day, as minutes; anything else is null.
function _parseHour(s) {
  const m = typeof s === 'string' ? HOUR_RE.exec(s.trim()) : null;
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h <= 23 && min <= 59 ? h * 60 + min : null;
}

// ── Saves ──
// Saves and deletions go through the frame's record lanes (_sendAppt, _sendConsult,
// _deleteRecord): one save or deletion in flight per record id, so the last state sent is the
// one stored, whichever screen sent it, and nothing saved after a deletion brings it back.
function _saveError(err) {
  console.error('[Tarnovelle] Sauvegarde échouée :', err);
  notify('Erreur de sauvegarde : ' + _errorText(err), 'error');
}

// ── Practice hours ──
function syncAgendaHours() {
  const cab = __cabinetCache && typeof __cabinetCache === 'object' ? __cabinetCache : {};
  const start = _parseHour(cab.ouverture);
  const end = _parseHour(cab.fermeture);
  if (start !== null) DAY_START = start;
  if (end !== null) DAY_END = end;
  if (DAY_END <= DAY_START) DAY_END = DAY_START + 60;
}

function _rowCount() {
  return Math.ceil((DAY_END - DAY_START) / 60);
}

// ── Dates ──
function _agIso() {
  return fmtDate(agDate);
}

function _mondayOf(d) {
  const monday = new Date(d.getFullYear(), d.getMonth(), d.getDate());
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  return monday;
}

function updateDateLbl() {
  _byId('agDateLbl').textContent = AG_DAYS[agDate.getDay()] + ' ' + agDate.getDate() + ' ' +
    AG_MONTHS[agDate.getMonth()] + ' ' + agDate.getFullYear();
}

function changeDay(d) {
  const next = new Date(agDate.getFullYear(), agDate.getMonth(), agDate.getDate());
  next.setDate(next.getDate() + d);
  agDate = next;
  renderAgenda();
}

function goToday() {
  agDate = new Date();
  renderAgenda();
}

function setAgendaView(v) {
  agView = v === 'semaine' ? 'semaine' : 'jour';
  _byId('btnJour').classList.toggle('active', agView === 'jour');
  _byId('btnSemaine').classList.toggle('active', agView === 'semaine');
  _byId('agDayView').style.display = agView === 'jour' ? '' : 'none';
  _byId('agWeekView').style.display = agView === 'semaine' ? '' : 'none';
  renderAgenda();
}

function renderAgenda() {
  updateDateLbl();
  if (agView === 'semaine') renderWeek();
  else renderDay();
}

// ── Drawing ──
function _timeLabels() {
  const h = (DAY_END - DAY_START) / 60;
  let html = '';
  for (let i = 0; i <= h; i++) {
    html += '<div class="ag-time-lbl">' + minToTime(DAY_START + 60 * i) + '</div>';
  }
  return html;
}

function _hourRows(clickable) {
  const h = (DAY_END - DAY_START) / 60;
  let html = '';
  for (let i = 0; i < h; i++) {
    const start = DAY_START + 60 * i;
    html += clickable
      ? '<div class="ag-row" data-start="' + start + '" tabindex="0" role="button" aria-label="Nouveau rendez-vous à ' +
        minToTime(start) + '"></div>'
      : '<div class="ag-row" data-start="' + start + '"></div>';
  }
  return html + '<div class="ag-quarter" style="display:none"></div>';
}

function _nowLine() {
  const now = new Date();
  const min = now.getHours() * 60 + now.getMinutes();
  if (min < DAY_START || min > DAY_END) return '';
  return '<div class="ag-now" style="top:' + ((min - DAY_START) / 60) * SLOT_H + 'px"></div>';
}

// Top and height of a block; one that starts outside the drawn hours sits at the nearest edge
// of the column, so it can still be seen and opened.
function _blockBox(a, minHeight) {
  const total = _rowCount() * SLOT_H;
  const height = Math.min(total, Math.max((_apptNumber(a.dur) / 60) * SLOT_H, minHeight));
  const top = ((_apptNumber(a.start) - DAY_START) / 60) * SLOT_H;
  return { top: Math.min(Math.max(top, 0), total - height), height };
}

// Blocks of one column that overlap on screen (two patients at the same hour, or a block drawn
// taller than its duration) share the width side by side, so each one can be seen, clicked and
// dragged. Each group of blocks that overlap one another, directly or through a third, is cut
// into as many lanes as it needs; a block takes the first lane free at its top.
function _laidOut(appts, minHeight) {
  const items = appts.map((a, order) => ({ a, order, box: _blockBox(a, minHeight), lane: 0, lanes: 1 }));
  items.sort((x, y) => x.box.top - y.box.top || x.order - y.order);
  let group = [];
  let laneEnds = [];
  let groupEnd = -Infinity;
  const close = () => {
    for (const it of group) it.lanes = laneEnds.length;
    group = [];
    laneEnds = [];
  };
  for (const it of items) {
    const top = it.box.top;
    const bottom = top + it.box.height;
    if (top >= groupEnd) close();
    let lane = laneEnds.findIndex((end) => end <= top);
    if (lane < 0) lane = laneEnds.push(bottom) - 1;
    else laneEnds[lane] = bottom;
    it.lane = lane;
    group.push(it);
    groupEnd = group.length === 1 ? bottom : Math.max(groupEnd, bottom);
  }
  close();
  return items;
}

function _apptBlock(item, week) {
  const { a, box } = item;
  const type = _apptType(a);
  const done = _isOperation(a) && a.status === 'completed';
  let cls = 'appt ' + type + (done ? ' completed' : '');
  if (_movedApptId !== null && String(a.id) === String(_movedApptId)) cls += ' appt-moved';
  const name = esc(_apptText(a.patient)) + (done ? ' ✓' : '');
  let body = '<div class="appt-name">' + name + '</div>';
  if (!week) {
    let line = esc(_apptKind(a)) + ' · ' + _timeOf(a.start);
    const montant = _apptNumber(a.montant);
    if (montant !== 0) line += ' · ' + esc(AG_MONEY.format(montant)) + ' DA';
    body += '<div class="appt-line">' + line + '</div>';
  }
  return '<div class="' + cls + '" draggable="true" tabindex="0" role="button" data-id="' + escAttr(a.id) +
    '" style="top:' + box.top + 'px;height:' + box.height + 'px;--lane:' + item.lane + ';--lanes:' + item.lanes + '">' +
    body + '</div>';
}

function _apptsByDate(dates) {
  const wanted = new Map(dates.map((d) => [d, []]));
  for (const a of APPTS) {
    if (!a || typeof a !== 'object') continue;
    const list = wanted.get(a.date);
    if (list) list.push(a);
  }
  return wanted;
}

function renderDay() {
  const iso = _agIso();
  const appts = _apptsByDate([iso]).get(iso);
  _byId('agTimeLbls').innerHTML = _timeLabels();
  let html = _hourRows(true) + _nowLine();
  for (const item of _laidOut(appts, 42)) html += _apptBlock(item, false);
  const slots = _byId('agSlots');
  slots.dataset.date = iso;
  slots.style.height = _rowCount() * SLOT_H + 'px';
  slots.innerHTML = html;
  _movedApptId = null;
}

function renderWeek() {
  const monday = _mondayOf(agDate);
  const days = [];
  for (let i = 0; i < 7; i++) days.push(new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + i));
  const isos = days.map(fmtDate);
  const byDate = _apptsByDate(isos);
  const today = fmtDate(new Date());
  let header = '<div class="wk-corner"></div>';
  days.forEach((d, i) => {
    header += '<div class="wk-day' + (isos[i] === today ? ' today' : '') + '">' + AG_DAYS_SHORT[i] + ' ' +
      d.getDate() + ' ' + AG_MONTHS_SHORT[d.getMonth()] + '</div>';
  });
  _byId('wkHeader').innerHTML = header;
  _byId('agTimeLblsWk').innerHTML = _timeLabels();
  const rows = _hourRows(false);
  const now = _nowLine();
  let cols = '';
  for (const iso of isos) {
    let col = '<div class="wk-col" data-date="' + iso + '" style="height:' + _rowCount() * SLOT_H + 'px">' + rows + now;
    for (const item of _laidOut(byDate.get(iso), 18)) col += _apptBlock(item, true);
    cols += col + '</div>';
  }
  _byId('wkCols').innerHTML = cols;
  _movedApptId = null;
}

// ── Drag and drop ──
// The row and quarter under the pointer in a column; null outside the drawn rows.
function _dropSlot(col, clientY) {
  // In layout pixels: the column may be drawn scaled (a pressed card shrinks a little).
  const rect = col.getBoundingClientRect();
  const y = (clientY - rect.top) * (rect.height > 0 ? col.offsetHeight / rect.height : 1);
  const row = Math.floor(y / SLOT_H);
  if (y < 0 || row >= _rowCount()) return null;
  const q = Math.min(3, Math.floor(Math.max(0, y - row * SLOT_H) / QUARTER_PX));
  return { row, q, start: DAY_START + 60 * row + 15 * q };
}

function _shadeQuarter(col, slot) {
  const mark = col.querySelector('.ag-quarter');
  if (!mark) return;
  if (!slot) {
    mark.style.display = 'none';
    return;
  }
  mark.style.top = slot.row * SLOT_H + slot.q * QUARTER_PX + 'px';
  mark.style.display = 'block';
}

function _dropColumn(e) {
  return e.target.closest ? e.target.closest('#agSlots, .wk-col') : null;
}

async function _moveAppt(a, start, date) {
  if (start >= DAY_END) {
    notify("L'heure doit être entre " + minToTime(DAY_START) + ' et ' + minToTime(DAY_END) + '.', 'error');
    return;
  }
  const before = { start: a.start, date: a.date };
  a.start = start;
  a.date = date;
  _movedApptId = a.id;
  renderAgenda();
  try {
    if (_isOperation(a)) {
      const c = upsertOperationConsult(a);
      await _sendConsult(c);
    }
    await _sendAppt(a);
  } catch (err) {
    // Put it back, unless a later move has already taken it elsewhere.
    if (a.start === start && a.date === date) {
      a.start = before.start;
      a.date = before.date;
      if (_isOperation(a)) upsertOperationConsult(a);
      renderAgenda();
    }
    _saveError(err);
    return;
  }
  notify('Rendez-vous déplacé à ' + minToTime(start), 'info');
}

function _onDragStart(e) {
  const block = e.target.closest && e.target.closest('.appt');
  if (!block) return;
  e.dataTransfer.setData('text/plain', block.dataset.id);
  e.dataTransfer.effectAllowed = 'move';
  setTimeout(() => block.classList.add('dragging'), 0);
}

function _onDragEnd(e) {
  const block = e.target.closest && e.target.closest('.appt');
  if (block) block.classList.remove('dragging');
}

function _onDragOver(e) {
  const col = _dropColumn(e);
  if (!col) return;
  e.preventDefault();
  e.dataTransfer.dropEffect = 'move';
  _shadeQuarter(col, _dropSlot(col, e.clientY));
}

function _onDragLeave(e) {
  const col = _dropColumn(e);
  if (col && !col.contains(e.relatedTarget)) _shadeQuarter(col, null);
}

function _onDrop(e) {
  const col = _dropColumn(e);
  if (!col) return;
  e.preventDefault();
  _shadeQuarter(col, null);
  const a = _findAppt(e.dataTransfer.getData('text/plain'));
  const slot = _dropSlot(col, e.clientY);
  if (!a || !slot) return;
  _moveAppt(a, slot.start, col.classList.contains('wk-col') ? col.dataset.date : a.date);
}

// ── Opening blocks and rows ──
function _openBlock(id) {
  const a = _findAppt(id);
  if (!a) return;
  if (_isOperation(a)) openOperationDetail(a.id);
  else openRdvModal(a);
}

function _onSlotsActivate(e) {
  const block = e.target.closest('.appt');
  if (block) {
    _openBlock(block.dataset.id);
    return;
  }
  const row = e.target.closest('#agSlots .ag-row');
  if (row) openRdvModal(null, minToTime(Number(row.dataset.start)));
}

function _onKeyActivate(handler) {
  return (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    if (!e.target.matches('.appt, .ag-row')) return;
    e.preventDefault();
    handler(e);
  };
}

// Shows one dialog of the overlay without the frame's reset of a new appointment's date.
function _showDialog(id, focusId) {
  _hideAllModals();
  _byId(id).style.display = 'block';
  _byId('overlay').classList.add('open');
  activeModal = id;
  const field = _byId(focusId);
  if (field) field.focus();
}

// ── Patient choice ──
function _matchingPatients(q) {
  const s = String(q === null || q === undefined ? '' : q).toLowerCase().trim();
  const names = [];
  for (const p of PATIENTS) {
    if (!p || typeof p !== 'object') continue;
    const name = _apptText(p.name);
    if (!s || name.toLowerCase().includes(s)) names.push(name);
  }
  return { s, names };
}

function _patientEntries(names) {
  return names.map((n) => '<div class="ag-dd-item" role="option" data-name="' + escAttr(n) + '">' + esc(n) + '</div>').join('');
}

function filterRdvPatients(q) {
  const dd = _byId('rdv-patient-dd');
  const { s, names } = _matchingPatients(q);
  if (names.length === 0 && !s) {
    dd.style.display = 'none';
    return;
  }
  if (names.length === 0) {
    const typed = String(q).trim();
    dd.innerHTML = '<div class="ag-dd-item ag-dd-new" role="option" data-quick="1">+ Créer "' + esc(typed) + '"</div>' +
      '<div class="ag-dd-item ag-dd-anon" role="option" data-anon="1">Continuer en anonyme</div>';
  } else {
    dd.innerHTML = _patientEntries(names);
  }
  dd.style.display = 'block';
}

// The name goes into the search field and the hidden field of the dialog ("rdv" or "op").
function _pickPatient(prefix, name) {
  _byId(prefix + '-patient-search').value = name;
  _byId(prefix + '-patient').value = name;
  _byId(prefix + '-patient-dd').style.display = 'none';
}

function selectRdvPatient(name) {
  _pickPatient('rdv', name);
}

function _firstLetter(s) {
  return Array.from(s)[0] || '';
}

async function quickAddRdvPatient(typed) {
  const name = String(typed === null || typed === undefined ? '' : typed).trim();
  if (!name || _quickAddPending) return;
  const words = name.split(/\s+/);
  const first = words[0];
  const last = words.slice(1).join(' ');
  const initials = (_firstLetter(first) + _firstLetter(last)).toUpperCase() || _firstLetter(name).toUpperCase();
  const record = newPatientRecord({
    name,
    rawDob: '',
    dob: '—',
    age: 0,
    initials,
    antecedents: '',
    pathologies: '',
  });
  _quickAddPending = true;
  try {
    await _sendPatient(record);
  } catch (err) {
    notify('Erreur création patient : ' + _errorText(err), 'error');
    return;
  } finally {
    _quickAddPending = false;
  }
  PATIENTS.push(record);
  // Only into the dialog that asked, if the user is still in it.
  if (activeModal === 'newRdvModal' && _byId('rdv-patient-search').value.trim() === name) selectRdvPatient(name);
  notify('Patient créé.', 'success');
  if (typeof renderPatients === 'function' && _byId('patSearch')) renderPatients(_byId('patSearch').value);
}

function selectRdvAnonymous(typed) {
  if (!window.confirm('Créer ce RDV sans fiche patient ? Il ne sera pas lié à un dossier.')) return;
  const name = String(typed === null || typed === undefined ? '' : typed).trim() || 'Patient anonyme';
  selectRdvPatient(name);
}

function filterOpPatients(q) {
  const dd = _byId('op-patient-dd');
  const { names } = _matchingPatients(q);
  if (names.length === 0) {
    dd.style.display = 'none';
    return;
  }
  dd.innerHTML = _patientEntries(names);
  dd.style.display = 'block';
}

function selectOpPatient(name) {
  _pickPatient('op', name);
}

// ── Appointment dialog ──
function openRdvModal(appt, prefillTime) {
  const editing = !!appt && typeof appt === 'object' && appt.id !== undefined && appt.id !== null && appt.id !== '';
  _byId('rdv-id').value = editing ? String(appt.id) : '';
  _byId('rdvModalTitle').textContent = editing ? 'Modifier le rendez-vous' : 'Nouveau rendez-vous';
  const patient = editing ? _apptText(appt.patient) : '';
  _byId('rdv-patient-search').value = patient;
  _byId('rdv-patient').value = patient;
  _byId('rdv-date').value = editing ? _apptText(appt.date) : _agIso();
  _byId('rdv-time').value = editing ? _timeOf(appt.start) : typeof prefillTime === 'string' ? prefillTime : '';
  _byId('rdv-type').value = editing ? _apptType(appt) : 'consultation';
  _byId('rdv-delete-btn').style.display = editing ? '' : 'none';
  _byId('rdv-patient-dd').style.display = 'none';
  _showDialog('newRdvModal', 'rdv-patient-search');
}

function _rangeMessage() {
  return "L'heure doit être entre " + minToTime(DAY_START) + ' et ' + minToTime(DAY_END) + '.';
}

function saveRdv() {
  const patient = _byId('rdv-patient').value || _byId('rdv-patient-search').value.trim();
  const date = _byId('rdv-date').value;
  const time = _byId('rdv-time').value;
  const type = _byId('rdv-type').value;
  if (!patient || !date || !time) {
    notify('Veuillez remplir tous les champs.', 'error');
    return;
  }
  if (!/^\d{2}:\d{2}$/.test(time)) {
    notify("Format d'heure invalide (HH:MM).", 'error');
    return;
  }
  const start = Number(time.slice(0, 2)) * 60 + Number(time.slice(3, 5));
  if (start < DAY_START || start >= DAY_END) {
    notify(_rangeMessage(), 'error');
    return;
  }
  const id = _byId('rdv-id').value;
  if (id) {
    const a = _findAppt(id);
    if (!a) {
      // Deleted meanwhile: saving would bring it back.
      notify("Ce rendez-vous n'existe plus : modification non enregistrée.", 'error');
      closeOverlay();
      renderAgenda();
      return;
    }
    const before = { patient: a.patient, date: a.date, start: a.start, type: a.type };
    Object.assign(a, { patient, date, start, type });
    const after = { ...a };
    _sendAppt(a).then(
      () => notify('Rendez-vous modifié', 'success'),
      (err) => {
        if (a.start === after.start && a.date === after.date && a.patient === after.patient && a.type === after.type) {
          Object.assign(a, before);
          renderAgenda();
        }
        _saveError(err);
      },
    );
  } else {
    if (APPTS.some((a) => a && a.date === date && a.start === start && a.patient === patient)) {
      notify('Ce patient a déjà un rendez-vous à cette heure.', 'error');
      return;
    }
    const a = { id: crypto.randomUUID(), patient, type, start, dur: 20, date };
    APPTS.push(a);
    _sendAppt(a).then(
      () => notify('Rendez-vous créé', 'success'),
      (err) => {
        const i = APPTS.indexOf(a);
        if (i >= 0) APPTS.splice(i, 1);
        renderAgenda();
        _saveError(err);
      },
    );
  }
  closeOverlay();
  renderAgenda();
}

function _deleteAppt(a, action, successMsg, toastType) {
  const i = APPTS.indexOf(a);
  if (i >= 0) APPTS.splice(i, 1);
  const id = String(a.id);
  _deleteRecord('appt', id).then(
    () => notify(successMsg, toastType),
    (err) => {
      // Refused: the record is still stored, so it comes back on screen.
      if (!_findAppt(id)) APPTS.splice(Math.min(i, APPTS.length), 0, a);
      renderAgenda();
      _saveError(err);
    },
  );
  _fire(invoke('log_audit_action', { action, entityId: id, userId: null }));
}

function deleteRdv() {
  const id = _byId('rdv-id').value;
  if (!id) return;
  if (!window.confirm('Voulez-vous vraiment supprimer ce rendez-vous ?')) return;
  const a = _findAppt(id);
  if (a) _deleteAppt(a, 'delete_appointment', 'Rendez-vous supprimé', 'info');
  closeOverlay();
  renderAgenda();
}

// ── Operations ──
function openOperationModal() {
  _opFormToken++;
  for (const id of ['op-patient-search', 'op-patient', 'op-titre', 'op-heure', 'op-note']) _byId(id).value = '';
  _byId('op-patient-dd').style.display = 'none';
  _byId('op-date').value = _agIso();
  openModal('newOperationModal');
}

function _todayIso() {
  return fmtDate(new Date());
}

function isOperationConsult(c) {
  return !!c && typeof c === 'object' && c.entryType === 'operation';
}

// The note last copied into each operation consultation's observation: while the observation
// still reads that note it follows the operation; once written in the consultation form it stays.
const _obsFromNote = new WeakMap();

function _isBlank(v) {
  return v === null || v === undefined || v === '' || v === '—';
}

// The operation's own consultation. A held consultation may carry the same link and is left alone.
function _opConsultOf(op) {
  return CONSULTS.find((c) => isOperationConsult(c) && c.opId !== undefined && c.opId !== null && String(c.opId) === String(op.id));
}

function upsertOperationConsult(op, extra) {
  if (!op || typeof op !== 'object') return undefined;
  const existing = _opConsultOf(op);
  const has = (k) => !!existing && existing[k] !== undefined && existing[k] !== null && existing[k] !== '';
  const patient = _apptText(op.patient);
  const note = _apptText(op.note);
  let obs = has('obs') ? existing.obs : '';
  if (note !== '') {
    const mirrored = existing && _obsFromNote.has(existing) ? _obsFromNote.get(existing) : note;
    if (_isBlank(obs) || obs === mirrored) obs = note;
  }
  const fields = {
    id: existing && existing.id !== undefined ? existing.id : 'op:' + op.id,
    patient: patient || (has('patient') ? existing.patient : 'Opération'),
    date: op.date,
    time: _timeOf(op.start),
    motif: has('motif') ? existing.motif : patient || 'Opération',
    obs,
    diag: has('diag') ? existing.diag : '—',
    presc: has('presc') ? existing.presc : '—',
    inst: has('inst') ? existing.inst : '',
    montant: _apptNumber(op.montant),
    doctor: has('doctor') ? existing.doctor : _doctorName(),
    // Written for older readers only; the lists go by the date.
    today: op.date === _todayIso(),
    entryType: 'operation',
    opId: op.id,
  };
  if (extra && typeof extra === 'object') Object.assign(fields, extra);
  let c = existing;
  if (c) Object.assign(c, fields);
  else {
    c = fields;
    CONSULTS.unshift(c);
  }
  if (c.obs === note) _obsFromNote.set(c, note);
  return c;
}

function _removeConsult(c) {
  const i = CONSULTS.indexOf(c);
  if (i >= 0) CONSULTS.splice(i, 1);
}

function _readOperationForm() {
  const heure = _parseHour(_byId('op-heure').value);
  return {
    patient: _byId('op-patient').value || _byId('op-patient-search').value.trim(),
    titre: _byId('op-titre').value.trim(),
    note: _byId('op-note').value.trim(),
    date: _byId('op-date').value,
    start: heure === null ? 480 : heure,
  };
}

async function saveOperation() {
  if (_opSavePending) return;
  const form = _readOperationForm();
  if (!form.patient || !form.date) {
    notify('Patient et date requis', 'error');
    return;
  }
  const { patient, titre, note, date, start } = form;
  const op = { id: crypto.randomUUID(), patient, titre, type: 'operation', start, dur: 60, date, note, status: 'pending', montant: 0 };
  const c = upsertOperationConsult(op);
  const button = _byId('op-save-btn');
  const token = _opFormToken;
  _opSavePending = true;
  button.disabled = true;
  try {
    await _sendConsult(c);
  } catch (err) {
    _removeConsult(c);
    _saveError(err);
    return;
  } finally {
    _opSavePending = false;
    button.disabled = false;
  }
  // What was typed while the consultation's save was on its way goes into the operation, and
  // into its consultation with a second save. A patient or date emptied meanwhile stays as saved.
  const saves = [];
  if (token === _opFormToken && activeModal === 'newOperationModal') {
    const now = _readOperationForm();
    now.patient = now.patient || patient;
    now.date = now.date || date;
    if (JSON.stringify(now) !== JSON.stringify(form)) {
      Object.assign(op, now);
      const motifFollows = c.motif === (patient || 'Opération');
      upsertOperationConsult(op);
      if (motifFollows) c.motif = now.patient || 'Opération';
      saves.push(_sendConsult(c));
    }
  }
  APPTS.push(op);
  saves.push(_sendAppt(op));
  Promise.all(saves).then(() => notify('Opération planifiée', 'success'), _saveError);
  if (activeModal === 'newOperationModal') closeOverlay();
  renderAgenda();
  _redrawConsultList();
}

function _redrawConsultList() {
  if (typeof filterConsults === 'function' && _byId('conSearch')) filterConsults();
}

function _moneyField(v) {
  return v === undefined || v === null || v === '' ? '' : String(v);
}

function openOperationDetail(id) {
  const op = _findAppt(id);
  if (!op) return;
  currentOpId = op.id;
  pendingOpStatus = null;
  _byId('opd-titre').textContent = _apptText(op.titre) || 'Opération';
  _byId('opd-meta').textContent = _apptText(op.patient) + ' · ' + displayDate(op.date) + ' · ' + _timeOf(op.start);
  _byId('opd-note').value = _apptText(op.note);
  _byId('opd-montant').value = _moneyField(op.montant);
  _byId('opd-couts').value = _moneyField(op.couts);
  updateOpStatusUI(op.status === 'completed' ? 'completed' : 'pending');
  openModal('operationDetailModal');
}

function updateOpStatusUI(status) {
  const text = _byId('opd-status-text');
  const btn = _byId('opd-status-btn');
  const done = status === 'completed';
  text.textContent = done ? 'Terminée ✓' : 'En attente';
  text.classList.toggle('done', done);
  btn.textContent = done ? 'Rouvrir' : '✓ Marquer terminée';
  btn.className = 'btn btn-sm ' + (done ? 'btn-secondary' : 'opd-complete-btn');
}

function toggleOpStatus() {
  const op = _findAppt(currentOpId);
  const shown = pendingOpStatus || (op && op.status) || 'pending';
  pendingOpStatus = shown === 'completed' ? 'pending' : 'completed';
  updateOpStatusUI(pendingOpStatus);
}

async function saveOperationDetail() {
  const op = _findAppt(currentOpId);
  if (!op || _opDetailPending) return;
  const kept = { note: op.note, montant: op.montant, couts: op.couts, status: op.status };
  op.note = _byId('opd-note').value.trim();
  op.montant = _safeMoney(_byId('opd-montant').value);
  op.couts = _safeMoney(_byId('opd-couts').value);
  if (pendingOpStatus) op.status = pendingOpStatus;
  const existed = !!_opConsultOf(op);
  const c = upsertOperationConsult(op);
  _opDetailPending = true;
  try {
    await _sendConsult(c);
  } catch (err) {
    for (const [k, v] of Object.entries(kept)) {
      if (v === undefined) delete op[k];
      else op[k] = v;
    }
    if (existed) upsertOperationConsult(op);
    else _removeConsult(c);
    _saveError(err);
    return;
  } finally {
    _opDetailPending = false;
  }
  const montant = _apptNumber(op.montant);
  const message = op.status === 'completed'
    ? 'Opération terminée' + (montant !== 0 ? ' · ' + AG_MONEY.format(montant) + ' DA encaissés' : '')
    : 'Opération mise à jour';
  _sendAppt(op).then(() => notify(message, op.status === 'completed' ? 'success' : 'info'), _saveError);
  if (activeModal === 'operationDetailModal' && String(currentOpId) === String(op.id)) closeOverlay();
  renderAgenda();
  _redrawConsultList();
}

function deleteOp() {
  const op = _findAppt(currentOpId);
  if (!op) return;
  if (!window.confirm('Voulez-vous vraiment supprimer cette opération du calendrier ?')) return;
  _deleteAppt(op, 'delete_operation', 'Opération supprimée', 'success');
  closeOverlay();
  renderAgenda();
}

// ── Handlers, attached as the script loads ──
// A file dropped anywhere must never make the web view open it. In the bubble phase, so the
// columns' own handlers have run before.
for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
  window.addEventListener(type, (e) => {
    e.preventDefault();
    e.stopPropagation();
  });
}

_byId('page-agenda').querySelectorAll('[data-go]').forEach((a) => {
  a.addEventListener('click', (e) => {
    e.preventDefault();
    goPage(a.dataset.go);
  });
});
_byId('agPrev').addEventListener('click', () => changeDay(-1));
_byId('agNext').addEventListener('click', () => changeDay(1));
_byId('agToday').addEventListener('click', goToday);
_byId('btnJour').addEventListener('click', () => setAgendaView('jour'));
_byId('btnSemaine').addEventListener('click', () => setAgendaView('semaine'));
_byId('agNewRdv').addEventListener('click', () => openRdvModal());
_byId('agNewOp').addEventListener('click', openOperationModal);

for (const id of ['agSlots', 'wkCols']) {
  const el = _byId(id);
  el.addEventListener('dragstart', _onDragStart);
  el.addEventListener('dragend', _onDragEnd);
  el.addEventListener('dragover', _onDragOver);
  el.addEventListener('dragleave', _onDragLeave);
  el.addEventListener('drop', _onDrop);
}
_byId('agSlots').addEventListener('click', _onSlotsActivate);
_byId('agSlots').addEventListener('keydown', _onKeyActivate(_onSlotsActivate));
const _onWeekBlock = (e) => {
  const block = e.target.closest('.appt');
  if (block) _openBlock(block.dataset.id);
};
_byId('wkCols').addEventListener('click', _onWeekBlock);
_byId('wkCols').addEventListener('keydown', _onKeyActivate(_onWeekBlock));

// Entries are taken on mouse press, before the field's blur hides the list.
function _onPickPress(e, select) {
  const item = e.target.closest('.ag-dd-item');
  if (!item) return;
  e.preventDefault();
  if (item.dataset.quick) quickAddRdvPatient(_byId('rdv-patient-search').value);
  else if (item.dataset.anon) selectRdvAnonymous(_byId('rdv-patient-search').value);
  else select(item.dataset.name);
}

// Typing after a choice drops it: the record is stored under the name the field shows.
_byId('rdv-patient-search').addEventListener('input', (e) => {
  _byId('rdv-patient').value = '';
  filterRdvPatients(e.target.value);
});
_byId('rdv-patient-search').addEventListener('focus', (e) => filterRdvPatients(e.target.value));
_byId('rdv-patient-dd').addEventListener('mousedown', (e) => _onPickPress(e, selectRdvPatient));
_byId('op-patient-search').addEventListener('input', (e) => {
  _byId('op-patient').value = '';
  filterOpPatients(e.target.value);
});
_byId('op-patient-search').addEventListener('focus', (e) => filterOpPatients(e.target.value));
_hideListOnBlur(_byId('op-patient-search'), 'op-patient-dd', 150);
_byId('op-patient-dd').addEventListener('mousedown', (e) => _onPickPress(e, selectOpPatient));

_byId('rdv-save-btn').addEventListener('click', saveRdv);
_byId('rdv-delete-btn').addEventListener('click', deleteRdv);
_byId('rdv-cancel-btn').addEventListener('click', closeOverlay);
_byId('op-save-btn').addEventListener('click', saveOperation);
_byId('op-cancel-btn').addEventListener('click', closeOverlay);
_byId('opd-status-btn').addEventListener('click', toggleOpStatus);
_byId('opd-save-btn').addEventListener('click', saveOperationDetail);
_byId('opd-delete-btn').addEventListener('click', deleteOp);
_byId('opd-cancel-btn').addEventListener('click', closeOverlay);
