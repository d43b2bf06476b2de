// The patient's read-only record: its dialog, the way to its consultations and its deletion.

const PatientRecord = (() => {
  function _setCollapsed(wrapId, iconId, collapsed) {
    Frame._byId(wrapId).style.display = collapsed ? 'none' : 'block';
    Frame._byId(iconId).classList.toggle('open', !collapsed);
  }

  function _toggleCollapsed(wrapId, iconId) {
    _setCollapsed(wrapId, iconId, Frame._byId(wrapId).style.display !== 'none');
  }

  function _text(id, value) {
    Frame._byId(id).textContent = Helpers.asText(value);
  }

  // The record's "Recent visits": the patient's consultations (named by full name, as every
  // consultation names its patient), newest first, after the visits an older record may carry.
  const RECENT_VISITS_SHOWN = 5;

  function _visitText(v) {
    return typeof v === 'string' || typeof v === 'number' ? String(v) : '';
  }

  function _recentVisits(p) {
    const stored = Array.isArray(p.visits) ? p.visits : [];
    const name = Patients._patName(p);
    const consults = Frame.CONSULTS.filter((c) => c && typeof c === 'object' && name !== '' && c.patient === name);
    const ordered = Consultations._byDateNewestFirst(consults);
    const rows = (list, date) => list.filter((v) => v && typeof v === 'object')
      .map((v) => ({ date: date(_visitText(v.date)), motif: _visitText(v.motif) }));
    return [...rows(ordered, Helpers.displayDate), ...rows(stored, (d) => d)].slice(0, RECENT_VISITS_SHOWN);
  }

  function openPatient(id) {
    const p = Patients._findPatient(id);
    if (!p) return;
    Patients.selectPatient(p.id);
    _text('pm-name', Patients._patName(p));
    _text('pm-age', Patients._patAge(p) + ' ans');
    _text('pm-dob', p.dob);
    _text('pm-phone', p.phone);
    _text('pm-address', p.address);
    _text('pm-antecedents', Patients._orDash(p.antecedents));
    _text('pm-pathologies', Patients._orDash(p.pathologies));
    const alerts = Patients._patAlerts(p);
    Frame._byId('pm-alerts').innerHTML = alerts.length
      ? alerts.map((a) => '<span class="badge badge-red">' + Html.esc(a) + '</span>').join('')
      : '<span>Aucune allergie connue</span>';
    const visits = _recentVisits(p);
    Frame._byId('pm-visits').innerHTML = visits.length
      ? visits.map((v) => '<div class="pm-visit"><span class="pm-visit-date">' + Html.esc(v.date) +
          '</span><span>' + Html.esc(v.motif) + '</span></div>').join('')
      : '<div class="empty-state"><span>Aucune visite</span></div>';
    _text('pm-blood', Patients._orDash(p.blood));
    _text('pm-notes', Patients._orDash(p.notes));
    _setCollapsed('pm-extra', 'pm-extra-ic', true);
    // The consultation list is offered once its screen is drawn.
    Frame._byId('btn-pm-rdv').style.display = '';
    Frame._byId('btn-pm-consults').style.display = Patients._consultsScreenReady() ? '' : 'none';
    Dialogs.openModal('patientModal');
    Patients._markSelectedRow();
  }

  // What the record's dialog shows of a patient; it stays there, hidden, once the dialog closes.
  const RECORD_FIELDS = ['pm-name', 'pm-age', 'pm-dob', 'pm-phone', 'pm-address', 'pm-alerts', 'pm-antecedents',
    'pm-pathologies', 'pm-visits', 'pm-blood', 'pm-notes'];

  function _emptyRecord() {
    Patients.selectPatient(null);
    for (const id of RECORD_FIELDS) Frame._byId(id).replaceChildren();
  }

  function _showConsultsOf(p) {
    Frame.goPage('consultations');
    if (!p) return;
    const field = Frame._byId('conSearch');
    if (field) field.value = Patients._patName(p);
    Consultations.filterConsults();
  }

  function goToPatientConsults() {
    const p = Patients._findPatient(Patients.activePatientId);
    Dialogs.closeOverlay();
    _showConsultsOf(p);
  }

  function _goPatientHist(id) {
    _showConsultsOf(Patients._findPatient(id));
  }

  function _openRdvForPatient() {
    Dialogs.closeOverlay();
    Appointments.openRdvModal();
  }

  function deletePatient() {
    const p = Patients._findPatient(Patients.activePatientId);
    if (!p) return;
    const name = Patients._patName(p);
    if (!window.confirm('Supprimer définitivement le dossier de ' + name + ' ? Cette action est irréversible.')) return;
    Frame.PATIENTS.splice(Frame.PATIENTS.indexOf(p), 1);
    Frame._fire(Frame._deleteRecord('patient', p.id), name + ' supprimé');
    Frame._fire(Native.invoke('log_audit_action', { action: 'delete_patient', entityId: String(p.id), userId: null }));
    Dialogs.closeOverlay();
    Patients._redrawPatients();
  }

  // ── Handlers, attached as the script loads ──
  Frame._byId('btn-pm-delete').addEventListener('click', deletePatient);
  Frame._byId('btn-pm-consults').addEventListener('click', goToPatientConsults);
  Frame._byId('btn-pm-rdv').addEventListener('click', _openRdvForPatient);
  Frame._byId('btn-pm-extra').addEventListener('click', () => _toggleCollapsed('pm-extra', 'pm-extra-ic'));

  return {
    _setCollapsed, _toggleCollapsed, openPatient, _emptyRecord, goToPatientConsults, _goPatientHist,
    deletePatient,
  };
})();
