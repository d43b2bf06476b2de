// The guard that keeps the page hidden until the native side confirms an open session, and the
// page's sounds. Runs while the document is still being parsed, after the shared command bridge
// and sound maker (pages/shared/).

const Session = (() => {
  const LOGIN_PAGE = 'halvexis-login.html';

  // A replacement, so the application page leaves no entry in the window's history. The guard
  // and a failed start-up read may both ask for it; the first one leaves, a second would only
  // abort that navigation.
  let _leavingForLogin = false;
  function _toLogin() {
    if (_leavingForLogin) return;
    _leavingForLogin = true;
    location.replace(LOGIN_PAGE);
  }

  (function sessionGuard() {
    const root = document.documentElement;
    root.style.visibility = 'hidden';
    Native.invoke('is_session_active').then(
      (active) => {
        if (active === true) root.style.visibility = '';
        else _toLogin();
      },
      () => _toLogin()
    );
  })();

  // A page restored from the back-forward cache skipped the guard above; ask again.
  window.addEventListener('pageshow', (e) => {
    if (!e.persisted) return;
    // A page that had left for the login page and comes back from the cache may leave again.
    _leavingForLogin = false;
    Native.invoke('is_session_active').then(
      (active) => {
        if (active !== true) _toLogin();
      },
      () => _toLogin()
    );
  });

  // The application page's sounds.
  const Haptics = Sounds.makeSounds({
    tick() {
      this.play(560, 'sine', 0.05, 0.015);
    },
    pop() {
      this.play(400, 'sine', 0.12, 0.025);
    },
    success() {
      this.play(523, 'sine', 0.18, 0.025);
      this._after(110, 659, 0.18, 0.025);
      this._after(230, 784, 0.22, 0.025);
    },
    error() {
      this.play(320, 'sine', 0.15, 0.025);
      this._after(130, 220, 0.18, 0.02);
    },
    done() {
      this.play(659, 'sine', 0.28, 0.028);
      this._after(90, 880, 0.35, 0.018);
    },
  });

  function playSoftClick() {
    Haptics.tick();
  }

  document.addEventListener('mousedown', (e) => {
    const t = e.target;
    if (t && t.closest && t.closest('button, .seg, .pat-row, .rdv-item')) playSoftClick();
  });

  return {
    _toLogin, Haptics,
    get _leavingForLogin() {
      return _leavingForLogin;
    },
  };
})();
