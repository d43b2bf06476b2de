// The form that adds a patient (through the one creation, patients.js) and edits one.

const PatientForm = (() => {
  const NP_FIELDS = ['np-id', 'np-first', 'np-last', 'np-dob', 'np-phone', 'np-address', 'np-alerts',
    'np-antecedents', 'np-pathologies', 'np-blood', 'np-notes'];

  // While a creation is on its way its form cannot be changed: what is shown is what is sent.
  function _lockPatientForm(locked) {
    for (const id of NP_FIELDS) {
      const field = Frame._byId(id);
      if (field.type === 'hidden') continue;
      if (field.tagName === 'SELECT') field.disabled = locked;
      else field.readOnly = locked;
    }
  }

  function _patientFormValues() {
    return NP_FIELDS.map((id) => Frame._byId(id).value).join('\u0000');
  }

  // Back to the new-patient state with every field empty; the frame calls it when the overlay
  // closes on a form left in its edit state.
  function resetPatientForm() {
    for (const id of NP_FIELDS) Frame._byId(id).value = '';
    _lockPatientForm(false);
    PatientRecord._setCollapsed('np-notes-wrap', 'np-notes-ic', true);
    Frame._byId('ap-modal-title').textContent = 'Nouveau patient';
    Frame._byId('btn-save-patient').textContent = 'Ajouter';
  }

  function editPatient() {
    const p = Patients._findPatient(Patients.activePatientId);
    if (!p) return;
    // Leave the record first: closing the overlay empties a form that is in its edit state.
    Dialogs.closeOverlay();
    const name = Patients._patName(p);
    const blank = name.indexOf(' ');
    const dashAsEmpty = (v) => (v === '—' || v === null || v === undefined ? '' : String(v));
    // The form now holds this patient, not a creation that may still be on its way.
    _lockPatientForm(false);
    Frame._byId('np-id').value = String(p.id);
    Frame._byId('np-first').value = blank < 0 ? name : name.slice(0, blank);
    Frame._byId('np-last').value = blank < 0 ? '' : name.slice(blank + 1);
    Frame._byId('np-dob').value = typeof p.rawDob === 'string' ? p.rawDob : '';
    Frame._byId('np-phone').value = dashAsEmpty(p.phone);
    Frame._byId('np-address').value = dashAsEmpty(p.address);
    Frame._byId('np-alerts').value = Patients._patAlerts(p).join(', ');
    Frame._byId('np-antecedents').value = Helpers.asText(p.antecedents);
    Frame._byId('np-pathologies').value = Helpers.asText(p.pathologies);
    Frame._byId('np-blood').value = Helpers.asText(p.blood);
    Frame._byId('np-notes').value = Helpers.asText(p.notes);
    PatientRecord._setCollapsed('np-notes-wrap', 'np-notes-ic', true);
    Frame._byId('ap-modal-title').textContent = 'Modifier le patient';
    Frame._byId('btn-save-patient').textContent = 'Enregistrer';
    Dialogs.openModal('addPatientModal');
  }

  // The fields that the form owns; an edit replaces exactly these and keeps the rest.
  function _formFields(first, last) {
    const rawDob = Frame._byId('np-dob').value;
    const phone = Frame._byId('np-phone').value.trim();
    const address = Frame._byId('np-address').value.trim();
    return {
      name: first + ' ' + last,
      rawDob,
      dob: rawDob ? Helpers.fmtDobDisplay(rawDob) : '—',
      age: rawDob ? Patients._ageInYears(rawDob, new Date()) : 0,
      phone: phone || '—',
      address: address || '—',
      initials: (Helpers.firstChar(first) + Helpers.firstChar(last)).toUpperCase(),
      alerts: Frame._byId('np-alerts').value.split(',').map((a) => a.trim()).filter((a) => a !== ''),
      antecedents: Frame._byId('np-antecedents').value.trim(),
      pathologies: Frame._byId('np-pathologies').value.trim(),
      blood: Frame._byId('np-blood').value,
      notes: Frame._byId('np-notes').value.trim(),
    };
  }

  function _closeSavedForm() {
    resetPatientForm();
    Dialogs.closeOverlay();
    Patients._redrawPatients();
  }

  async function saveNewPatient() {
    if (Frame.creating('patient')) return;
    const id = Frame._byId('np-id').value;
    const first = Frame._byId('np-first').value.trim();
    const last = Frame._byId('np-last').value.trim();
    if (!first || !last) {
      Frame.notify('Prénom et nom requis.', 'error');
      return;
    }
    const fullName = first + ' ' + last;
    if (!id && Frame.PATIENTS.some((p) => p && Patients._patName(p).toLowerCase() === fullName.toLowerCase())) {
      Frame.notify('Ce patient existe déjà.', 'error');
      return;
    }
    const fields = _formFields(first, last);

    if (id) {
      const p = Patients._findPatient(id);
      if (p) {
        Object.assign(p, fields);
        Frame._fire(Frame._sendPatient(p), 'Patient mis à jour');
      } else {
        // Removed meanwhile (a deletion or a reset): saving would bring it back.
        Frame.notify('Ce patient n\'existe plus : modification non enregistrée.', 'error');
      }
      _closeSavedForm();
      return;
    }

    const button = Frame._byId('btn-save-patient');
    const sent = _patientFormValues();
    let record;
    try {
      record = await Patients.createPatient(fields, (busy) => {
        button.disabled = busy;
        _lockPatientForm(busy);
      });
    } catch (err) {
      Frame.notify('Erreur de sauvegarde : ' + Native._errorText(err), 'error');
      return;
    }
    if (!record) return;
    Frame.notify(fullName + ' ajouté', 'success');
    // The user may have left the form and filled it again (another patient's edit, or a new
    // patient after an edit) while the save was on its way: only the form that still holds what
    // was sent is emptied and closed.
    if (_patientFormValues() === sent) {
      resetPatientForm();
      if (Dialogs.activeModal === 'addPatientModal') Dialogs.closeOverlay();
    }
  }

  // ── Handlers, attached as the script loads ──
  Frame._byId('btn-pm-edit').addEventListener('click', editPatient);
  Frame._byId('btn-np-notes').addEventListener('click', () => PatientRecord._toggleCollapsed('np-notes-wrap', 'np-notes-ic'));
  Frame._byId('btn-cancel-patient').addEventListener('click', Dialogs.closeOverlay);
  Frame._byId('btn-save-patient').addEventListener('click', saveNewPatient);
  // Enter in a one-line field submits the form as its button would (and not while a save is on its
  // way: the button is disabled then); in the text areas it still starts a new line.
  Frame._byId('addPatientModal').addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.shiftKey || e.ctrlKey || e.altKey || e.metaKey) return;
    if (!(e.target instanceof HTMLInputElement)) return;
    e.preventDefault();
    Frame._byId('btn-save-patient').click();
  });

  return { resetPatientForm, editPatient, saveNewPatient };
})();
