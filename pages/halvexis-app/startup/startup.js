// Start-up of the application page, the one place that wires the screens together: load the
// settings and every record into the working copy, then draw every screen once. Runs when the document has loaded, without waiting for the
// session guard; if the session is closed, the first reads fail and the page leaves.

(() => {
  // Tells the login page, once, why it is shown again: without it a start-up that keeps failing
  // while the native session stays open would bounce the user between the two pages forever.
  const LOAD_FAILED_FLAG = 'tarnovelle_load_failed';

  if (window.__SHELL__ && window.__SHELL__.event && typeof window.__SHELL__.event.listen === 'function') {
    try {
      Promise.resolve(window.__SHELL__.event.listen('db-restored', () => {
        Frame.notify('Base restaurée. Rechargement en cours…', 'success');
        setTimeout(() => location.reload(), 1500);
      })).catch((err) => console.error('[Tarnovelle] event listener setup failed :', err));
    } catch (err) {
      console.error('[Tarnovelle] event listener setup failed :', err);
    }
  }

  function _attachStartupListeners() {
    document.querySelectorAll('input[type="radio"][name="theme"]').forEach((r) => {
      r.addEventListener('change', () => Frame.applyTheme(r.value));
    });
    const dropdowns = [
      ['rdv-patient-search', 'rdv-patient-dd'],
      ['diag-search', 'diag-dd'],
      ['presc-search', 'presc-dd'],
      ['con-op-search', 'con-op-dd'],
      ['profil-specialite', 'spec-dd'],
    ];
    for (const [fieldId, listId] of dropdowns) {
      const field = Frame._byId(fieldId);
      if (!field) continue;
      Keyboard._hideListOnBlur(field, listId, 150);
    }
  }

  function _applyStoredPrefs(prefs) {
    const theme = (prefs && prefs.theme) || 'clair';
    Frame.applyTheme(theme);
    Frame.updateThemeBtn();
    const radio = Frame._byId(theme === 'sombre' ? 'pref-theme-sombre' : 'pref-theme-clair');
    if (radio) radio.checked = true;
    const soundOn = !(prefs && prefs.sound === false);
    try {
      localStorage.setItem('halvexis_sound', soundOn ? 'true' : 'false');
    } catch (_) {
      // Storage refused: sounds then follow whatever the key already says.
    }
    const toggle = Frame._byId('pref-sound');
    if (toggle) toggle.classList.toggle('on', soundOn);
  }

  async function _loadWorkingCopy() {
    const [profil, cabinet, prefs, tasks, meds, ordonnances, pathologies, security] = await Promise.all([
      Native.invoke('get_setting', { keyName: 'halvexis_profil' }),
      Native.invoke('get_setting', { keyName: 'halvexis_cabinet' }),
      Native.invoke('get_setting', { keyName: 'halvexis_prefs' }),
      Native.invoke('get_setting', { keyName: 'halvexis_tasks' }),
      Native.invoke('get_setting', { keyName: 'halvexis_meds' }),
      Native.invoke('get_all_prescriptions'),
      Native.invoke('get_setting', { keyName: 'halvexis_pathologies' }),
      Native.invoke('get_setting', { keyName: 'halvexis_security' }),
    ]);
    if (profil !== null && profil !== undefined) Frame.setProfilCache(profil);
    if (cabinet !== null && cabinet !== undefined) Frame.setCabinetCache(cabinet);
    if (Array.isArray(tasks)) Frame._replaceContent(Dashboard.TASKS, tasks);
    if (Array.isArray(meds)) {
      Frame._replaceContent(Meds.MEDICAMENTS, meds);
    } else {
      // A specialty that is not text counts as none, and a failed seeding leaves the catalogue
      // empty rather than stopping the start-up.
      const specialite = profil && typeof profil === 'object' && typeof profil.specialite === 'string' ? profil.specialite : undefined;
      try {
        await Meds.seedMedsForSpecialty(specialite);
      } catch (err) {
        console.error('[Tarnovelle] Catalogue non initialisé :', err);
      }
    }
    if (Array.isArray(ordonnances)) Frame.setOrdCache(ordonnances);
    if (Array.isArray(pathologies)) {
      for (const name of pathologies) if (typeof name === 'string' && !ConsultPicker.PATHOLOGIES.includes(name)) ConsultPicker.PATHOLOGIES.push(name);
    }
    if (prefs !== null && prefs !== undefined) _applyStoredPrefs(prefs);
    SecuritySettings.applySecuritySettings(security);

    await Frame.loadClinicData();
    ConsultHold.updateHoldBadge();
    Operations.upsertOperationConsults(Frame.APPTS);
  }

  // A read failed. If the native session is still open, the data itself could not be read:
  // close the session so the login page does not hand straight back, and tell it why.
  async function _leaveAfterFailedLoad() {
    let open = false;
    try {
      open = (await Native.invoke('is_session_active')) === true;
    } catch (_) {
      open = false;
    }
    if (open) {
      try {
        await Native.invoke('lock_session');
      } catch (err) {
        console.error('[Tarnovelle] Verrouillage impossible :', err);
      }
      try {
        sessionStorage.setItem(LOAD_FAILED_FLAG, '1');
      } catch (_) {
        // Without session storage the login page just shows its usual panel.
      }
    }
    Session._toLogin();
  }

  function _showVersion() {
    const app = window.__SHELL__ && window.__SHELL__.app;
    if (!app || typeof app.getVersion !== 'function') return;
    Promise.resolve()
      .then(() => app.getVersion())
      .then((v) => {
        const el = Frame._byId('app-version');
        if (v && el) el.textContent = v;
      })
      .catch((err) => console.error('[Tarnovelle] getVersion failed :', err));
  }

  async function _startApp() {
    Frame.discardDraft();
    _attachStartupListeners();
    if (Array.isArray(ConsultForm.prescSelected)) ConsultForm.prescSelected.length = 0;
    Stats.setStatDate();

    try {
      await _loadWorkingCopy();
    } catch (err) {
      console.error('[Tarnovelle] Chargement initial impossible :', err);
      await _leaveAfterFailedLoad();
      return;
    }

    // The reminders start once the settings are read, so reminders switched off never sound at
    // load.
    const settingsRead = Promise.all(Frame.screenLoads().map((l) => l.run()));

    for (const d of Frame.screenDrawings('startup')) d.run();

    Updates.checkForUpdateAtStartup();
    _showVersion();
    Reminders.checkBackupReminder();
    Lock.resetInactivityTimer();
    settingsRead.then(() => Reminders.startRdvReminder());
    setTimeout(() => {
      if (typeof TVOnboarding !== 'undefined' && TVOnboarding && typeof TVOnboarding.boot === 'function') {
        TVOnboarding.boot();
      }
    }, 700);
  }

  document.addEventListener('DOMContentLoaded', _startApp);
})();
