// The guided tour layer: darkens the window, lights one element of the page through a hole in
// the dark, places a speech bubble next to it and moves through a list of steps; it also shows
// centred questions with stacked buttons. It knows nothing of the application except Frame.goPage.
//
// Every asynchronous piece of a step checks the change counter and gives up once a newer step,
// a stop or a question has begun, so steps changed quickly never overlap.

var TVTour = (function () {
  const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), ' +
    'select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

  const state = {
    steps: [],
    index: -1,
    opts: {},
    running: false,
    asking: false,
    step: null,
    target: null,
    token: 0,
    frame: 0,
    poller: 0,
    hideTimer: 0,
  };
  let ui = null;
  // Where the focus was before the layer took it; given back once the layer is gone.
  let focusBefore = null;

  function _log(what, err) {
    console.error('[Tarnovelle] Tutoriel, ' + what + ' :', err);
  }

  function _wait(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  function _make(tag, id, className, text) {
    const el = document.createElement(tag);
    if (id) el.id = id;
    if (className) el.className = className;
    if (text) el.textContent = text;
    return el;
  }

  function _build() {
    if (ui) return;
    const root = _make('div', 'tvtour-root');
    const veil = _make('div', 'tvtour-veil');
    const spot = _make('div', 'tvtour-spot');
    const bubble = _make('div', 'tvtour-bubble');
    bubble.setAttribute('role', 'dialog');
    bubble.setAttribute('aria-modal', 'true');
    bubble.setAttribute('aria-live', 'polite');
    bubble.setAttribute('aria-labelledby', 'tvtour-title');
    bubble.setAttribute('aria-describedby', 'tvtour-text');
    bubble.tabIndex = -1;
    const arrow = _make('div', 'tvtour-arrow', 'none');
    const head = _make('div', null, 'tvtour-head');
    const stepno = _make('span', 'tvtour-stepno', 'tvtour-step');
    const skip = _make('button', 'tvtour-skip', null, 'Passer le tutoriel');
    skip.type = 'button';
    head.append(stepno, skip);
    const title = _make('div', 'tvtour-title');
    const text = _make('div', 'tvtour-text');
    const foot = _make('div', 'tvtour-foot', 'tvtour-foot');
    const dots = _make('div', 'tvtour-dots', 'tvtour-dots');
    dots.setAttribute('aria-hidden', 'true');
    const acts = _make('div', 'tvtour-acts', 'tvtour-acts');
    const prev = _make('button', 'tvtour-prev', 'tvtour-btn ghost', 'Précédent');
    const next = _make('button', 'tvtour-next', 'tvtour-btn primary', 'Suivant');
    prev.type = 'button';
    next.type = 'button';
    acts.append(prev, next);
    foot.append(dots, acts);
    const ask = _make('div', 'tvtour-ask', 'tvtour-ask');
    ask.hidden = true;
    bubble.append(arrow, head, title, text, foot, ask);
    root.append(veil, spot, bubble);
    document.body.appendChild(root);
    ui = { root, veil, spot, bubble, arrow, stepno, skip, title, text, foot, dots, prev, next, ask };

    skip.addEventListener('click', _skip);
    // A bubble still on its way in takes no button: a quick double press moves one step.
    next.addEventListener('click', () => {
      if (_bubbleShown()) next_();
    });
    prev.addEventListener('click', () => {
      if (_bubbleShown()) prev_();
    });
    // Focus stays in the bubble as long as the layer is shown, tour or question.
    window.addEventListener('keydown', _onTab, true);
  }

  // A node inside a layer fixed above the tour's own (the inactivity warning): its keys, clicks
  // and focus belong to that layer, never to the tour.
  function _inUpperLayer(node) {
    if (!ui || !(node instanceof Element) || ui.root.contains(node)) return false;
    const own = Number(getComputedStyle(ui.root).zIndex) || 0;
    for (let el = node; el && el !== document.body; el = el.parentElement) {
      const style = getComputedStyle(el);
      if (style.position === 'fixed' && Number(style.zIndex) > own) return true;
    }
    return false;
  }

  function _bubbleShown() {
    return !!ui && ui.bubble.classList.contains('in');
  }

  function _interactive(step) {
    return !!step && (step.clickable === true || typeof step.advanceWhen === 'function');
  }

  function _rememberFocus() {
    const active = document.activeElement;
    if (active && active !== document.body && !ui.root.contains(active)) focusBefore = active;
  }

  function _giveBackFocus() {
    const el = focusBefore;
    focusBefore = null;
    if (!el || !el.isConnected || el.getClientRects().length === 0) return;
    const active = document.activeElement;
    // Something else took the focus meanwhile (a dialog the tour's end opened): leave it there.
    if (active && active !== document.body && !ui.root.contains(active)) return;
    el.focus();
  }

  // ── Listening while a tour runs ──
  function _listen(on) {
    const method = on ? 'addEventListener' : 'removeEventListener';
    window[method]('keydown', _onKey, true);
    window[method]('resize', _schedulePlace);
    window[method]('scroll', _schedulePlace, true);
    // A dialog still sliding in when its element was measured: the hole follows it once the
    // page's animation has ended.
    window[method]('animationend', _schedulePlace, true);
    window[method]('transitionend', _onTransitionEnd, true);
  }

  function _onTransitionEnd(e) {
    if (ui && e.target instanceof Node && ui.root.contains(e.target)) return;
    _schedulePlace();
  }

  function _schedulePlace() {
    if (!state.running) return;
    if (state.frame) cancelAnimationFrame(state.frame);
    state.frame = requestAnimationFrame(() => {
      state.frame = 0;
      if (state.running) place();
    });
  }

  function _cancelFrame() {
    if (state.frame) cancelAnimationFrame(state.frame);
    state.frame = 0;
  }

  function _stopPoller() {
    if (state.poller) clearInterval(state.poller);
    state.poller = 0;
  }

  // ── The click trap of an interactive step ──
  // Clicks reach the bubble and the lit element; every other click is swallowed. It is taken
  // off at every step change, at the stop and when a question opens.
  let trapOn = false;

  function _trapClicks(on) {
    if (on === trapOn) return;
    trapOn = on;
    if (on) document.addEventListener('click', _onTrappedClick, true);
    else document.removeEventListener('click', _onTrappedClick, true);
  }

  function _onTrappedClick(e) {
    const t = e.target;
    if (ui && t instanceof Node && ui.bubble.contains(t)) return;
    if (_inUpperLayer(t)) return;
    const target = state.target;
    if (target && t instanceof Node && target.contains(t)) {
      const step = state.step;
      if (step && step.clickable === true && typeof step.advanceWhen !== 'function') {
        const token = state.token;
        setTimeout(() => {
          if (state.running && state.token === token) next_();
        }, 280);
      }
      return;
    }
    e.stopPropagation();
    e.preventDefault();
  }

  function _pointer(interactive) {
    ui.root.classList.toggle('tvtour-pass', interactive);
  }

  // ── Keys ──
  function _skip() {
    if (!state.running) return;
    const onSkip = state.opts.onSkip;
    if (typeof onSkip === 'function') {
      try {
        onSkip(state.index);
      } catch (err) {
        _log('onSkip', err);
      }
    } else {
      stop(false);
    }
  }

  function _onKey(e) {
    if (!state.running || _inUpperLayer(e.target)) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      _skip();
      return;
    }
    if (_interactive(state.step)) return;
    const key = e.key;
    if (key !== 'ArrowRight' && key !== 'ArrowLeft' && key !== 'Enter') return;
    // Enter on one of the bubble's buttons is that button's own press.
    if (key === 'Enter' && e.target instanceof Element && e.target.closest('#tvtour-bubble button')) return;
    e.preventDefault();
    e.stopPropagation();
    if (!_bubbleShown()) return;
    if (key === 'ArrowLeft') prev_();
    else next_();
  }

  function _focusRing() {
    const items = Array.from(ui.bubble.querySelectorAll(FOCUSABLE));
    const target = state.running && _interactive(state.step) ? state.target : null;
    if (target) {
      if (target.matches(FOCUSABLE)) items.push(target);
      items.push(...target.querySelectorAll(FOCUSABLE));
    }
    return items.filter((el) => el.getClientRects().length > 0);
  }

  function _onTab(e) {
    if (e.key !== 'Tab' || !ui || !ui.root.classList.contains('on') || _inUpperLayer(e.target)) return;
    if (!state.running && !state.asking) return;
    e.preventDefault();
    e.stopPropagation();
    const items = _focusRing();
    if (items.length === 0) {
      ui.bubble.focus();
      return;
    }
    const at = items.indexOf(document.activeElement);
    let i;
    if (at < 0) i = e.shiftKey ? items.length - 1 : 0;
    else i = (at + (e.shiftKey ? items.length - 1 : 1)) % items.length;
    items[i].focus();
  }

  function _focusShown() {
    if (_inUpperLayer(document.activeElement)) return;
    const target = state.running && _interactive(state.step) ? state.target : null;
    if (target && target.matches(FOCUSABLE)) {
      target.focus({ preventScroll: true });
      return;
    }
    let first = null;
    if (state.asking) first = ui.ask.querySelector('button');
    else if (!ui.next.hidden) first = ui.next;
    (first || ui.bubble).focus({ preventScroll: true });
  }

  // ── Layout (layout.js) ──
  function _layoutCentred() {
    TVTourLayout.centred(ui);
  }

  function place() {
    if (!ui) return;
    TVTourLayout.place(ui, state.target, state.step);
  }

  // ── Steps ──
  function _findTarget(selector, token) {
    return new Promise((resolve) => {
      const deadline = Date.now() + 1500;
      const look = () => {
        if (state.token !== token) return resolve(null);
        let el = null;
        try {
          el = document.querySelector(selector);
        } catch (err) {
          _log('sélecteur invalide ' + selector, err);
          return resolve(null);
        }
        if (el && el.getBoundingClientRect().width > 0) return resolve(el);
        if (Date.now() >= deadline) return resolve(el);
        setTimeout(look, 80);
      };
      look();
    });
  }

  function _fill(step) {
    const n = state.steps.length;
    const i = state.index;
    ui.ask.replaceChildren();
    ui.ask.hidden = true;
    ui.foot.hidden = false;
    ui.skip.hidden = false;
    ui.stepno.hidden = false;
    ui.stepno.textContent = i + 1 + ' / ' + n;
    ui.title.textContent = typeof step.title === 'string' ? step.title : '';
    ui.text.textContent = typeof step.text === 'string' ? step.text : '';
    ui.prev.hidden = i === 0;
    ui.next.hidden = _interactive(step);
    let label = i === n - 1 ? 'Terminer' : 'Suivant';
    if (typeof step.nextLabel === 'string' && step.nextLabel !== '') label = step.nextLabel;
    ui.next.textContent = label;
    const dots = [];
    for (let k = 0; k < n; k++) dots.push(_make('span', null, k === i ? 'on' : null));
    ui.dots.replaceChildren(...dots);
  }

  function _startPoller(step, token) {
    state.poller = setInterval(() => {
      if (!state.running || state.token !== token) {
        _stopPoller();
        return;
      }
      let done = false;
      try {
        done = step.advanceWhen() === true;
      } catch (_) {
        done = false;
      }
      if (!done) return;
      _stopPoller();
      setTimeout(() => {
        if (state.running && state.token === token) next_();
      }, 220);
    }, 150);
  }

  async function goTo(i) {
    if (!state.running || !Number.isInteger(i) || i < 0 || i >= state.steps.length) return;
    _stopPoller();
    _trapClicks(false);
    const token = ++state.token;
    const wasShown = _bubbleShown();
    state.index = i;
    const step = state.steps[i] && typeof state.steps[i] === 'object' ? state.steps[i] : {};
    state.step = step;
    state.target = null;
    ui.bubble.classList.remove('in');
    const interactive = _interactive(step);
    _pointer(interactive);
    if (interactive) _trapClicks(true);

    await _wait(wasShown ? 180 : 60);
    if (state.token !== token) return;

    if (typeof step.before === 'function') {
      try {
        step.before();
      } catch (err) {
        _log('before', err);
      }
    }
    if (step.page && typeof Frame !== 'undefined' && typeof Frame.goPage === 'function') {
      try {
        Frame.goPage(step.page);
      } catch (err) {
        _log('goPage', err);
      }
    }

    let target = null;
    if (typeof step.el === 'string' && step.el !== '') {
      target = await _findTarget(step.el, token);
      if (state.token !== token) return;
      if (target) {
        const r = target.getBoundingClientRect();
        if (r.top < 0 || r.bottom > window.innerHeight) {
          const smooth = 'scrollBehavior' in document.documentElement.style;
          target.scrollIntoView({ block: 'center', inline: 'nearest', behavior: smooth ? 'smooth' : 'auto' });
          await _wait(340);
          if (state.token !== token) return;
        }
      } else {
        console.warn('[Tarnovelle] Tutoriel : élément introuvable, étape centrée :', step.el);
      }
    }
    state.target = target;

    _fill(step);
    place();
    if (typeof step.advanceWhen === 'function') _startPoller(step, token);
    if (typeof state.opts.onStep === 'function') {
      try {
        state.opts.onStep(i);
      } catch (err) {
        _log('onStep', err);
      }
    }
    requestAnimationFrame(() => {
      if (state.token !== token || !state.running) return;
      ui.bubble.classList.add('in');
      _focusShown();
    });
  }

  function next_() {
    if (!state.running) return;
    if (state.index >= state.steps.length - 1) stop(true);
    else goTo(state.index + 1);
  }

  function prev_() {
    if (state.running && state.index > 0) goTo(state.index - 1);
  }

  function hold() {
    if (state.hideTimer) clearTimeout(state.hideTimer);
    state.hideTimer = 0;
  }

  function _hideRoot() {
    if (!ui) return;
    ui.bubble.classList.remove('in');
    hold();
    state.hideTimer = setTimeout(() => {
      state.hideTimer = 0;
      if (state.running || state.asking) return;
      ui.root.classList.remove('on', 'veiled');
      _giveBackFocus();
    }, 220);
  }

  function _endTour() {
    state.running = false;
    state.token++;
    _stopPoller();
    _cancelFrame();
    _listen(false);
    _trapClicks(false);
    _pointer(false);
    state.step = null;
    state.target = null;
  }

  function start(steps, opts, fromStep) {
    if (!Array.isArray(steps) || steps.length === 0) return;
    _build();
    hold();
    if (!state.running && !state.asking) _rememberFocus();
    if (state.running) _listen(false);
    state.steps = steps.slice();
    state.opts = opts && typeof opts === 'object' ? opts : {};
    state.running = true;
    state.asking = false;
    state.index = -1;
    _pointer(false);
    ui.root.classList.add('on');
    _listen(true);
    const first = typeof fromStep === 'number' && Number.isInteger(fromStep) && fromStep > 0 && fromStep < steps.length
      ? fromStep : 0;
    goTo(first);
  }

  function stop(finished) {
    if (!state.running) return;
    const reached = state.index;
    const onFinish = state.opts.onFinish;
    _endTour();
    _hideRoot();
    if (typeof onFinish === 'function') {
      try {
        onFinish(finished === true, reached);
      } catch (err) {
        _log('onFinish', err);
      }
    }
  }

  function ask(question) {
    const q = question && typeof question === 'object' ? question : {};
    _build();
    if (!state.running && !state.asking) _rememberFocus();
    _endTour();
    state.asking = true;
    hold();
    ui.root.classList.add('on');

    const badge = typeof q.badge === 'string' && q.badge !== '' ? q.badge : null;
    ui.stepno.hidden = badge === null;
    ui.stepno.textContent = badge === null ? '' : badge;
    ui.skip.hidden = true;
    ui.foot.hidden = true;
    ui.title.textContent = typeof q.title === 'string' ? q.title : '';
    ui.text.textContent = typeof q.text === 'string' ? q.text : '';

    ui.ask.replaceChildren();
    ui.ask.hidden = false;
    const actions = Array.isArray(q.actions) ? q.actions : [];
    for (const action of actions) {
      if (!action || typeof action !== 'object') continue;
      const b = _make('button', null, action.kind === 'ghost' ? 'tvtour-btn ghost' : 'tvtour-btn primary');
      b.type = 'button';
      b.textContent = typeof action.label === 'string' ? action.label : '';
      b.addEventListener('click', () => {
        if (!state.asking) return;
        state.asking = false;
        ui.ask.replaceChildren();
        _hideRoot();
        if (typeof action.fn !== 'function') return;
        try {
          action.fn();
        } catch (err) {
          _log('action', err);
        }
      });
      ui.ask.appendChild(b);
    }

    ui.bubble.classList.remove('in');
    const token = state.token;
    requestAnimationFrame(() => {
      if (state.token !== token || !state.asking) return;
      _layoutCentred();
      requestAnimationFrame(() => {
        if (state.token !== token || !state.asking) return;
        _layoutCentred();
        ui.bubble.classList.add('in');
        _focusShown();
      });
    });
  }

  return {
    start,
    stop,
    next: next_,
    prev: prev_,
    goTo,
    ask,
    hold,
    hideRoot: _hideRoot,
    isRunning: () => state.running,
  };
})();
