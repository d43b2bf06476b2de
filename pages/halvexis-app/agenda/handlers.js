// The agenda's listeners, attached as the script loads, once every agenda function exists.

(() => {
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
  _byId('agPrev').addEventListener('click', () => Agenda.changeDay(-1));
  _byId('agNext').addEventListener('click', () => Agenda.changeDay(1));
  _byId('agToday').addEventListener('click', Agenda.goToday);
  _byId('btnJour').addEventListener('click', () => Agenda.setAgendaView('jour'));
  _byId('btnSemaine').addEventListener('click', () => Agenda.setAgendaView('semaine'));
  _byId('agNewRdv').addEventListener('click', () => Appointments.openRdvModal());
  _byId('agNewOp').addEventListener('click', Operations.openOperationModal);

  for (const id of ['agSlots', 'wkCols']) {
    const el = _byId(id);
    el.addEventListener('dragstart', Appointments._onDragStart);
    el.addEventListener('dragend', Appointments._onDragEnd);
    el.addEventListener('dragover', Appointments._onDragOver);
    el.addEventListener('dragleave', Appointments._onDragLeave);
    el.addEventListener('drop', Appointments._onDrop);
  }
  _byId('agSlots').addEventListener('click', Appointments._onSlotsActivate);
  _byId('agSlots').addEventListener('keydown', Appointments._onKeyActivate(Appointments._onSlotsActivate));
  const _onWeekBlock = (e) => {
    const block = e.target.closest('.appt');
    if (block) Appointments._openBlock(block.dataset.id);
  };
  _byId('wkCols').addEventListener('click', _onWeekBlock);
  _byId('wkCols').addEventListener('keydown', Appointments._onKeyActivate(_onWeekBlock));

  // Entries are taken on mouse press, before the field's blur hides the list.
  function _onPickPress(e, select) {
    const item = e.target.closest('.ag-dd-item');
    if (!item) return;
    e.preventDefault();
    if (item.dataset.quick) Appointments.quickAddRdvPatient(_byId('rdv-patient-search').value);
    else if (item.dataset.anon) Appointments.selectRdvAnonymous(_byId('rdv-patient-search').value);
    else select(item.dataset.name);
  }

  // Typing after a choice drops it: the record is stored under the name the field shows.
  _byId('rdv-patient-search').addEventListener('input', (e) => {
    _byId('rdv-patient').value = '';
    Appointments.filterRdvPatients(e.target.value);
  });
  _byId('rdv-patient-search').addEventListener('focus', (e) => Appointments.filterRdvPatients(e.target.value));
  _byId('rdv-patient-dd').addEventListener('mousedown', (e) => _onPickPress(e, Appointments.selectRdvPatient));
  _byId('op-patient-search').addEventListener('input', (e) => {
    _byId('op-patient').value = '';
    Appointments.filterOpPatients(e.target.value);
  });
  _byId('op-patient-search').addEventListener('focus', (e) => Appointments.filterOpPatients(e.target.value));
  _hideListOnBlur(_byId('op-patient-search'), 'op-patient-dd', 150);
  _byId('op-patient-dd').addEventListener('mousedown', (e) => _onPickPress(e, Appointments.selectOpPatient));

  _byId('rdv-save-btn').addEventListener('click', Appointments.saveRdv);
  _byId('rdv-delete-btn').addEventListener('click', Appointments.deleteRdv);
  _byId('rdv-cancel-btn').addEventListener('click', closeOverlay);
  _byId('op-save-btn').addEventListener('click', Operations.saveOperation);
  _byId('op-cancel-btn').addEventListener('click', closeOverlay);
  _byId('opd-status-btn').addEventListener('click', Operations.toggleOpStatus);
  _byId('opd-save-btn').addEventListener('click', Operations.saveOperationDetail);
  _byId('opd-delete-btn').addEventListener('click', Operations.deleteOp);
  _byId('opd-cancel-btn').addEventListener('click', closeOverlay);
})();
