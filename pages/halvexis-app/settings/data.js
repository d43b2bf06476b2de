// The data panel (plain and sealed export, import of a backup), the passphrase dialog they
// share, and the reset of all data.

const DataSettings = (() => {
  // One flag per action: a second click while an export, an import or the reset runs does nothing.
  const _dataBusy = { export: false, import: false, reset: false };

  async function _whileBusy(action, fn) {
    if (_dataBusy[action]) return;
    _dataBusy[action] = true;
    try {
      await fn();
    } finally {
      _dataBusy[action] = false;
    }
  }

  // ── Export ──
  function _exportDone(message) {
    Frame.notify(message, 'success');
    try {
      localStorage.setItem('last_export_date', String(Date.now()));
    } catch (err) {
      console.error('[Tarnovelle] Date du dernier export non enregistrée :', err);
    }
    Reminders.hideBackupBanner();
  }

  async function _export(args, successMsg, errorPrefix) {
    let answer;
    try {
      answer = await Native.invoke('export_json_with_dialog', args);
    } catch (err) {
      Frame.notify(errorPrefix + Native._errorText(err), 'error');
      return;
    }
    if (answer === 'exported') _exportDone(successMsg);
  }

  function exportData() {
    return _whileBusy('export', () =>
      _export({}, 'Sauvegarde JSON exportée avec succès !', 'Erreur export : '));
  }

  function exportDataEncrypted() {
    if (_dataBusy.export) return;
    openPassphrasePrompt('export', (passphrase) =>
      _whileBusy('export', () =>
        _export({ passphrase }, 'Export chiffré sauvegardé. Conservez bien la passphrase.', 'Erreur export chiffré : ')));
  }

  // ── Passphrase dialog ──
  let _passphraseMode = 'export';
  let _passphraseCallback = null;

  function _clearPassphraseFields() {
    SettingsCommon._setField('pp-input-1', '');
    SettingsCommon._setField('pp-input-2', '');
  }

  function _passphraseError(msg) {
    const el = Frame._byId('pp-error');
    el.textContent = msg;
    el.style.display = msg ? 'block' : 'none';
  }

  function openPassphrasePrompt(mode, callback) {
    _passphraseMode = mode;
    _passphraseCallback = callback;
    _passphraseError('');
    _clearPassphraseFields();
    const help = Frame._byId('pp-modal-help');
    if (mode === 'export') {
      Frame._byId('pp-modal-title').textContent = "Chiffrer le fichier d'export";
      const warn = document.createElement('strong');
      warn.textContent = 'Si vous la perdez, le fichier est irrécupérable';
      help.replaceChildren(
        'Choisissez une passphrase qui chiffrera votre export. Elle vous sera demandée à la restauration. ',
        warn,
        " — il n'existe pas de code de récupération pour les exports."
      );
      Frame._byId('pp-confirm-row').style.display = '';
    } else {
      Frame._byId('pp-modal-title').textContent = 'Déchiffrer le fichier';
      help.textContent = "Saisissez la passphrase utilisée lors de l'export de ce fichier.";
      Frame._byId('pp-confirm-row').style.display = 'none';
    }
    Dialogs.openModal('passphraseModal');
    Keyboard._focusFieldSoon('pp-input-1', 'passphraseModal', 100);
  }

  function submitPassphrase() {
    const first = SettingsCommon._fieldValue('pp-input-1');
    const second = SettingsCommon._fieldValue('pp-input-2');
    if (first === '') {
      _passphraseError('Saisissez une passphrase.');
      return;
    }
    if (_passphraseMode === 'export') {
      // Counted in UTF-16 units, as the page counts text; the native side's 8 bytes of UTF-8
      // then always hold.
      if (first.length < 8) {
        _passphraseError('Minimum 8 caractères.');
        return;
      }
      if (first !== second) {
        _passphraseError('Les deux saisies ne correspondent pas.');
        return;
      }
    }
    const callback = _passphraseCallback;
    _passphraseCallback = null;
    _clearPassphraseFields();
    Dialogs.closeOverlay();
    if (typeof callback === 'function') callback(first);
  }

  // ── Import ──
  const IMPORT_QUESTION = [
    'Les données du fichier seront fusionnées avec vos données actuelles.',
    'Les patients et consultations déjà présents ne seront pas modifiés.',
    'Seuls les nouveaux enregistrements seront ajoutés.',
    '',
    'Continuer ?',
  ].join('\n');

  function importData() {
    return _whileBusy('import', async () => {
      if (!(await Dialogs._ask(IMPORT_QUESTION, 'Importer une sauvegarde'))) return;
      await _runImport();
    });
  }

  async function _runImport(passphrase) {
    const args = typeof passphrase === 'string' && passphrase !== '' ? { passphrase } : {};
    let answer;
    try {
      answer = await Native.invoke('import_json_with_dialog', args);
    } catch (err) {
      const text = Native._errorText(err);
      if (text.includes('NEEDS_PASSPHRASE')) {
        Frame.notify('Ce fichier est chiffré. Saisissez la passphrase pour le restaurer.', 'info');
        openPassphrasePrompt('import', (typed) => _whileBusy('import', () => _runImport(typed)));
        return;
      }
      Frame.notify('Erreur de restauration : ' + text, 'error');
      return;
    }
    if (answer === 'imported') {
      Frame.notify('Restauration réussie. Rechargement en cours…', 'success');
      setTimeout(() => location.reload(), 1500);
    }
  }

  // ── Reset of all data ──
  const RESET_QUESTION = [
    'Vous effacerez DE FAÇON IRRÉVERSIBLE :',
    '• Tous vos patients',
    '• Tous vos rendez-vous',
    '• Toutes vos ordonnances',
    '• L\'intégralité des consultations et réglages',
    '',
    'Voulez-vous vraiment TOUT supprimer ?',
  ].join('\n');
  const RESET_FINAL_QUESTION = [
    'Toutes les données médicales disparaîtront SANS AUCUN MOYEN DE RÉCUPÉRATION (sauf fichier de sauvegarde JSON).',
    '',
    'Êtes-vous absolument sûr ?',
  ].join('\n');
  const RESET_SETTING_KEYS = ['halvexis_profil', 'halvexis_cabinet', 'halvexis_notifications', 'halvexis_meds',
    'halvexis_tasks', 'halvexis_pathologies', 'halvexis_prefs', 'halvexis_ordonnances', 'halvexis_security'];

  // Each table with its list and delete commands and the page's copy of it.
  const RESET_TABLES = [
    { list: 'get_all_patients', del: 'delete_patient', held: () => Frame.PATIENTS },
    { list: 'get_all_consultations', del: 'delete_consultation', held: () => Frame.CONSULTS },
    { list: 'get_all_appointments', del: 'delete_appointment', held: () => Frame.APPTS },
    { list: 'get_all_prescriptions', del: 'delete_prescription', held: () => Frame.__ordCache },
  ];

  function _recordIds(list) {
    if (!Array.isArray(list)) return [];
    return list
      .filter((r) => r && r.id !== null && r.id !== undefined && r.id !== '')
      .map((r) => String(r.id));
  }

  // Settles with the error of the call, or null when it succeeded.
  function _failureOf(promise) {
    return Promise.resolve(promise).then(() => null, (err) => err);
  }

  function _deleteAll(table, ids) {
    return Promise.all(ids.map((id) => _failureOf(Frame.recordCommand(table.del, { id }))));
  }

  function _countLine(n, one, many) {
    return n === 1 ? '1 ' + one : n + ' ' + many;
  }

  // What the native side still holds after the first round of deletes: records the page never
  // had (a save still in flight, a failed earlier delete) are deleted now; whatever then fails is
  // counted. A table that cannot be listed again counts its failed deletes of the first round.
  async function _sweepTable(table, firstRound) {
    let remaining;
    try {
      remaining = _recordIds(await Native.invoke(table.list));
    } catch (err) {
      const failed = firstRound.filter((e) => e !== null);
      return { failed: failed.length, unreadable: true, errors: [err, ...failed] };
    }
    const errors = (await _deleteAll(table, remaining)).filter((e) => e !== null);
    return { failed: errors.length, unreadable: false, errors };
  }

  function _resetReport(sweeps, settingErrors) {
    const failed = sweeps.reduce((n, s) => n + s.failed, 0);
    const unreadable = sweeps.filter((s) => s.unreadable).length;
    const parts = [];
    if (failed > 0) {
      parts.push(_countLine(failed, "enregistrement n'a pas pu être supprimé", "enregistrements n'ont pas pu être supprimés"));
    }
    if (unreadable > 0) {
      parts.push(_countLine(unreadable, "liste n'a pas pu être relue", "listes n'ont pas pu être relues"));
    }
    if (settingErrors.length > 0) {
      parts.push(_countLine(settingErrors.length, "réglage n'a pas pu être effacé", "réglages n'ont pas pu être effacés"));
    }
    if (parts.length === 0) return null;
    const first = [...sweeps.flatMap((s) => s.errors), ...settingErrors][0];
    return parts.join(', ') + (first !== undefined ? ' (' + Native._errorText(first) + ')' : '');
  }

  // After a reset that did not go through: the page shows what the native side still holds,
  // part by part; a part that cannot be read keeps what the page had.
  const RESET_RELOADS = [
    [() => Native.invoke('get_all_patients'), (v) => Array.isArray(v) && Frame._replaceContent(Frame.PATIENTS, v)],
    [() => Native.invoke('get_all_consultations'), (v) => Array.isArray(v) && Frame._replaceContent(Frame.CONSULTS, v)],
    [() => Native.invoke('get_all_appointments'), (v) => Array.isArray(v) && Frame._replaceContent(Frame.APPTS, v)],
    [() => Native.invoke('get_all_prescriptions'), (v) => {
      if (Array.isArray(v)) Frame.setOrdCache(v);
    }],
    [() => Native.invoke('get_setting', { keyName: 'halvexis_profil' }), (v) => {
      Frame.setProfilCache(v && typeof v === 'object' && !Array.isArray(v) ? v : {});
    }],
    [() => Native.invoke('get_setting', { keyName: 'halvexis_cabinet' }), (v) => {
      Frame.setCabinetCache(v && typeof v === 'object' && !Array.isArray(v) ? v : {});
    }],
    [() => Native.invoke('get_setting', { keyName: 'halvexis_tasks' }), (v) => {
      Frame._replaceContent(Dashboard.TASKS, Array.isArray(v) ? v : []);
    }],
    [() => Native.invoke('get_setting', { keyName: 'halvexis_meds' }), (v) => {
      Frame._replaceContent(Meds.MEDICAMENTS, Array.isArray(v) ? v : []);
    }],
    // A stored diagnosis list stays as the page holds it; a cleared one is emptied.
    [() => Native.invoke('get_setting', { keyName: 'halvexis_pathologies' }), (v) => {
      if (!Array.isArray(v)) ConsultPicker.PATHOLOGIES.length = 0;
    }],
  ];

  async function _reloadAfterFailedReset() {
    const answers = await Promise.allSettled(RESET_RELOADS.map(([read]) => read()));
    answers.forEach((a, i) => {
      if (a.status === 'fulfilled') RESET_RELOADS[i][1](a.value);
      else console.error('[Tarnovelle] Relecture après réinitialisation impossible :', a.reason);
    });
  }

  function _refillSettingsPanels() {
    for (const l of Frame.screenLoads()) Lock._safely(l.label, l.run);
  }

  function resetAll() {
    return _whileBusy('reset', _resetAllData);
  }

  async function _resetAllData() {
    if (!(await Dialogs._ask(RESET_QUESTION, '🚨 Réinitialisation complète'))) return;
    if (!(await Dialogs._ask(RESET_FINAL_QUESTION, '🚨 Confirmation finale'))) return;

    // Everything is sent at once; nothing here depends on the order the native side serves it.
    const firstRound = RESET_TABLES.map((t) => _deleteAll(t, _recordIds(t.held())));
    const settingWrites = RESET_SETTING_KEYS.map((key) => _failureOf(Frame.saveSettingQueued(key, null)));
    const firstResults = await Promise.all(firstRound);
    const settingErrors = (await Promise.all(settingWrites)).filter((e) => e !== null);
    const sweeps = await Promise.all(RESET_TABLES.map((t, i) => _sweepTable(t, firstResults[i])));

    const problem = _resetReport(sweeps, settingErrors);
    if (problem === null) {
      Lock._emptyWorkingCopy();
    } else {
      console.error('[Tarnovelle] Réinitialisation incomplète :', problem);
      Frame.notify('Erreur durant la réinitialisation : ' + problem, 'error');
      await _reloadAfterFailedReset();
    }
    // The panels show what is stored now, so the next "Enregistrer" cannot bring back a
    // deleted profile.
    _refillSettingsPanels();
    Lock._redrawEveryScreen();
    Frame.goPage('dashboard');
    if (problem === null) Frame.notify('Toutes les données ont été supprimées', 'info');
  }

  // ── Handlers, attached as the script loads ──
  Frame._byId('btn-export-plain').addEventListener('click', exportData);
  Frame._byId('btn-export-secure').addEventListener('click', exportDataEncrypted);
  Frame._byId('btn-import').addEventListener('click', importData);
  Frame._byId('btn-reset-all').addEventListener('click', resetAll);
  Frame._byId('pp-submit-btn').addEventListener('click', submitPassphrase);
  Frame._byId('pp-cancel-btn').addEventListener('click', Dialogs.closeOverlay);
  // However the dialog closes (Cancel, its cross, Escape, a click beside it), no passphrase stays
  // in its fields and no callback waits.
  new MutationObserver(() => {
    if (Frame._byId('passphraseModal').style.display !== 'block') {
      _passphraseCallback = null;
      _clearPassphraseFields();
    }
  }).observe(Frame._byId('passphraseModal'), { attributes: true, attributeFilter: ['style'] });

  return {
    _dataBusy, exportData, exportDataEncrypted,
    openPassphrasePrompt, submitPassphrase, importData, _runImport, resetAll,
  };
})();
