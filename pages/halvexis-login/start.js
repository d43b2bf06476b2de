// The login page's start-up: the theme button, the panel the account calls for, every control's wiring.
'use strict';

const LoginStart = (() => {
  // ── Hand-over and theme ──────────────────────────────────────────────────

  function grantAccess() {
    window.location.replace(Login.APP_PAGE);
  }

  const ICON_MOON = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z"/></svg>';
  const ICON_SUN = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="5"/><path d="M12 1v2M12 21v2M4.22 4.22l1.42 1.42M18.36 18.36l1.42 1.42M1 12h2M21 12h2M4.22 19.78l1.42-1.42M18.36 5.64l1.42-1.42"/></svg>';

  function updateLoginThemeBtn() {
    const dark = document.body.classList.contains('dark');
    const icon = document.getElementById('loginThemeIcon');
    icon.innerHTML = dark ? ICON_SUN : ICON_MOON;
    icon.dataset.icon = dark ? 'sun' : 'moon';
  }

  function toggleLoginTheme() {
    const dark = document.body.classList.toggle('dark');
    const prefs = LoginTheme._readPrefs();
    prefs.theme = dark ? 'sombre' : 'clair';
    try {
      localStorage.setItem(Login.PREFS_KEY, JSON.stringify(prefs));
    } catch (e) {
      console.warn('[Tarnovelle] thème non enregistré :', e);
    }
    updateLoginThemeBtn();
  }

  // ── Load ─────────────────────────────────────────────────────────────────

  updateLoginThemeBtn();

  // Left by the application page when it closed the session because its data could not be
  // read; taken at once, so the message shows a single time.
  function _takeLoadFailure() {
    try {
      const failed = sessionStorage.getItem('tarnovelle_load_failed') === '1';
      sessionStorage.removeItem('tarnovelle_load_failed');
      return failed;
    } catch (e) {
      return false;
    }
  }

  (async function startUp() {
    for (const k of Login.LEGACY_KEYS) {
      try { localStorage.removeItem(k); } catch (e) { /* storage off: nothing to remove */ }
    }
    const loadFailed = _takeLoadFailure();
    try {
      if (await Native.invoke('is_session_active') === true) {
        window.location.replace(Login.APP_PAGE);
        return;
      }
      const exists = await Native.invoke('check_account_exists');
      Login._doSwitch(exists === true ? 'pin' : 'register');
      if (loadFailed && exists === true) {
        Login.showMsg('pin', "Les données du cabinet n'ont pas pu être chargées. La session a été fermée.", 'error');
      }
    } catch (err) {
      console.error('[Tarnovelle] démarrage :', Native._errorText(err));
      Login._doSwitch('pin');
      Login.showMsg('pin', "Erreur backend. Redémarrez l'application.", 'error');
    }
  })();

  // The page's buttons: each by its id, and the links between panels by the panel they name.
  const BUTTON_ACTIONS = {
    loginThemeBtn: () => toggleLoginTheme(),
    pinBtn: () => LoginPin.doPin(),
    regBtn: () => Register.doRegister(),
    recoverBtn: () => Recovery.doRecover(),
    'recovery-confirm-btn': () => Register.closeRecoveryModal(),
  };

  function _onReady() {
    for (const [id, action] of Object.entries(BUTTON_ACTIONS)) {
      document.getElementById(id).addEventListener('click', action);
    }
    document.addEventListener('click', (e) => {
      const link = e.target.closest('[data-switch]');
      if (link) Login._doSwitch(link.dataset.switch);
    });
    document.getElementById('recovery-confirm-check').addEventListener('change', () => Register.toggleRecoveryBtn());
    LoginPin.initPinBoxes();
    const spec = document.getElementById('reg-spec');
    spec.addEventListener('input', () => Register.filterSpec(spec.value));
    spec.addEventListener('keydown', Register._specKeydown);
    spec.addEventListener('focus', () => { if (spec.value.trim()) Register.filterSpec(spec.value); });
    // Hidden a little later, so that a press on a suggestion is taken first, and only when the
    // field has not taken the focus back meanwhile.
    spec.addEventListener('blur', () => setTimeout(() => {
      if (document.activeElement !== spec) Register._hideSpec();
    }, 150));
    document.getElementById('spec-suggestions').addEventListener('mousedown', (e) => {
      const item = e.target.closest('.spec-item');
      if (!item) return;
      e.preventDefault();
      Register.pickSpec(item.dataset.spec);
    });
    // At most 19 characters, counted once the blanks around a pasted code are gone (a length
    // limit on the field itself would cut the code's last character instead of the blank).
    const recCode = document.getElementById('rec-code');
    recCode.addEventListener('input', () => {
      const v = Array.from(recCode.value.trim()).slice(0, 19).join('');
      if (v !== recCode.value) recCode.value = v;
    });
    const regPin = document.getElementById('reg-pin');
    regPin.addEventListener('input', () => {
      regPin.value = regPin.value.replace(/\D/g, '');
      Register.updatePinMeter(regPin.value);
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', _onReady);
  else _onReady();

  return { grantAccess, updateLoginThemeBtn, toggleLoginTheme };
})();
