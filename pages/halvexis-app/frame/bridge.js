// The page's only road to the native side, and the guard that keeps the page hidden until the
// native side confirms an open session. Runs while the document is still being parsed.

function invoke(cmd, args) {
  const core = window.__SHELL__ && window.__SHELL__.core;
  if (core && typeof core.invoke === 'function') return core.invoke(cmd, args || {});
  return Promise.reject(new Error("Le pont de commandes de l'application n'est pas disponible."));
}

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
  invoke('is_session_active').then(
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
  invoke('is_session_active').then(
    (active) => {
      if (active !== true) _toLogin();
    },
    () => _toLogin()
  );
});

// Short interface sounds. The switch is read before every tone, so a delayed tone of a sound
// already started stays silent once sounds are switched off.
function _soundSwitchOn() {
  try {
    return localStorage.getItem('halvexis_sound') !== 'false';
  } catch (_) {
    return true;
  }
}

const Haptics = {
  _ctx: null,
  play(freq, type, duration, vol) {
    if (!_soundSwitchOn()) return;
    try {
      if (!this._ctx) {
        const Ctx = window.AudioContext || window.webkitAudioContext;
        if (!Ctx) return;
        this._ctx = new Ctx();
      }
      const ctx = this._ctx;
      if (ctx.state === 'suspended') ctx.resume().catch(() => {});
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      const now = ctx.currentTime;
      osc.type = type;
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(vol, now);
      gain.gain.exponentialRampToValueAtTime(0.001, now + duration);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(now);
      osc.stop(now + duration);
    } catch (_) {
      // No audio device or a refused context: sounds are a nicety, never an error.
    }
  },
  _after(ms, freq, duration, vol) {
    setTimeout(() => this.play(freq, 'sine', duration, vol), ms);
  },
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
};

function playSoftClick() {
  Haptics.tick();
}

document.addEventListener('mousedown', (e) => {
  const t = e.target;
  if (t && t.closest && t.closest('button, .seg, .pat-row, .rdv-item')) playSoftClick();
});
