// Locking the page: the lock button, the inactivity timer with its 30-second warning, and the
// sequence that empties the page's memory, closes the native session and hands over to the
// login page. The native side has no timer of its own; all of it lives here.
//
// Inactivity is measured on the wall clock from the last activity, not by one long timeout:
// timers do not run while the machine sleeps and are slowed down in a hidden window, so a
// 10-minute timeout could fire long after the ten minutes have passed. A short tick (and every
// return to the window) compares the time of the last activity with the clock instead.

const Lock = (() => {
  const INACTIVITY_MINUTES = 10;
  const COUNTDOWN_SECONDS = 30;
  const SESSION_KEY = 'halvexis_session';
  const INACTIVITY_MS = INACTIVITY_MINUTES * 60 * 1000;
  const COUNTDOWN_MS = COUNTDOWN_SECONDS * 1000;
  const LOCK_TICK_MS = 1000;
  const ACTIVITY_EVENTS = ['mousemove', 'mousedown', 'keydown', 'scroll', 'touchstart', 'click'];

  // The idle check's interval while auto-lock is on and no warning is shown, else null.
  let _inactivityTimer = null;
  // The countdown's interval; non-null exactly while the warning is shown.
  let _countdownTimer = null;
  let _countdownVal = COUNTDOWN_SECONDS;
  let _autoLockEnabled = true;
  let _lastActivityAt = Date.now();
  let _countdownEndsAt = 0;
  let _lockStarted = false;

  // The security setting; the caller starts or stops the idle check that goes with it.
  function setAutoLock(on) {
    _autoLockEnabled = on;
  }

  function _stopInactivityTimer() {
    clearInterval(_inactivityTimer);
    _inactivityTimer = null;
  }

  function resetInactivityTimer() {
    // Activity does not stop a countdown once it has begun; only the warning's button does.
    if (_countdownTimer !== null || _lockStarted) return;
    _lastActivityAt = Date.now();
    if (!_autoLockEnabled) {
      _stopInactivityTimer();
      return;
    }
    if (_inactivityTimer === null) _inactivityTimer = setInterval(_checkInactivity, LOCK_TICK_MS);
  }

  function _checkInactivity() {
    if (!_autoLockEnabled || _lockStarted) return;
    const now = Date.now();
    // A clock set back would otherwise postpone the lock by as much.
    if (now < _lastActivityAt) _lastActivityAt = now;
    if (_countdownTimer !== null) {
      _tickCountdown();
      return;
    }
    const idle = now - _lastActivityAt;
    if (idle >= INACTIVITY_MS + COUNTDOWN_MS) {
      // Back from sleep (or a long-throttled window) after the warning would already have ended.
      _stopInactivityTimer();
      lockSession();
    } else if (idle >= INACTIVITY_MS) {
      startLockCountdown(_lastActivityAt + INACTIVITY_MS + COUNTDOWN_MS);
    }
  }

  function _showLockWarning(visible) {
    const warning = Frame._byId('lock-warning');
    if (warning) warning.classList.toggle('open', visible);
  }

  function _writeCountdown() {
    const el = Frame._byId('lock-countdown');
    if (el) el.textContent = String(_countdownVal);
  }

  // endsAt: when the countdown reaches 0, on the wall clock; 30 seconds from now by default.
  function startLockCountdown(endsAt) {
    if (_countdownTimer !== null || _lockStarted) return;
    _stopInactivityTimer();
    _countdownEndsAt = typeof endsAt === 'number' ? endsAt : Date.now() + COUNTDOWN_MS;
    _countdownVal = COUNTDOWN_SECONDS;
    _countdownTimer = setInterval(_tickCountdown, LOCK_TICK_MS);
    _tickCountdown();
    if (_countdownTimer === null) return;
    _showLockWarning(true);
    const stay = document.querySelector('#lock-warning .btn-stay');
    if (stay) stay.focus();
  }

  function _tickCountdown() {
    if (_countdownTimer === null) return;
    const left = Math.ceil((_countdownEndsAt - Date.now()) / 1000);
    _countdownVal = Math.max(0, Math.min(COUNTDOWN_SECONDS, left));
    _writeCountdown();
    if (_countdownVal > 0) return;
    clearInterval(_countdownTimer);
    _countdownTimer = null;
    _showLockWarning(false);
    lockSession();
  }

  function cancelInactivityLock() {
    clearInterval(_countdownTimer);
    _countdownTimer = null;
    _showLockWarning(false);
    resetInactivityTimer();
  }

  // Runs a step of another screen; one that fails must not stop a lock or a reset halfway.
  function _safely(label, fn) {
    try {
      fn();
    } catch (err) {
      console.error('[Tarnovelle] ' + label + ' a échoué :', err);
    }
  }

  // Emptied in place, so every screen holding one of these arrays sees it empty.
  function _emptyWorkingCopy() {
    Frame.PATIENTS.length = 0;
    Frame.CONSULTS.length = 0;
    Frame.APPTS.length = 0;
    Frame.clearScreens();
    Frame.setOrdCache([]);
    Frame.setProfilCache({});
    Frame.setCabinetCache({});
  }

  // Every screen drawn again from the working copy (the screens' `redraw` ranks, frame/main.js);
  // the reset of all data redraws the same way.
  function _redrawEveryScreen() {
    for (const d of Frame.screenDrawings('redraw')) _safely(d.label, d.run);
  }

  function _withMethod(name, method) {
    // Objects of other scripts may be declared with const: not reachable as window[name].
    const objects = {
      OrdonnanceSettings: typeof OrdonnanceSettings !== 'undefined' ? OrdonnanceSettings : null,
      OrdonnanceTranslation: typeof OrdonnanceTranslation !== 'undefined' ? OrdonnanceTranslation : null,
      ArabicKeyboard: typeof ArabicKeyboard !== 'undefined' ? ArabicKeyboard : null,
    };
    const obj = objects[name];
    if (obj && typeof obj[method] === 'function') _safely(name + '.' + method, () => obj[method]());
  }

  function _wipeInMemoryData() {
    Updates.setUiActive(false);
    const notice = Frame._byId('update-notice');
    if (notice) notice.remove();
    _withMethod('OrdonnanceSettings', 'cancelPending');
    _withMethod('OrdonnanceTranslation', 'clear');
    _withMethod('ArabicKeyboard', 'clear');
    _emptyWorkingCopy();
    // What the screens drew from the data goes too: open dialogs, side panels, toasts, lists.
    _safely('closeOverlay', Dialogs.closeOverlay);
    _safely('closeSidePanel', ConsultPanel.closeSidePanel);
    const toasts = Frame._byId('toast-container');
    if (toasts) toasts.replaceChildren();
    _redrawEveryScreen();
  }

  async function lockSession() {
    if (_lockStarted) return;
    _lockStarted = true;
    // Hidden at once: the command below may take a while, and nothing of the practice may stay
    // on screen meanwhile.
    document.documentElement.classList.add('tnv-locking');
    _stopInactivityTimer();
    clearInterval(_countdownTimer);
    _countdownTimer = null;
    _showLockWarning(false);
    Frame.discardDraft();
    _safely('stopRdvReminder', Reminders.stopRdvReminder);
    _wipeInMemoryData();
    try {
      await Native.invoke('lock_session');
    } catch (err) {
      console.error('[Tarnovelle] Verrouillage de la session natif échoué :', err);
    }
    try {
      localStorage.removeItem(SESSION_KEY);
    } catch (_) {
      // Storage refused: the key was never written by this page anyway.
    }
    Session._toLogin();
  }

  // ── Handlers, attached as the script loads ──
  for (const type of ACTIVITY_EVENTS) {
    document.addEventListener(type, resetInactivityTimer, { passive: true });
  }
  // Back to the window, or woken up: the tick may have been held back meanwhile.
  document.addEventListener('visibilitychange', _checkInactivity);
  window.addEventListener('focus', _checkInactivity);
  Frame._byId('btn-lock-session').addEventListener('click', lockSession);
  document.querySelector('#lock-warning .btn-stay').addEventListener('click', cancelInactivityLock);

  return {
    INACTIVITY_MINUTES, COUNTDOWN_SECONDS, SESSION_KEY,
    get _autoLockEnabled() { return _autoLockEnabled; },
    get _lockStarted() { return _lockStarted; },
    setAutoLock, _stopInactivityTimer, resetInactivityTimer, _showLockWarning, startLockCountdown,
    cancelInactivityLock, _safely, _emptyWorkingCopy, _redrawEveryScreen, _wipeInMemoryData,
    lockSession,
  };
})();
