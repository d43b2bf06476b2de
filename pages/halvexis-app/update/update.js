// Looking for a newer version: once automatically per window session after the first drawing,
// and whenever the user asks from the about panel. Nothing is downloaded without the user's
// yes; the shell verifies the package's signature before it installs it.

const Updates = (() => {
  let _updateBusy = false;
  let _startupUpdateChecked = false;
  // Set to false by the lock: a check still running then changes nothing on the screen.
  let _updateUiActive = true;

  const UPDATE_SESSION_KEY = 'tarnovelle_update_checked';
  const UPDATE_CHECK_TIMEOUT_MS = 10000;

  function _updater() {
    const u = window.__SHELL__ && window.__SHELL__.updater;
    return u && typeof u.check === 'function' ? u : null;
  }

  function _setUpdateStatus(text) {
    const el = Frame._byId('update-status');
    if (el) el.textContent = text;
  }

  function _setUpdateButtonBusy(busy) {
    const btn = Frame._byId('btn-check-update');
    if (!btn) return;
    btn.disabled = busy;
    btn.style.opacity = busy ? '0.6' : '';
  }

  function _removeUpdateNotice() {
    const notice = Frame._byId('update-notice');
    if (notice) notice.remove();
  }

  function _updateQuestion(version, notes) {
    let text = 'La version ' + version + ' est disponible.';
    if (notes) text += '\n\n' + notes;
    return text + '\n\n' + "L'application va se fermer le temps de l'installation, puis redémarrer. " +
      'Vos données ne sont pas touchées.';
  }

  function checkForUpdateAtStartup() {
    if (_startupUpdateChecked || !_updater()) return;
    _startupUpdateChecked = true;
    try {
      if (sessionStorage.getItem(UPDATE_SESSION_KEY) !== null) return;
      sessionStorage.setItem(UPDATE_SESSION_KEY, '1');
    } catch (err) {
      console.warn('[Tarnovelle] Stockage de session indisponible pour la vérification des mises à jour :', err);
    }
    // Offline: this window session's automatic check is used up all the same.
    if (navigator.onLine === false) return;
    checkForUpdate({ automatic: true });
  }

  async function checkForUpdate(options) {
    const automatic = !!(options && options.automatic === true);
    if (_updateBusy || !_updateUiActive) return;
    const updater = _updater();
    if (!updater) {
      if (!automatic) Frame.notify("Mise à jour indisponible hors de l'application.", 'error');
      return;
    }
    _updateBusy = true;
    _setUpdateButtonBusy(true);
    if (!automatic) {
      _removeUpdateNotice();
      _setUpdateStatus('Recherche en cours...');
    }
    let update = null;
    let installing = false;
    let foundVersion = null;
    try {
      update = await updater.check({ timeout: UPDATE_CHECK_TIMEOUT_MS });
      if (!_updateUiActive) return;
      if (!update) {
        if (!automatic) _setUpdateStatus('Vous avez déjà la dernière version.');
        return;
      }
      const version = typeof update.version === 'string' ? update.version : String(update.version);
      if (automatic) {
        foundVersion = version;
        return;
      }
      _setUpdateStatus('');
      const notes = typeof update.body === 'string' ? update.body : '';
      const yes = await Dialogs._ask(_updateQuestion(version, notes), 'Mise à jour disponible');
      if (!_updateUiActive) return;
      if (!yes) {
        _setUpdateStatus('Mise à jour reportée.');
        return;
      }
      installing = true;
      _setUpdateStatus('Téléchargement...');
      await update.downloadAndInstall((e) => {
        if (!_updateUiActive || !e) return;
        if (e.event === 'Started') _setUpdateStatus('Téléchargement...');
        else if (e.event === 'Finished') _setUpdateStatus('Installation...');
      });
      if (_updateUiActive) _setUpdateStatus('Redémarrage...');
      const proc = window.__SHELL__ && window.__SHELL__.process;
      if (proc && typeof proc.relaunch === 'function') await proc.relaunch();
    } catch (err) {
      if (!_updateUiActive) return;
      if (automatic) {
        console.info('[Tarnovelle] Vérification automatique des mises à jour indisponible.');
      } else {
        console.error('[Tarnovelle] Mise à jour :', err);
        _setUpdateStatus('');
        Frame.notify(installing
          ? 'La mise à jour n’a pas pu être terminée. Réessayez depuis les paramètres.'
          : 'Impossible de vérifier les mises à jour. Vérifiez votre connexion internet.', 'error');
      }
    } finally {
      if (update && typeof update.close === 'function') {
        Promise.resolve()
          .then(() => update.close())
          .catch((err) => console.warn('[Tarnovelle] Libération de la mise à jour impossible :', err));
      }
      _updateBusy = false;
      _setUpdateButtonBusy(false);
      if (foundVersion !== null && _updateUiActive) notifyAvailableUpdate(foundVersion);
    }
  }

  function notifyAvailableUpdate(version) {
    const container = Frame._byId('toast-container');
    if (!container) return;
    _removeUpdateNotice();
    const notice = document.createElement('div');
    notice.className = 'toast info';
    notice.id = 'update-notice';
    const msg = document.createElement('div');
    msg.className = 'update-notice-msg';
    msg.setAttribute('role', 'status');
    msg.textContent = 'Tarnovelle ' + version + ' est disponible.';
    const actions = document.createElement('div');
    actions.className = 'update-notice-actions';
    const see = document.createElement('button');
    see.type = 'button';
    see.className = 'btn btn-primary btn-sm';
    see.textContent = 'Voir la mise à jour';
    const later = document.createElement('button');
    later.type = 'button';
    later.className = 'btn btn-secondary btn-sm';
    later.textContent = 'Plus tard';
    see.addEventListener('click', () => {
      notice.remove();
      Frame.goPage('parametres');
      Frame.showSet('apropos', document.querySelector('.set-nav-item[data-set="apropos"]'));
      checkForUpdate();
    });
    later.addEventListener('click', () => notice.remove());
    actions.append(see, later);
    notice.append(msg, actions);
    container.appendChild(notice);
  }

  // Off while the page is being locked: a late answer of a check then draws nothing.
  function setUiActive(on) {
    _updateUiActive = on;
  }

  (() => {
    const btn = Frame._byId('btn-check-update');
    if (btn) btn.addEventListener('click', () => checkForUpdate());
  })();

  return {
    get _updateBusy() { return _updateBusy; },
    checkForUpdateAtStartup, checkForUpdate, notifyAvailableUpdate, setUiActive,
  };
})();
