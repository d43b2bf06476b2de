// The agenda's planned operations and the consultation that mirrors each of them.

const Operations = (() => {
  // The operation the detail dialog shows, and the status chosen there but not saved yet.
  let currentOpId = null;
  let pendingOpStatus = null;
  // Raised whenever the new-operation form is filled anew: a late answer leaves a newer form alone.
  let _opFormToken = 0;
  let _opDetailPending = false;

  // ── Operations ──
  function openOperationModal() {
    _opFormToken++;
    for (const id of ['op-patient-search', 'op-patient', 'op-titre', 'op-heure', 'op-note']) Frame._byId(id).value = '';
    Frame._byId('op-patient-dd').style.display = 'none';
    Frame._byId('op-date').value = Agenda._agIso();
    Dialogs.openModal('newOperationModal');
  }

  function _todayIso() {
    return Helpers.fmtDate(new Date());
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

  function _ownsOp(c) {
    return isOperationConsult(c) && c.opId !== undefined && c.opId !== null;
  }

  // The operation's own consultation. A held consultation may carry the same link and is left alone.
  function _opConsultOf(op) {
    return Frame.CONSULTS.find((c) => _ownsOp(c) && String(c.opId) === String(op.id));
  }

  function upsertOperationConsult(op, extra) {
    if (!op || typeof op !== 'object') return undefined;
    const existing = _opConsultOf(op);
    const c = _writeOpConsult(op, extra, existing);
    if (!existing) Frame.CONSULTS.unshift(c);
    return c;
  }

  // The same for every operation among `appts`, as the start-up needs it: CONSULTS read once into
  // the consultations of each operation id in their order, and the new ones put in front
  // together, in the order one call per operation would leave them (the latest in front).
  function upsertOperationConsults(appts) {
    const byOp = new Map();
    for (const c of Frame.CONSULTS) {
      if (!_ownsOp(c)) continue;
      const key = String(c.opId);
      const list = byOp.get(key);
      if (list) list.push(c);
      else byOp.set(key, [c]);
    }
    // The first that still carries the link: a write may have taken it off one (an id of null).
    const first = (key) => {
      const list = byOp.get(key);
      while (list && list.length && !(_ownsOp(list[0]) && String(list[0].opId) === key)) list.shift();
      return list && list.length ? list[0] : undefined;
    };
    const added = [];
    for (const op of appts) {
      if (!op || typeof op !== 'object' || op.type !== 'operation') continue;
      const key = String(op.id);
      const existing = first(key);
      const c = _writeOpConsult(op, undefined, existing);
      if (existing) continue;
      added.push(c);
      const list = byOp.get(key);
      if (list) list.unshift(c);
      else byOp.set(key, [c]);
    }
    if (added.length === 0) return;
    added.reverse();
    Frame._replaceContent(Frame.CONSULTS, added.concat(Frame.CONSULTS));
  }

  // Writes the operation's fields into its consultation `existing`, or makes a new one (left for
  // the caller to place); answers the consultation.
  function _writeOpConsult(op, extra, existing) {
    const has = (k) => !!existing && existing[k] !== undefined && existing[k] !== null && existing[k] !== '';
    const patient = Helpers.asText(op.patient);
    const note = Helpers.asText(op.note);
    let obs = has('obs') ? existing.obs : '';
    if (note !== '') {
      const mirrored = existing && _obsFromNote.has(existing) ? _obsFromNote.get(existing) : note;
      if (_isBlank(obs) || obs === mirrored) obs = note;
    }
    const fields = {
      id: existing && existing.id !== undefined ? existing.id : 'op:' + op.id,
      patient: patient || (has('patient') ? existing.patient : 'Opération'),
      date: op.date,
      time: Agenda._timeOf(op.start),
      motif: has('motif') ? existing.motif : patient || 'Opération',
      obs,
      diag: has('diag') ? existing.diag : '—',
      presc: has('presc') ? existing.presc : '—',
      inst: has('inst') ? existing.inst : '',
      montant: Agenda._apptNumber(op.montant),
      doctor: has('doctor') ? existing.doctor : ConsultForm._doctorName(),
      // Written for older readers only; the lists go by the date.
      today: op.date === _todayIso(),
      entryType: 'operation',
      opId: op.id,
    };
    if (extra && typeof extra === 'object') Object.assign(fields, extra);
    const c = existing ? Object.assign(existing, fields) : fields;
    if (c.obs === note) _obsFromNote.set(c, note);
    return c;
  }

  function _removeConsult(c) {
    const i = Frame.CONSULTS.indexOf(c);
    if (i >= 0) Frame.CONSULTS.splice(i, 1);
  }

  function _readOperationForm() {
    const heure = Agenda._parseHour(Frame._byId('op-heure').value);
    return {
      patient: Frame._byId('op-patient').value || Frame._byId('op-patient-search').value.trim(),
      titre: Frame._byId('op-titre').value.trim(),
      note: Frame._byId('op-note').value.trim(),
      date: Frame._byId('op-date').value,
      start: heure === null ? 480 : heure,
    };
  }

  // An operation is an appointment: one appointment's creation on its way at a time
  // (creating('appt')), so a second press makes no second record. A plain appointment joins APPTS
  // before its save is sent, and its own duplicate test finds it.
  async function saveOperation() {
    if (Frame.creating('appt')) return;
    const form = _readOperationForm();
    if (!form.patient || !form.date) {
      Frame.notify('Patient et date requis', 'error');
      return;
    }
    const { patient, titre, note, date, start } = form;
    const op = { id: crypto.randomUUID(), patient, titre, type: 'operation', start, dur: 60, date, note, status: 'pending', montant: 0 };
    const c = upsertOperationConsult(op);
    const button = Frame._byId('op-save-btn');
    const token = _opFormToken;
    try {
      await Frame.createOnce('appt', () => Frame._sendConsult(c), (busy) => {
        button.disabled = busy;
      });
    } catch (err) {
      _removeConsult(c);
      Agenda._saveError(err);
      return;
    }
    // What was typed while the consultation's save was on its way goes into the operation, and
    // into its consultation with a second save. A patient or date emptied meanwhile stays as saved.
    const saves = [];
    if (token === _opFormToken && Dialogs.activeModal === 'newOperationModal') {
      const now = _readOperationForm();
      now.patient = now.patient || patient;
      now.date = now.date || date;
      if (JSON.stringify(now) !== JSON.stringify(form)) {
        Object.assign(op, now);
        const motifFollows = c.motif === (patient || 'Opération');
        upsertOperationConsult(op);
        if (motifFollows) c.motif = now.patient || 'Opération';
        saves.push(Frame._sendConsult(c));
      }
    }
    Frame.APPTS.push(op);
    saves.push(Frame._sendAppt(op));
    Promise.all(saves).then(() => Frame.notify('Opération planifiée', 'success'), Agenda._saveError);
    if (Dialogs.activeModal === 'newOperationModal') Dialogs.closeOverlay();
    Agenda.renderAgenda();
    _redrawConsultList();
  }

  function _redrawConsultList() {
    if (Frame._byId('conSearch')) Consultations.filterConsults();
  }

  function _moneyField(v) {
    return v === undefined || v === null || v === '' ? '' : String(v);
  }

  function openOperationDetail(id) {
    const op = Agenda._findAppt(id);
    if (!op) return;
    currentOpId = op.id;
    pendingOpStatus = null;
    Frame._byId('opd-titre').textContent = Helpers.asText(op.titre) || 'Opération';
    Frame._byId('opd-meta').textContent = Helpers.asText(op.patient) + ' · ' + Helpers.displayDate(op.date) + ' · ' + Agenda._timeOf(op.start);
    Frame._byId('opd-note').value = Helpers.asText(op.note);
    Frame._byId('opd-montant').value = _moneyField(op.montant);
    Frame._byId('opd-couts').value = _moneyField(op.couts);
    updateOpStatusUI(op.status === 'completed' ? 'completed' : 'pending');
    Dialogs.openModal('operationDetailModal');
  }

  function updateOpStatusUI(status) {
    const text = Frame._byId('opd-status-text');
    const btn = Frame._byId('opd-status-btn');
    const done = status === 'completed';
    text.textContent = done ? 'Terminée ✓' : 'En attente';
    text.classList.toggle('done', done);
    btn.textContent = done ? 'Rouvrir' : '✓ Marquer terminée';
    btn.className = 'btn btn-sm ' + (done ? 'btn-secondary' : 'opd-complete-btn');
  }

  function toggleOpStatus() {
    const op = Agenda._findAppt(currentOpId);
    const shown = pendingOpStatus || (op && op.status) || 'pending';
    pendingOpStatus = shown === 'completed' ? 'pending' : 'completed';
    updateOpStatusUI(pendingOpStatus);
  }

  async function saveOperationDetail() {
    const op = Agenda._findAppt(currentOpId);
    if (!op || _opDetailPending) return;
    const kept = { note: op.note, montant: op.montant, couts: op.couts, status: op.status };
    op.note = Frame._byId('opd-note').value.trim();
    op.montant = ConsultForm._safeMoney(Frame._byId('opd-montant').value);
    op.couts = ConsultForm._safeMoney(Frame._byId('opd-couts').value);
    if (pendingOpStatus) op.status = pendingOpStatus;
    const existed = !!_opConsultOf(op);
    const c = upsertOperationConsult(op);
    _opDetailPending = true;
    try {
      await Frame._sendConsult(c);
    } catch (err) {
      for (const [k, v] of Object.entries(kept)) {
        if (v === undefined) delete op[k];
        else op[k] = v;
      }
      if (existed) upsertOperationConsult(op);
      else _removeConsult(c);
      Agenda._saveError(err);
      return;
    } finally {
      _opDetailPending = false;
    }
    const montant = Agenda._apptNumber(op.montant);
    const message = op.status === 'completed'
      ? 'Opération terminée' + (montant !== 0 ? ' · ' + Agenda.AG_MONEY.format(montant) + ' DA encaissés' : '')
      : 'Opération mise à jour';
    Frame._sendAppt(op).then(() => Frame.notify(message, op.status === 'completed' ? 'success' : 'info'), Agenda._saveError);
    if (Dialogs.activeModal === 'operationDetailModal' && String(currentOpId) === String(op.id)) Dialogs.closeOverlay();
    Agenda.renderAgenda();
    _redrawConsultList();
  }

  function deleteOp() {
    const op = Agenda._findAppt(currentOpId);
    if (!op) return;
    if (!window.confirm('Voulez-vous vraiment supprimer cette opération du calendrier ?')) return;
    Appointments._deleteAppt(op, 'delete_operation', 'Opération supprimée', 'success');
    Dialogs.closeOverlay();
    Agenda.renderAgenda();
  }

  return {
    openOperationModal, isOperationConsult, upsertOperationConsult, upsertOperationConsults, saveOperation,
    openOperationDetail, toggleOpStatus, saveOperationDetail, deleteOp,
  };
})();
