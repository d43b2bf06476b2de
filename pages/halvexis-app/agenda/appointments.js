// The agenda's appointments: moved by drag and drop, opened from their blocks and rows, and
// made or changed in the appointment dialog with its patient choice.

const Appointments = (() => {
  // ── Drag and drop ──
  // The row and quarter under the pointer in a column; null outside the drawn rows.
  function _dropSlot(col, clientY) {
    // In layout pixels: the column may be drawn scaled (a pressed card shrinks a little).
    const rect = col.getBoundingClientRect();
    const y = (clientY - rect.top) * (rect.height > 0 ? col.offsetHeight / rect.height : 1);
    const row = Math.floor(y / Agenda.SLOT_H);
    if (y < 0 || row >= Agenda._rowCount()) return null;
    const q = Math.min(3, Math.floor(Math.max(0, y - row * Agenda.SLOT_H) / Agenda.QUARTER_PX));
    return { row, q, start: Agenda.DAY_START + 60 * row + 15 * q };
  }

  function _shadeQuarter(col, slot) {
    const mark = col.querySelector('.ag-quarter');
    if (!mark) return;
    if (!slot) {
      mark.style.display = 'none';
      return;
    }
    mark.style.top = slot.row * Agenda.SLOT_H + slot.q * Agenda.QUARTER_PX + 'px';
    mark.style.display = 'block';
  }

  function _dropColumn(e) {
    return e.target.closest ? e.target.closest('#agSlots, .wk-col') : null;
  }

  async function _moveAppt(a, start, date) {
    if (start >= Agenda.DAY_END) {
      Frame.notify("L'heure doit être entre " + Helpers.minToTime(Agenda.DAY_START) + ' et ' + Helpers.minToTime(Agenda.DAY_END) + '.', 'error');
      return;
    }
    const before = { start: a.start, date: a.date };
    a.start = start;
    a.date = date;
    Agenda.markApptMoved(a.id);
    Agenda.renderAgenda();
    try {
      if (Agenda._isOperation(a)) {
        const c = Operations.upsertOperationConsult(a);
        await Frame._sendConsult(c);
      }
      await Frame._sendAppt(a);
    } catch (err) {
      // Put it back, unless a later move has already taken it elsewhere.
      if (a.start === start && a.date === date) {
        a.start = before.start;
        a.date = before.date;
        if (Agenda._isOperation(a)) Operations.upsertOperationConsult(a);
        Agenda.renderAgenda();
      }
      Agenda._saveError(err);
      return;
    }
    Frame.notify('Rendez-vous déplacé à ' + Helpers.minToTime(start), 'info');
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
    const a = Agenda._findAppt(e.dataTransfer.getData('text/plain'));
    const slot = _dropSlot(col, e.clientY);
    if (!a || !slot) return;
    _moveAppt(a, slot.start, col.classList.contains('wk-col') ? col.dataset.date : a.date);
  }

  // ── Opening blocks and rows ──
  function _openBlock(id) {
    const a = Agenda._findAppt(id);
    if (!a) return;
    if (Agenda._isOperation(a)) Operations.openOperationDetail(a.id);
    else openRdvModal(a);
  }

  function _onSlotsActivate(e) {
    const block = e.target.closest('.appt');
    if (block) {
      _openBlock(block.dataset.id);
      return;
    }
    const row = e.target.closest('#agSlots .ag-row');
    if (row) openRdvModal(null, Helpers.minToTime(Number(row.dataset.start)));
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
    Dialogs._showOnly(id);
    const field = Frame._byId(focusId);
    if (field) field.focus();
  }

  // ── Patient choice ──
  // A list shows its first matches and adds the next ones as it is scrolled near its end: an
  // empty field or a first letter matches most of a practice, and drawing every patient would
  // hold up the dialog's opening and each keystroke. The list keeps, beside it, the patients as
  // they were when the field changed and where the search stopped in them.
  const FIRST_MATCHES = 50;
  const MORE_MATCHES = 200;

  function _nextMatches(more, count) {
    const names = [];
    while (more.at < more.patients.length && names.length < count) {
      const at = more.at++;
      const p = more.patients[at];
      if (!p || typeof p !== 'object') continue;
      // A patient still at the place it had when the field changed has its key kept there.
      const key = Frame.PATIENTS[at] === p ? ConsultPatients._patientKeyAt(at) : ConsultPatients._patientKey(p);
      if (!more.s || key.folded.includes(more.s)) names.push(key.text);
    }
    return names;
  }

  function _matchingPatients(dd, q) {
    const s = ConsultPicker._foldText(String(q === null || q === undefined ? '' : q).trim());
    const more = { patients: Frame.PATIENTS.slice(), at: 0, s };
    dd._more = more;
    if (!dd._moreOnScroll) {
      dd._moreOnScroll = true;
      dd.addEventListener('scroll', () => _showMoreMatches(dd));
    }
    return { s, names: _nextMatches(more, FIRST_MATCHES) };
  }

  // Within a screenful of the end: the next matches join the list.
  function _showMoreMatches(dd) {
    const more = dd._more;
    if (!more || more.at >= more.patients.length) return;
    if (dd.scrollTop + 2 * dd.clientHeight < dd.scrollHeight) return;
    const names = _nextMatches(more, MORE_MATCHES);
    if (names.length > 0) dd.insertAdjacentHTML('beforeend', _patientEntries(names));
  }

  function _patientEntries(names) {
    return names.map((n) => '<div class="ag-dd-item" role="option" data-name="' + Html.escAttr(n) + '">' + Html.esc(n) + '</div>').join('');
  }

  function filterRdvPatients(q) {
    const dd = Frame._byId('rdv-patient-dd');
    const { s, names } = _matchingPatients(dd, q);
    if (names.length === 0 && !s) {
      dd.style.display = 'none';
      return;
    }
    if (names.length === 0) {
      const typed = String(q).trim();
      dd.innerHTML = '<div class="ag-dd-item ag-dd-new" role="option" data-quick="1">+ Créer "' + Html.esc(typed) + '"</div>' +
        '<div class="ag-dd-item ag-dd-anon" role="option" data-anon="1">Continuer en anonyme</div>';
    } else {
      dd.innerHTML = _patientEntries(names);
    }
    dd.style.display = 'block';
  }

  // The name goes into the search field and the hidden field of the dialog ("rdv" or "op").
  function _pickPatient(prefix, name) {
    Frame._byId(prefix + '-patient-search').value = name;
    Frame._byId(prefix + '-patient').value = name;
    Frame._byId(prefix + '-patient-dd').style.display = 'none';
  }

  function selectRdvPatient(name) {
    _pickPatient('rdv', name);
  }

  async function quickAddRdvPatient(typed) {
    const name = String(typed === null || typed === undefined ? '' : typed).trim();
    if (!name || Frame.creating('patient')) return;
    const words = name.split(/\s+/);
    const first = words[0];
    const last = words.slice(1).join(' ');
    const initials = (Helpers.firstChar(first) + Helpers.firstChar(last)).toUpperCase() || Helpers.firstChar(name).toUpperCase();
    try {
      const record = await Patients.createPatient({
        name,
        rawDob: '',
        dob: '—',
        age: 0,
        initials,
        antecedents: '',
        pathologies: '',
      });
      if (!record) return;
    } catch (err) {
      Frame.notify('Erreur création patient : ' + Native._errorText(err), 'error');
      return;
    }
    // Only into the dialog that asked, if the user is still in it.
    if (Dialogs.activeModal === 'newRdvModal' && Frame._byId('rdv-patient-search').value.trim() === name) selectRdvPatient(name);
    Frame.notify('Patient créé.', 'success');
  }

  function selectRdvAnonymous(typed) {
    if (!window.confirm('Créer ce RDV sans fiche patient ? Il ne sera pas lié à un dossier.')) return;
    const name = String(typed === null || typed === undefined ? '' : typed).trim() || 'Patient anonyme';
    selectRdvPatient(name);
  }

  function filterOpPatients(q) {
    const dd = Frame._byId('op-patient-dd');
    const { names } = _matchingPatients(dd, q);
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
    // Its fields are filled before it is shown: not over a dialog the user is typing in.
    if (Dialogs._dialogInUse()) return;
    const editing = !!appt && typeof appt === 'object' && appt.id !== undefined && appt.id !== null && appt.id !== '';
    Frame._byId('rdv-id').value = editing ? String(appt.id) : '';
    Frame._byId('rdvModalTitle').textContent = editing ? 'Modifier le rendez-vous' : 'Nouveau rendez-vous';
    const patient = editing ? Helpers.asText(appt.patient) : '';
    Frame._byId('rdv-patient-search').value = patient;
    Frame._byId('rdv-patient').value = patient;
    Frame._byId('rdv-date').value = editing ? Helpers.asText(appt.date) : Agenda._agIso();
    Frame._byId('rdv-time').value = editing ? Agenda._timeOf(appt.start) : typeof prefillTime === 'string' ? prefillTime : '';
    Frame._byId('rdv-type').value = editing ? Agenda._apptType(appt) : 'consultation';
    Frame._byId('rdv-delete-btn').style.display = editing ? '' : 'none';
    Frame._byId('rdv-patient-dd').style.display = 'none';
    _showDialog('newRdvModal', 'rdv-patient-search');
  }

  function _rangeMessage() {
    return "L'heure doit être entre " + Helpers.minToTime(Agenda.DAY_START) + ' et ' + Helpers.minToTime(Agenda.DAY_END) + '.';
  }

  function saveRdv() {
    const patient = Frame._byId('rdv-patient').value || Frame._byId('rdv-patient-search').value.trim();
    const date = Frame._byId('rdv-date').value;
    const time = Frame._byId('rdv-time').value;
    const type = Frame._byId('rdv-type').value;
    if (!patient || !date || !time) {
      Frame.notify('Veuillez remplir tous les champs.', 'error');
      return;
    }
    if (!/^\d{2}:\d{2}$/.test(time)) {
      Frame.notify("Format d'heure invalide (HH:MM).", 'error');
      return;
    }
    const start = Number(time.slice(0, 2)) * 60 + Number(time.slice(3, 5));
    if (start < Agenda.DAY_START || start >= Agenda.DAY_END) {
      Frame.notify(_rangeMessage(), 'error');
      return;
    }
    const id = Frame._byId('rdv-id').value;
    // The agenda is drawn again once the save has answered and its toast is painted.
    let saved;
    if (id) {
      const a = Agenda._findAppt(id);
      if (!a) {
        // Deleted meanwhile: saving would bring it back.
        Frame.notify("Ce rendez-vous n'existe plus : modification non enregistrée.", 'error');
        Dialogs.closeOverlay();
        Agenda.renderAgenda();
        return;
      }
      const before = { patient: a.patient, date: a.date, start: a.start, type: a.type };
      Object.assign(a, { patient, date, start, type });
      const after = { ...a };
      saved = Frame._sendAppt(a);
      saved.then(
        () => Frame.notify('Rendez-vous modifié', 'success'),
        (err) => {
          if (a.start === after.start && a.date === after.date && a.patient === after.patient && a.type === after.type) {
            Object.assign(a, before);
            Agenda.renderAgenda();
          }
          Agenda._saveError(err);
        },
      );
    } else {
      if (Frame.APPTS.some((a) => a && a.date === date && a.start === start && a.patient === patient)) {
        Frame.notify('Ce patient a déjà un rendez-vous à cette heure.', 'error');
        return;
      }
      const a = { id: crypto.randomUUID(), patient, type, start, dur: 20, date };
      Frame.APPTS.push(a);
      saved = Frame._sendAppt(a);
      saved.then(
        () => Frame.notify('Rendez-vous créé', 'success'),
        (err) => {
          const i = Frame.APPTS.indexOf(a);
          if (i >= 0) Frame.APPTS.splice(i, 1);
          Agenda.renderAgenda();
          Agenda._saveError(err);
        },
      );
    }
    Dialogs.closeOverlay();
    Frame.afterSaved(saved, () => {
      if (Frame.pageShown('agenda')) Agenda.renderAgenda();
    });
  }

  function _deleteAppt(a, action, successMsg, toastType) {
    const i = Frame.APPTS.indexOf(a);
    if (i >= 0) Frame.APPTS.splice(i, 1);
    const id = String(a.id);
    Frame._deleteRecord('appt', id).then(
      () => Frame.notify(successMsg, toastType),
      (err) => {
        // Refused: the record is still stored, so it comes back on screen.
        if (!Agenda._findAppt(id)) Frame.APPTS.splice(Math.min(i, Frame.APPTS.length), 0, a);
        Agenda.renderAgenda();
        Agenda._saveError(err);
      },
    );
    Frame._fire(Native.invoke('log_audit_action', { action, entityId: id, userId: null }));
  }

  function deleteRdv() {
    const id = Frame._byId('rdv-id').value;
    if (!id) return;
    if (!window.confirm('Voulez-vous vraiment supprimer ce rendez-vous ?')) return;
    const a = Agenda._findAppt(id);
    if (a) _deleteAppt(a, 'delete_appointment', 'Rendez-vous supprimé', 'info');
    Dialogs.closeOverlay();
    Agenda.renderAgenda();
  }

  return {
    _onDragStart, _onDragEnd, _onDragOver, _onDragLeave, _onDrop, _openBlock, _onSlotsActivate,
    _onKeyActivate, _patientEntries, filterRdvPatients, selectRdvPatient, quickAddRdvPatient,
    selectRdvAnonymous, filterOpPatients, selectOpPatient, openRdvModal, saveRdv, _deleteAppt,
    deleteRdv,
  };
})();
