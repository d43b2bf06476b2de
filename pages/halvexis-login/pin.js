// The PIN panel: its six boxes, the unlock with its lock-out countdown, the help naming the database.
'use strict';

const LoginPin = (() => {
  // ── PIN boxes ────────────────────────────────────────────────────────────

  function _pinBoxes() {
    return Array.from(document.querySelectorAll('#pinBoxes .pin-box'));
  }

  function initPinBoxes() {
    const boxes = _pinBoxes();
    boxes.forEach((box, i) => {
      box.addEventListener('input', () => {
        let v = box.value.replace(/\D/g, '');
        if (v.length > 1) v = v.slice(-1);
        box.value = v;
        box.classList.toggle('filled', v !== '');
        if (v === '') return;
        if (i < boxes.length - 1) boxes[i + 1].focus();
        else doPin();
      });
      box.addEventListener('keydown', (e) => {
        if (e.key === 'Backspace' && box.value === '' && i > 0) {
          e.preventDefault();
          const prev = boxes[i - 1];
          prev.value = '';
          prev.classList.remove('filled');
          prev.focus();
        } else if (e.key === 'Enter') {
          e.preventDefault();
          doPin();
        }
      });
      box.addEventListener('paste', (e) => {
        e.preventDefault();
        const text = (e.clipboardData || window.clipboardData).getData('text') || '';
        const digits = text.replace(/\D/g, '').slice(0, boxes.length);
        for (let j = 0; j < digits.length; j++) {
          boxes[j].value = digits[j];
          boxes[j].classList.add('filled');
        }
        if (digits.length === boxes.length) doPin();
        else boxes[digits.length].focus();
      });
    });
  }

  function getPinValue() {
    return _pinBoxes().map((b) => b.value).join('');
  }

  function clearPinBoxes() {
    const boxes = _pinBoxes();
    for (const b of boxes) {
      b.value = '';
      b.classList.remove('filled');
    }
    boxes[0].focus();
  }

  // The database file in the application's data folder, as the shell reports it; asked once.
  let _dbPathPromise = null;
  function _dbPath() {
    if (_dbPathPromise === null) {
      const path = window.__SHELL__ && window.__SHELL__.path;
      const dir = path && typeof path.appDataDir === 'function'
        ? path.appDataDir()
        : Promise.reject(new Error('dossier de données inconnu'));
      _dbPathPromise = dir
        .then((d) => String(d).replace(/\/+$/, '') + '/tarnovelle.db')
        .catch((err) => {
          console.warn('[Tarnovelle] dossier de données :', Native._errorText(err));
          return 'tarnovelle.db';
        });
    }
    return _dbPathPromise;
  }

  function _showPinHelp() {
    const pathEl = document.getElementById('pinHelpDbPath');
    _dbPath().then((p) => { pathEl.textContent = p; });
    document.getElementById('pinHelpBox').style.display = 'block';
  }

  // ── Unlock ───────────────────────────────────────────────────────────────

  function _lockoutSeconds(text) {
    const m = /^\d+/.exec(text.slice('LOCKED:'.length));
    const n = m ? parseInt(m[0], 10) : 0;
    return n > 0 ? n : 30;
  }

  function _stopLockCountdown() {
    if (Login._lockTimer !== null) {
      clearInterval(Login._lockTimer);
      Login.setLockTimer(null);
    }
  }

  function _startLockCountdown(seconds) {
    // Only one countdown may run: an older one would otherwise re-enable the button while the
    // native lock-out it did not know about still holds.
    _stopLockCountdown();
    let left = seconds;
    Login.setBtn('pinBtn', 'Verrouillé', true);
    _showPinHelp();
    Login.setLockTimer(setInterval(() => {
      left -= 1;
      if (left > 0) {
        Login.showMsg('pin', 'Trop de tentatives. Réessayez dans ' + left + 's.', 'error');
        return;
      }
      _stopLockCountdown();
      Login.setBtn('pinBtn', 'Déverrouiller', false);
      Login.showMsg('pin', 'Vous pouvez réessayer.', 'info');
    }, 1000));
    Login.showMsg('pin', 'Trop de tentatives. Réessayez dans ' + left + 's.', 'error');
  }

  // The button after a failed attempt: usable again, unless a lock-out is still counting down.
  function _resetPinBtn() {
    if (Login._lockTimer !== null) Login.setBtn('pinBtn', 'Verrouillé', true);
    else Login.setBtn('pinBtn', 'Déverrouiller', false);
  }

  async function doPin() {
    if (Login._pinPending) return;
    const pin = getPinValue();
    if (pin.length < 6) {
      Login.showMsg('pin', 'Entrez les 6 chiffres de votre code', 'error');
      return;
    }
    Login.setPinPending(true);
    Login.Haptics.tick();
    Login.setBtn('pinBtn', 'Vérification…', true);
    Login.showMsg('pin', 'Vérification en cours…', 'info');
    let ok;
    try {
      ok = await Native.invoke('verify_password', { password: pin });
    } catch (err) {
      Login.setPinPending(false);
      const text = Native._errorText(err);
      clearPinBoxes();
      if (text.startsWith('LOCKED:')) {
        _startLockCountdown(_lockoutSeconds(text));
      } else {
        _resetPinBtn();
        Login.showMsg('pin', 'Erreur : ' + text, 'error');
      }
      return;
    }
    if (ok === true) {
      // Stays pending: the page is about to hand over and takes no further PIN.
      Login.clearPinFailures();
      _stopLockCountdown();
      Login.showMsg('pin', 'Accès autorisé…', 'success');
      Login.Haptics.success();
      setTimeout(LoginStart.grantAccess, 600);
      return;
    }
    Login.setPinPending(false);
    Login.countPinFailure();
    clearPinBoxes();
    _resetPinBtn();
    Login.showMsg('pin', 'Code incorrect. Tentative ' + Login._pinFailCount + '/3.', 'error');
  }

  return {
    initPinBoxes, getPinValue, clearPinBoxes, _showPinHelp, doPin,
  };
})();
