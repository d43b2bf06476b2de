// The form that adds a patient (through the one creation, patients.js) and edits one.

const PatientForm = (() => {
  const NP_FIELDS = ['np-id', 'np-first', 'np-last', 'np-dob', 'np-phone', 'np-address', 'np-alerts',
    'np-antecedents', 'np-pathologies', 'np-blood', 'np-notes'];

  // While a creation is on its way its form cannot be changed: what is shown is what is sent.
  function _lockPatientForm(locked) {
    for (const id of NP_FIELDS) {
      const field = _byId(id);
      if (field.type === 'hidden') continue;
      if (field.tagName === 'SELECT') field.disabled = locked;
      else field.readOnly = locked;
    }
  }

  function _patientFormValues() {
    return NP_FIELDS.map((id) => _byId(id).value).join('\u0000');
  }

  // Back to the new-patient state with every field empty; the frame calls it when the overlay
  // closes on a form left in its edit state.
  function resetPatientForm() {
    for (const id of NP_FIELDS) _byId(id).value = '';
    _lockPatientForm(false);
    PatientRecord._setCollapsed('np-notes-wrap', 'np-notes-ic', true);
    _byId('ap-modal-title').textContent = 'Nouveau patient';
    _byId('btn-save-patient').textContent = 'Ajouter';
  }

  function editPatient() {
    const p = Patients._findPatient(Patients.activePatientId);
    if (!p) return;
    // Leave the record first: closing the overlay empties a form that is in its edit state.
    closeOverlay();
    const name = Patients._patName(p);
    const blank = name.indexOf(' ');
    const dashAsEmpty = (v) => (v === '—' || v === null || v === undefined ? '' : String(v));
    // The form now holds this patient, not a creation that may still be on its way.
    _lockPatientForm(false);
    _byId('np-id').value = String(p.id);
    _byId('np-first').value = blank < 0 ? name : name.slice(0, blank);
    _byId('np-last').value = blank < 0 ? '' : name.slice(blank + 1);
    _byId('np-dob').value = typeof p.rawDob === 'string' ? p.rawDob : '';
    _byId('np-phone').value = dashAsEmpty(p.phone);
    _byId('np-address').value = dashAsEmpty(p.address);
    _byId('np-alerts').value = Patients._patAlerts(p).join(', ');
    _byId('np-antecedents').value = asText(p.antecedents);
    _byId('np-pathologies').value = asText(p.pathologies);
    _byId('np-blood').value = asText(p.blood);
    _byId('np-notes').value = asText(p.notes);
    PatientRecord._setCollapsed('np-notes-wrap', 'np-notes-ic', true);
    _byId('ap-modal-title').textContent = 'Modifier le patient';
    _byId('btn-save-patient').textContent = 'Enregistrer';
    openModal('addPatientModal');
  }

  // The fields that the form owns; an edit replaces exactly these and keeps the rest.
  function _formFields(first, last) {
    const rawDob = _byId('np-dob').value;
    const phone = _byId('np-phone').value.trim();
    const address = _byId('np-address').value.trim();
    return {
      name: first + ' ' + last,
      rawDob,
      dob: rawDob ? fmtDobDisplay(rawDob) : '—',
      age: rawDob ? Patients._ageInYears(rawDob, new Date()) : 0,
      phone: phone || '—',
      address: address || '—',
      initials: (firstChar(first) + firstChar(last)).toUpperCase(),
      alerts: _byId('np-alerts').value.split(',').map((a) => a.trim()).filter((a) => a !== ''),
      antecedents: _byId('np-antecedents').value.trim(),
      pathologies: _byId('np-pathologies').value.trim(),
      blood: _byId('np-blood').value,
      notes: _byId('np-notes').value.trim(),
    };
  }

  function _closeSavedForm() {
    resetPatientForm();
    closeOverlay();
    Patients._redrawPatients();
  }

  async function saveNewPatient() {
    if (creating('patient')) return;
    const id = _byId('np-id').value;
    const first = _byId('np-first').value.trim();
    const last = _byId('np-last').value.trim();
    if (!first || !last) {
      notify('Prénom et nom requis.', 'error');
      return;
    }
    const fullName = first + ' ' + last;
    if (!id && PATIENTS.some((p) => p && Patients._patName(p).toLowerCase() === fullName.toLowerCase())) {
      notify('Ce patient existe déjà.', 'error');
      return;
    }
    const fields = _formFields(first, last);

    if (id) {
      const p = Patients._findPatient(id);
      if (p) {
        Object.assign(p, fields);
        _fire(_sendPatient(p), 'Patient mis à jour');
      } else {
        // Removed meanwhile (a deletion or a reset): saving would bring it back.
        notify('Ce patient n\'existe plus : modification non enregistrée.', 'error');
      }
      _closeSavedForm();
      return;
    }

    const button = _byId('btn-save-patient');
    const sent = _patientFormValues();
    let record;
    try {
      record = await Patients.createPatient(fields, (busy) => {
        button.disabled = busy;
        _lockPatientForm(busy);
      });
    } catch (err) {
      notify('Erreur de sauvegarde : ' + _errorText(err), 'error');
      return;
    }
    if (!record) return;
    notify(fullName + ' ajouté', 'success');
    // The user may have left the form and filled it again (another patient's edit, or a new
    // patient after an edit) while the save was on its way: only the form that still holds what
    // was sent is emptied and closed.
    if (_patientFormValues() === sent) {
      resetPatientForm();
      if (activeModal === 'addPatientModal') closeOverlay();
    }
  }

  // ── Handlers, attached as the script loads ──
  _byId('btn-pm-edit').addEventListener('click', editPatient);
  _byId('btn-np-notes').addEventListener('click', () => PatientRecord._toggleCollapsed('np-notes-wrap', 'np-notes-ic'));
  _byId('btn-cancel-patient').addEventListener('click', closeOverlay);
  _byId('btn-save-patient').addEventListener('click', saveNewPatient);
  // Enter in a one-line field submits the form as its button would (and not while a save is on its
  // way: the button is disabled then); in the text areas it still starts a new line.
  _byId('addPatientModal').addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.shiftKey || e.ctrlKey || e.altKey || e.metaKey) return;
    if (!(e.target instanceof HTMLInputElement)) return;
    e.preventDefault();
    _byId('btn-save-patient').click();
  });

  return { resetPatientForm, editPatient, saveNewPatient };
})();
