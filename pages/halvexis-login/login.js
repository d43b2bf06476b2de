// The login page's core: its constants and state, sounds, panel switch, messages and buttons.
'use strict';

const Login = (() => {
  // ── Constants and page state ─────────────────────────────────────────────

  const SPECIALITES = [
    "Médecin généraliste", "Urgentiste", "Anesthésiste-réanimateur", "Cardiologue",
    "Chirurgien cardiaque", "Chirurgien général", "Chirurgien orthopédiste", "Chirurgien pédiatrique",
    "Chirurgien plasticien", "Chirurgien thoracique", "Chirurgien vasculaire", "Dermatologue",
    "Endocrinologue", "Gastro-entérologue", "Gériatre", "Gynécologue-obstétricien", "Hématologue",
    "Infectiologue", "Interniste", "Médecin du sport", "Médecin légiste", "Médecin nucléaire",
    "Médecin physique et réadaptation", "Néphrologue", "Neurochirurgien", "Neurologue", "Oncologiste",
    "Ophtalmologue", "ORL (Oto-rhino-laryngologue)", "Orthopédiste", "Pédiatre", "Pneumologue",
    "Psychiatre", "Psychologue clinicien", "Radiologue", "Rhumatologue", "Stomatologue", "Urologue",
    "Allergologue", "Immunologue", "Proctologue", "Chirurgien maxillo-facial", "Médecin de famille",
    "Médecin du travail", "Géronto-psychiatre", "Médecin scolaire"
  ];

  const APP_PAGE = 'halvexis-app.html';
  const PREFS_KEY = 'halvexis_prefs';
  const LEGACY_KEYS = ['halvexis_password', 'halvexis_session'];

  const PANELS = { pin: 'pinPanel', register: 'registerPanel', recovery: 'recoveryPanel' };
  const SUBTITLES = {
    pin: 'Bienvenue dans votre espace médical',
    register: 'Création de votre cabinet local',
    recovery: 'Récupération de compte'
  };
  const MSG_AREAS = { pin: 'pinMsg', register: 'regMsg', recovery: 'recMsg' };

  let _pinFailCount = 0;
  // True from the moment a PIN is sent until its answer is handled: a second Enter or a sixth
  // digit typed meanwhile must not send the same PIN again and be counted as a second failure.
  let _pinPending = false;
  // The running lock-out countdown, if any; a new lock-out answer replaces it.
  let _lockTimer = null;

  // The PIN panel changes this state through these, and reads it through the namespace.
  function countPinFailure() {
    _pinFailCount += 1;
  }

  function clearPinFailures() {
    _pinFailCount = 0;
  }

  function setPinPending(pending) {
    _pinPending = pending;
  }

  function setLockTimer(timer) {
    _lockTimer = timer;
  }

  // ── Refusals ─────────────────────────────────────────────────────────────

  // What a refused account command shows: the PIN rule's message, or the refusal's text.
  function _pinErrorMessage(err) {
    return PinMessages.pinPolicyMessage(Native._errorText(err));
  }

  // ── Sounds ───────────────────────────────────────────────────────────────

  // The page's own sounds, shorter and higher than the application page's.
  const Haptics = Sounds.makeSounds({
    tick() { this.play(800 + Math.random() * 50, 'sine', 0.04, 0.02); },
    pop() { this.play(300, 'sine', 0.08, 0.04); },
    success() {
      this.play(1200, 'sine', 0.10, 0.02);
      this._after(100, 1600, 0.15, 0.02);
    },
    error() { this.play(150, 'square', 0.10, 0.02); }
  });

  // ── Panels, messages, buttons ────────────────────────────────────────────

  function _doSwitch(mode) {
    for (const [m, id] of Object.entries(PANELS)) {
      document.getElementById(id).classList.toggle('active', m === mode);
    }
    if (SUBTITLES[mode]) document.getElementById('authSubtitle').textContent = SUBTITLES[mode];
    if (mode === 'pin') {
      // Typing may have begun in the meantime: then the caret stays where the typing put it, and
      // the next digit goes to the next box, not into the first one.
      setTimeout(() => {
        const boxes = Array.from(document.querySelectorAll('#pinBoxes .pin-box'));
        if (boxes.some((b) => b === document.activeElement || b.value !== '')) return;
        if (boxes[0]) boxes[0].focus();
      }, 100);
    }
  }

  // One hide timer per message area, restarted by every message: an older message's timer must
  // not hide a newer one. While a lock-out counts down, its message stays until the count ends.
  const _msgTimers = new Map();

  function showMsg(panel, text, type) {
    const el = document.getElementById(MSG_AREAS[panel] || 'pinMsg');
    el.textContent = text;
    el.className = 'msg ' + type;
    el.style.display = 'block';
    if (type === 'error') Haptics.error();
    else if (type === 'success') Haptics.success();
    else Haptics.pop();
    clearTimeout(_msgTimers.get(el));
    _msgTimers.delete(el);
    if (el.id === 'pinMsg' && _lockTimer !== null) return;
    _msgTimers.set(el, setTimeout(() => { el.style.display = 'none'; }, 5000));
  }

  function setBtn(id, label, disabled) {
    const btn = document.getElementById(id);
    btn.textContent = label;
    btn.disabled = disabled;
    btn.style.opacity = disabled ? '0.6' : '1';
  }

  return {
    SPECIALITES, APP_PAGE, PREFS_KEY, LEGACY_KEYS,
    get _pinFailCount() { return _pinFailCount; },
    get _pinPending() { return _pinPending; },
    get _lockTimer() { return _lockTimer; },
    countPinFailure, clearPinFailures, setPinPending, setLockTimer,
    _pinErrorMessage, Haptics, _doSwitch, showMsg, setBtn,
  };
})();
