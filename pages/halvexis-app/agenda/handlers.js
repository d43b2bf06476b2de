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

  Frame._byId('page-agenda').querySelectorAll('[data-go]').forEach((a) => {
    a.addEventListener('click', (e) => {
      e.preventDefault();
      Frame.goPage(a.dataset.go);
    });
  });
  Frame._byId('agPrev').addEventListener('click', () => Agenda.changeDay(-1));
  Frame._byId('agNext').addEventListener('click', () => Agenda.changeDay(1));
  Frame._byId('agToday').addEventListener('click', Agenda.goToday);
  Frame._byId('btnJour').addEventListener('click', () => Agenda.setAgendaView('jour'));
  Frame._byId('btnSemaine').addEventListener('click', () => Agenda.setAgendaView('semaine'));
  Frame._byId('agNewRdv').addEventListener('click', () => Appointments.openRdvModal());
  Frame._byId('agNewOp').addEventListener('click', Operations.openOperationModal);

  for (const id of ['agSlots', 'wkCols']) {
    const el = Frame._byId(id);
    el.addEventListener('dragstart', Appointments._onDragStart);
    el.addEventListener('dragend', Appointments._onDragEnd);
    el.addEventListener('dragover', Appointments._onDragOver);
    el.addEventListener('dragleave', Appointments._onDragLeave);
    el.addEventListener('drop', Appointments._onDrop);
  }
  Frame._byId('agSlots').addEventListener('click', Appointments._onSlotsActivate);
  Frame._byId('agSlots').addEventListener('keydown', Appointments._onKeyActivate(Appointments._onSlotsActivate));
  const _onWeekBlock = (e) => {
    const block = e.target.closest('.appt');
    if (block) Appointments._openBlock(block.dataset.id);
  };
  Frame._byId('wkCols').addEventListener('click', _onWeekBlock);
  Frame._byId('wkCols').addEventListener('keydown', Appointments._onKeyActivate(_onWeekBlock));

  // Entries are taken on mouse press, before the field's blur hides the list.
  function _onPickPress(e, select) {
    const item = e.target.closest('.ag-dd-item');
    if (!item) return;
    e.preventDefault();
    if (item.dataset.quick) Appointments.quickAddRdvPatient(Frame._byId('rdv-patient-search').value);
    else if (item.dataset.anon) Appointments.selectRdvAnonymous(Frame._byId('rdv-patient-search').value);
    else select(item.dataset.name);
  }

  // Typing after a choice drops it: the record is stored under the name the field shows.
  Frame._byId('rdv-patient-search').addEventListener('input', (e) => {
    Frame._byId('rdv-patient').value = '';
    Appointments.filterRdvPatients(e.target.value);
  });
  Frame._byId('rdv-patient-search').addEventListener('focus', (e) => Appointments.filterRdvPatients(e.target.value));
  Frame._byId('rdv-patient-dd').addEventListener('mousedown', (e) => _onPickPress(e, Appointments.selectRdvPatient));
  Frame._byId('op-patient-search').addEventListener('input', (e) => {
    Frame._byId('op-patient').value = '';
    Appointments.filterOpPatients(e.target.value);
  });
  Frame._byId('op-patient-search').addEventListener('focus', (e) => Appointments.filterOpPatients(e.target.value));
  Keyboard._hideListOnBlur(Frame._byId('op-patient-search'), 'op-patient-dd', 150);
  Frame._byId('op-patient-dd').addEventListener('mousedown', (e) => _onPickPress(e, Appointments.selectOpPatient));

  Frame._byId('rdv-save-btn').addEventListener('click', Appointments.saveRdv);
  Frame._byId('rdv-delete-btn').addEventListener('click', Appointments.deleteRdv);
  Frame._byId('rdv-cancel-btn').addEventListener('click', Dialogs.closeOverlay);
  Frame._byId('op-save-btn').addEventListener('click', Operations.saveOperation);
  Frame._byId('op-cancel-btn').addEventListener('click', Dialogs.closeOverlay);
  Frame._byId('opd-status-btn').addEventListener('click', Operations.toggleOpStatus);
  Frame._byId('opd-save-btn').addEventListener('click', Operations.saveOperationDetail);
  Frame._byId('opd-delete-btn').addEventListener('click', Operations.deleteOp);
  Frame._byId('opd-cancel-btn').addEventListener('click', Dialogs.closeOverlay);
})();
