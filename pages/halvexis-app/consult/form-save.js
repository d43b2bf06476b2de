// The consultation dialog, its saving side: the three ways of saving it (new, edited, into a
// planned operation's consultation), the clearing of the fields with its undo, and the dialog's
// handlers. The form itself (its state, readers, prescription rows, linked operation, filling and
// resetting) lives in form.js, which loads first.

const ConsultSave = (() => {
  const CONSULT_DRAFT_PREFIX = 'halv_draft_';

  function _nowStamps(now) {
    return {
      date: Helpers.fmtDate(now),
      time: Helpers.pad2(now.getHours()) + ':' + Helpers.pad2(now.getMinutes()),
      modifiedAt: Helpers.pad2(now.getDate()) + '/' + Helpers.pad2(now.getMonth() + 1) + '/' + now.getFullYear() + ' ' +
        Helpers.pad2(now.getHours()) + ':' + Helpers.pad2(now.getMinutes()),
    };
  }

  // ── Saving ──
  function _saveIntoOperation(f, appt, saves) {
    appt.status = 'completed';
    appt.montant = f.montant;
    const extra = { motif: f.motif || Helpers.asString(appt.patient) || 'Opération', antecedents: f.antecedents };
    if (f.diag) extra.diag = f.diag;
    if (f.presc) extra.presc = f.presc;
    if (f.prescStruct.length) extra.prescStruct = f.prescStruct;
    if (f.obs) extra.obs = f.obs;
    if (f.inst) extra.inst = f.inst;
    extra.montant = f.montant;
    extra.examens = f.examens;
    const oc = Operations.upsertOperationConsult(appt, extra);
    saves.push(Frame._sendAppt(appt));
    saves.push(Frame._sendConsult(oc));
    // A held consultation whose content went into the operation is finished with it.
    const held = ConsultForm._findConsult(f.id);
    if (held && held !== oc && held.hold === true) {
      held.hold = false;
      held.timerState = 'paused';
      saves.push(Frame._sendConsult(held));
    }
  }

  // What a save from the dialog writes, alike for a new and an edited consultation.
  function _savedFields(f) {
    return {
      patient: f.patient || 'Patient inconnu',
      motif: f.motif || '—',
      antecedents: f.antecedents,
      obs: f.obs,
      diag: f.diag || '—',
      presc: f.presc || '—',
      prescStruct: f.prescStruct,
      inst: f.inst,
      montant: f.montant,
      examens: f.examens,
    };
  }

  function _applyEdit(c, f, stamps) {
    // A held consultation finished now keeps the time counted on it as its duration.
    if (c.hold === true) {
      const ms = ConsultHold._timerCountFor(c.id);
      c.duration = ConsultHold._fmtTimer(ms);
    }
    Object.assign(c, _savedFields(f), {
      hold: false,
      timerState: 'paused',
      timerElapsedMs: 0,
      doctor: ConsultForm._doctorName(),
      modifiedAt: stamps.modifiedAt,
    });
  }

  function _newRecord(f, stamps) {
    return {
      id: crypto.randomUUID(),
      date: stamps.date,
      time: stamps.time,
      duration: Frame._byId('con-timer').textContent.trim() || '—',
      ..._savedFields(f),
      couts: 0,
      timerState: 'paused',
      timerElapsedMs: 0,
      doctor: ConsultForm._doctorName(),
    };
  }

  function _pushHistory(f, saves, isEdit) {
    if (!f.antecedents) return;
    if (isEdit && f.antecedents === ConsultForm._consultHistoryAtLoad) return;
    const same = Frame.PATIENTS.filter((p) => p && p.name === f.patient);
    if (same.length !== 1 || same[0].antecedents === f.antecedents) return;
    same[0].antecedents = f.antecedents;
    saves.push(Frame._sendPatient(same[0]));
  }

  // later: a new consultation's save, whose toast comes first; the badge, and the list and the
  // statistics where their page is shown (a hidden one is drawn when it is opened), are drawn
  // again once the frame that shows it has been painted (afterPaint). The list then follows its
  // search field, emptied here at once, so what is typed there meanwhile is what it shows.
  function _redrawAfterSave(later) {
    const search = Frame._byId('conSearch');
    if (search) search.value = '';
    if (!later) {
      ConsultHold.updateHoldBadge();
      Consultations.renderConsults('');
      Stats.renderStats();
      return;
    }
    Frame.afterPaint(() => {
      ConsultHold.updateHoldBadge();
      if (Frame.pageShown('consultations')) Consultations.renderConsults();
      if (Frame.pageShown('statistiques')) Stats.renderStats();
    });
  }

  function _reportSaves(saves, what, isEdit, amount) {
    Promise.all(saves).then(
      () => Frame.notify(what + (isEdit ? ' mise à jour' : ' enregistrée') + (amount !== 0 ? ' · ' + amount + ' DA' : ''), 'success'),
      (err) => {
        console.error('[Tarnovelle] Sauvegarde échouée :', err);
        Frame.notify('Erreur de sauvegarde : ' + Native._errorText(err), 'error');
      }
    );
  }

  // A new consultation's creation is on its way: every way of saving or holding the dialog waits
  // for it (creating('consult')).
  async function saveConsult() {
    if (Frame.creating('consult')) return;
    const f = ConsultForm._readConsultForm();
    const stamps = _nowStamps(new Date());
    const saves = [];
    const appt = f.opId === null ? undefined : Frame.APPTS.find((a) => a && a.type === 'operation' && String(a.id) === f.opId);
    let isEdit = false;
    let what = 'Consultation';

    if (appt) {
      what = 'Opération';
      isEdit = false;
      _saveIntoOperation(f, appt, saves);
    } else if (f.id !== '') {
      const c = ConsultForm._findConsult(f.id);
      if (!c) {
        // Deleted meanwhile (from the list, another window or a reset): saving would bring it back.
        Frame.notify('Cette consultation n\'existe plus : modification non enregistrée.', 'error');
        return;
      }
      isEdit = true;
      _applyEdit(c, f, stamps);
      saves.push(Frame._sendConsult(c));
    } else {
      const record = _newRecord(f, stamps);
      const token = ConsultForm._consultFormToken;
      try {
        await Frame.createOnce('consult', () => Frame._sendConsult(record), _setSaveButtonsDisabled);
      } catch (err) {
        Frame.notify('Erreur de sauvegarde : ' + Native._errorText(err), 'error');
        return;
      }
      Frame.CONSULTS.unshift(record);
      // What was typed while the creation was on its way goes into the record with a second save.
      let g = f;
      if (token === ConsultForm._consultFormToken) {
        const now = ConsultForm._readConsultForm();
        if (JSON.stringify(now) !== JSON.stringify(f)) {
          g = now;
          Object.assign(record, _savedFields(now));
          saves.push(Frame._sendConsult(record));
        }
      }
      _pushHistory(g, saves, false);
      if (token === ConsultForm._consultFormToken) _closeSavedConsult(null);
      else _redrawAfterSave(true);
      _reportSaves(saves, what, false, g.montant);
      return;
    }
    _pushHistory(f, saves, f.id !== '');
    _closeSavedConsult(isEdit ? f.id : null);
    _reportSaves(saves, what, isEdit, f.montant);
  }

  function _setSaveButtonsDisabled(disabled) {
    for (const id of ['btn-con-save', 'con-hold-btn']) {
      const b = Frame._byId(id);
      if (b) b.disabled = disabled;
    }
  }

  function _closeSavedConsult(editedId) {
    Frame.discardDraft();
    if (ConsultHold._timerActiveId !== null && String(ConsultHold._timerActiveId) === String(editedId)) ConsultHold._dropActiveTimer();
    ConsultForm._emptyFields();
    Frame._byId('con-modal-title').textContent = 'Nouvelle consultation';
    if (Dialogs.activeModal === 'newConsultModal') Dialogs.closeOverlay();
    else ConsultForm.resetConsultForm();
    _redrawAfterSave(editedId === null);
    if (editedId !== null) ConsultPanel.openConsultPanel(editedId);
  }

  // ── Clearing the fields, with undo ──
  function _draftEntries() {
    const out = [];
    try {
      for (let i = 0; i < localStorage.length; i++) {
        const k = localStorage.key(i);
        if (k && k.startsWith(CONSULT_DRAFT_PREFIX)) out.push([k, localStorage.getItem(k)]);
      }
    } catch (err) {
      console.error('[Tarnovelle] Brouillons illisibles :', err);
    }
    return out;
  }

  function clearConsultFields() {
    ConsultForm._syncPrescInputs();
    const snapshot = {
      patient: ConsultForm._val('con-patient'),
      search: ConsultForm._val('con-patient-search'),
      motif: ConsultForm._val('con-motif-input'),
      antecedents: ConsultForm._val('con-antecedents'),
      obs: ConsultForm._val('con-obs'),
      inst: ConsultForm._val('con-inst'),
      montant: ConsultForm._val('con-montant'),
      diagName: ConsultForm._val('diag-pathologie'),
      diagDetail: ConsultForm._val('diag-detail'),
      diagChosenShown: ConsultForm._shown('diag-selected'),
      diagSearchShown: ConsultForm._shown('diag-search-wrap'),
      diagLabel: Frame._byId('diag-selected-label').textContent,
      historyShown: ConsultForm._shown('con-history'),
      rows: ConsultForm.prescSelected.map((r) => ({ ...r })),
      examens: ConsultPicker._consultExamens.map((e) => ({ ...e })),
      drafts: _draftEntries(),
    };
    ConsultForm._emptyFields();
    ConsultForm._show('consult-undo-banner', true, 'flex');
    ConsultForm.offerClearUndo(snapshot);
    const id = ConsultForm._val('con-id');
    Frame._fire(Native.invoke('log_audit_action', { action: 'clear_consultation_fields', entityId: id === '' ? null : id, userId: null }));
    ConsultForm._focusPatientSoon();
  }

  function undoClearConsult() {
    const s = ConsultForm.takeClearUndo();
    if (!s) return;
    ConsultForm._setVal('con-patient', s.patient);
    ConsultForm._setVal('con-patient-search', s.search);
    ConsultForm._setVal('con-motif-input', s.motif);
    ConsultForm._setVal('con-antecedents', s.antecedents);
    ConsultForm._setVal('con-obs', s.obs);
    ConsultForm._setVal('con-inst', s.inst);
    ConsultForm._setVal('con-montant', s.montant);
    ConsultForm._setVal('diag-pathologie', s.diagName);
    ConsultForm._setVal('diag-detail', s.diagDetail);
    Frame._byId('diag-selected-label').textContent = s.diagLabel;
    ConsultForm._show('diag-selected', s.diagChosenShown, 'flex');
    ConsultForm._show('diag-search-wrap', s.diagSearchShown);
    if (s.historyShown) ConsultForm._drawHistoryFor(s.patient || s.search.trim());
    ConsultForm._setRows(s.rows);
    ConsultPicker._consultExamens.length = 0;
    for (const e of s.examens) ConsultPicker._consultExamens.push(e);
    ConsultPicker.renderConsultExamens();
    try {
      for (const [k, v] of s.drafts) localStorage.setItem(k, v);
    } catch (err) {
      console.error('[Tarnovelle] Brouillons non restaurés :', err);
    }
    ConsultForm._show('consult-undo-banner', false);
    Frame.notify('Champs restaurés', 'success');
  }

  // ── Handlers, attached as the script loads ──
  (function attachConsultForm() {
    const modal = Frame._byId('newConsultModal');
    if (!modal) return;
    Frame._byId('btn-con-save').addEventListener('click', saveConsult);
    Frame._byId('btn-con-cancel').addEventListener('click', Dialogs.closeOverlay);
    Frame._byId('btn-con-clear').addEventListener('click', clearConsultFields);
    Frame._byId('btn-undo-clear').addEventListener('click', undoClearConsult);
    Frame._byId('btn-discard-draft').addEventListener('click', Frame.discardDraft);
    Frame._byId('btn-con-ordonnance').addEventListener('click', () => {
      OrdonnancePreview.printOrdonnance();
    });
    const presc = Frame._byId('presc-search');
    presc.addEventListener('input', () => ConsultForm.filterPrescMed(presc.value));
    presc.addEventListener('keydown', (e) => {
      if (ConsultForm._ddKey(e, 'presc-dd')) return;
      if (e.key === 'Enter') {
        e.preventDefault();
        ConsultForm.addPrescManual();
      }
    });
    Frame._byId('presc-dd').addEventListener('mousedown', (e) => {
      const item = e.target.closest('[data-med]');
      const hits = Frame._byId('presc-dd')._hits || [];
      if (!item) return;
      e.preventDefault();
      const m = hits[Number(item.dataset.med)];
      if (m) ConsultForm.addPrescMed(Helpers.asString(m.name), Helpers.asString(m.dosage));
    });
    Frame._byId('presc-rows').addEventListener('click', (e) => {
      const b = e.target.closest('[data-row]');
      if (b) ConsultForm.removePrescMed(Number(b.dataset.row));
    });
    const opSearch = Frame._byId('con-op-search');
    opSearch.addEventListener('focus', () => ConsultForm.filterConsultOps(opSearch.value));
    opSearch.addEventListener('input', () => ConsultForm.filterConsultOps(opSearch.value));
    opSearch.addEventListener('keydown', (e) => ConsultForm._ddKey(e, 'con-op-dd'));
    Frame._byId('con-op-dd').addEventListener('mousedown', (e) => {
      const item = e.target.closest('[data-op]');
      if (!item) return;
      e.preventDefault();
      ConsultForm.selectConsultOp(item.dataset.op);
    });
    Frame._byId('btn-con-op-clear').addEventListener('click', ConsultForm.clearConsultOp);
    Frame._byId('con-motif-input').addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        Frame._byId('con-antecedents').focus();
      }
    });
  })();

  return {
    saveConsult, clearConsultFields, undoClearConsult,
  };
})();
