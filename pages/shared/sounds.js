// Short interface sounds. Each page names its own sounds with `makeSounds`; every tone goes
// through the object's `play`, and `_after` plays one a little later. The switch is read before
// every tone, so a delayed tone of a sound already started stays silent once sounds are switched
// off.

const Sounds = (() => {
  function _soundSwitchOn() {
    try {
      return localStorage.getItem('halvexis_sound') !== 'false';
    } catch (_) {
      return true;
    }
  }

  function makeSounds(named) {
    return Object.assign({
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
    }, named);
  }

  return {
    _soundSwitchOn, makeSounds,
  };
})();
