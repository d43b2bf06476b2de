// Held consultations and the consultation timer. A held consultation is an ordinary record with
// hold set; it is listed in the dialog's sidebar and in the top bar's panel.
//
// The timer counts on the monotonic clock: a wall clock set back (or forward) while a
// consultation runs changes nothing in its count. The count moves only at a pause or a
// snapshot; the ticker only repaints.

const ConsultHold = (() => {
  let _newConsultTimer = { state: 'paused', elapsedMs: 0 };
  let _timerActiveId = null;
  let _timerInterval = null;
  let _timerWallStart = null;
  let _timerBaseMs = 0;
  let _holdPanelOpen = false;
  let _holdPanelHideTimer = null;

  function _monoNow() {
    return performance.now();
  }

  // A stored count that is not a finite number of at least 0 counts as nothing.
  function _cleanCount(v) {
    const n = Number(v);
    return typeof v === 'number' && Number.isFinite(n) && n >= 0 ? Math.floor(n) : 0;
  }

  function _timerStateFor(id) {
    if (id === 'new') return _newConsultTimer;
    const c = ConsultForm._findConsult(id);
    if (!c) return null;
    if (c.timerState !== 'running' && c.timerState !== 'paused') c.timerState = 'paused';
    if (typeof c.timerElapsedMs !== 'number' || !Number.isFinite(c.timerElapsedMs) || c.timerElapsedMs < 0) {
      c.timerElapsedMs = c.timerElapsedMs === undefined ? _cleanCount(Math.floor(Number(c.accumSec)) * 1000) : 0;
    }
    return {
      get state() { return c.timerState; },
      set state(v) { c.timerState = v; },
      get elapsedMs() { return c.timerElapsedMs; },
      set elapsedMs(v) { c.timerElapsedMs = v; },
    };
  }

  function _fmtTimer(ms) {
    const total = Math.floor(_cleanCount(ms) / 1000);
    return Math.floor(total / 60) + ':' + Helpers.pad2(total % 60);
  }

  function _showTimer(ms) {
    const el = Frame._byId('con-timer');
    if (el) el.textContent = _fmtTimer(ms);
  }

  function _stretch() {
    return _timerWallStart === null ? 0 : Math.max(0, _monoNow() - _timerWallStart);
  }

  function _stopTicker() {
    clearInterval(_timerInterval);
    _timerInterval = null;
  }

  // The count of a consultation's timer as it stands now, a running stretch included.
  function _timerCountFor(id) {
    if (_timerActiveId !== null && String(_timerActiveId) === String(id) && _timerWallStart !== null) {
      return Math.floor(_timerBaseMs + _stretch());
    }
    const st = _timerStateFor(id);
    return st ? _cleanCount(st.elapsedMs) : 0;
  }

  function bindTimer(id, options) {
    const autoStart = !!(options && options.autoStart);
    _stopTicker();
    _timerWallStart = null;
    _timerActiveId = id;
    const st = _timerStateFor(id);
    if (!st) {
      _showTimer(0);
      return;
    }
    if (autoStart && st.state === 'paused') st.state = 'running';
    if (st.state === 'running') {
      _timerBaseMs = _cleanCount(st.elapsedMs);
      _timerWallStart = _monoNow();
      _timerInterval = setInterval(() => _showTimer(_timerBaseMs + _stretch()), 1000);
      _showTimer(_timerBaseMs);
    } else {
      _showTimer(st.elapsedMs);
    }
  }

  function _takeStretch(st) {
    st.elapsedMs = Math.floor(_timerBaseMs + _stretch());
  }

  function pauseActiveTimer() {
    const st = _timerActiveId === null ? null : _timerStateFor(_timerActiveId);
    if (st && st.state === 'running' && _timerWallStart !== null) {
      _takeStretch(st);
      st.state = 'paused';
    } else if (st && st.state === 'running') {
      st.state = 'paused';
    }
    _stopTicker();
    _timerWallStart = null;
    if (st) _showTimer(st.elapsedMs);
  }

  function snapshotActiveTimer() {
    const st = _timerActiveId === null ? null : _timerStateFor(_timerActiveId);
    if (st && st.state === 'running' && _timerWallStart !== null) _takeStretch(st);
    _stopTicker();
    _timerWallStart = null;
    _timerBaseMs = 0;
  }

  function unbindTimer() {
    snapshotActiveTimer();
    _timerActiveId = null;
    _showTimer(0);
  }

  // Forgets the bound timer without taking its running stretch: the record's count was just set
  // by a save (the edit save resets it, a deletion removes it).
  function _dropActiveTimer() {
    _stopTicker();
    _timerWallStart = null;
    _timerBaseMs = 0;
    _timerActiveId = null;
  }

  function resetNewConsultTimer() {
    _newConsultTimer = { state: 'paused', elapsedMs: 0 };
  }

  function _restartNewTimer() {
    resetNewConsultTimer();
    bindTimer('new', { autoStart: true });
  }

  // ── The lists ──
  function _heldConsults() {
    const key = (c) => (typeof c.date === 'string' && Helpers.ISO_DATE_RE.test(c.date) ? c.date : '');
    return Frame.CONSULTS.filter((c) => c && c.hold === true)
      .map((c, i) => ({ c, i }))
      .sort((a, b) => (key(a.c) < key(b.c) ? 1 : key(a.c) > key(b.c) ? -1 : a.i - b.i))
      .map((x) => x.c);
  }

  function _heldMotif(c) {
    const m = Helpers.asString(c.motif);
    return m !== '' && m !== '—' ? m : '';
  }

  const ICON_BIN = '<svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6"/></svg>';

  function refreshConsultHoldSidebar() {
    const sidebar = Frame._byId('con-hold-sidebar');
    if (!sidebar) return;
    const held = _heldConsults();
    if (held.length === 0) {
      sidebar.style.display = 'none';
      return;
    }
    sidebar.style.display = 'block';
    Frame._byId('con-hold-sidebar-count').textContent = String(held.length);
    const current = ConsultForm._val('con-id');
    Frame._byId('con-hold-sidebar-list').innerHTML = held.map((c) => {
      const motif = _heldMotif(c);
      return '<div class="hold-sb-item' + (String(c.id) === current ? ' current' : '') + '" tabindex="0" data-hold="' + Html.escAttr(c.id) + '">' +
        '<div class="hold-sb-name">' + Html.esc(Helpers.asString(c.patient)) + '</div>' +
        '<div class="hold-sb-date">' + Html.esc(Helpers.displayDate(Helpers.asString(c.date))) + '</div>' +
        (motif ? '<div class="hold-sb-motif">' + Html.esc(motif) + '</div>' : '') +
        '<button type="button" class="hold-sb-bin" title="Supprimer" aria-label="Supprimer" data-hold-del="' + Html.escAttr(c.id) + '">' + ICON_BIN + '</button></div>';
    }).join('');
  }

  function updateHoldBadge() {
    const badge = Frame._byId('holdCount');
    if (!badge) return;
    const n = Frame.CONSULTS.filter((c) => c && c.hold === true).length;
    badge.textContent = n > 0 ? String(n) : '';
    badge.style.display = n > 0 ? 'block' : 'none';
  }

  function renderHoldPanel() {
    const held = _heldConsults();
    Frame._byId('holdPanelCount').textContent = held.length ? '(' + held.length + ')' : '';
    Frame._byId('holdList').innerHTML = held.length === 0
      ? '<div class="empty-state"><span>Aucune consultation en attente</span></div>'
      : held.map((c) => {
        const motif = _heldMotif(c);
        return '<div class="hold-row" tabindex="0" role="button" data-hold="' + Html.escAttr(c.id) + '">' +
          '<div class="hold-row-main"><div class="hold-row-name">' + Html.esc(Helpers.asString(c.patient)) + '</div>' +
          '<div class="hold-row-meta">' + Html.esc(Helpers.displayDate(Helpers.asString(c.date)) + (motif ? ' · ' + motif : '')) + '</div></div>' +
          '<span class="badge badge-orange">En attente</span></div>';
      }).join('');
  }

  function toggleHoldPanel() {
    const panel = Frame._byId('holdPanel');
    const layer = Frame._byId('holdOverlay');
    if (!_holdPanelOpen) {
      _holdPanelOpen = true;
      clearTimeout(_holdPanelHideTimer);
      panel.style.display = 'flex';
      layer.style.display = 'block';
      requestAnimationFrame(() => {
        if (_holdPanelOpen) panel.classList.add('open');
      });
      renderHoldPanel();
    } else {
      _holdPanelOpen = false;
      panel.classList.remove('open');
      layer.style.display = 'none';
      clearTimeout(_holdPanelHideTimer);
      _holdPanelHideTimer = setTimeout(() => {
        if (!_holdPanelOpen) panel.style.display = 'none';
      }, 250);
    }
  }

  function _resumeFromPanel(id) {
    if (_holdPanelOpen) toggleHoldPanel();
    Consultations.selectConsult(id);
    ConsultForm.editConsult(id);
  }

  // ── Putting on hold ──
  function _redrawHoldViews(withSearch) {
    const search = Frame._byId('conSearch');
    if (!withSearch && search) search.value = '';
    Consultations.renderConsults(withSearch && search ? search.value : '');
    Stats.renderStats();
    updateHoldBadge();
    if (_holdPanelOpen) renderHoldPanel();
  }

  // Copies what the form holds into a held record: a field the form leaves empty keeps the record's.
  function _mergeHold(c, f, diag, text) {
    if (f.motif) c.motif = f.motif;
    if (f.antecedents) c.antecedents = f.antecedents;
    if (f.obs) c.obs = f.obs;
    if (f.inst) c.inst = f.inst;
    if (diag) c.diag = diag;
    if (text) c.presc = text;
    if (f.montant) c.montant = f.montant;
    if (f.opId) c.opId = f.opId;
  }

  // Puts the form's consultation on hold and answers its patient and how it went, or null when
  // there is no patient. The form is left as it is.
  function _holdFormContent() {
    const patient = ConsultForm._val('con-patient') || ConsultForm._val('con-patient-search').trim();
    if (!patient) return null;
    const f = ConsultForm._readConsultForm();
    const diag = f.diag || null;
    const text = f.prescStruct.length ? f.presc : null;
    const editing = f.id !== '' ? ConsultForm._findConsult(f.id) : undefined;
    if (editing) {
      if (String(_timerActiveId) === String(editing.id)) pauseActiveTimer();
      editing.hold = true;
      editing.time = '—';
      editing.examens = f.examens;
      editing.prescStruct = f.prescStruct.length ? f.prescStruct : Array.isArray(editing.prescStruct) ? editing.prescStruct : [];
      _mergeHold(editing, f, diag, text);
      if (typeof editing.couts !== 'number') editing.couts = 0;
      Frame._fire(Frame._sendConsult(editing));
      return { patient: Helpers.asString(editing.patient), again: true };
    }
    let count = 0;
    if (_timerActiveId === 'new') {
      pauseActiveTimer();
      count = _cleanCount(_newConsultTimer.elapsedMs);
    }
    const today = Helpers.fmtDate(new Date());
    const same = Frame.CONSULTS.find((c) => c && c.patient === patient && c.date === today && c.hold === true);
    if (same) {
      _mergeHold(same, f, diag, text);
      if (f.prescStruct.length) same.prescStruct = f.prescStruct;
      if (f.examens.length) same.examens = f.examens;
      same.timerElapsedMs = _cleanCount(same.timerElapsedMs) + count;
      same.timerState = 'paused';
      Frame._fire(Frame._sendConsult(same));
    } else {
      const record = {
        id: crypto.randomUUID(),
        patient,
        date: today,
        time: '—',
        motif: f.motif || '—',
        antecedents: f.antecedents,
        obs: f.obs,
        diag: diag || '—',
        presc: text || '—',
        prescStruct: f.prescStruct,
        inst: f.inst,
        montant: f.montant,
        couts: 0,
        opId: f.opId,
        hold: true,
        examens: f.examens,
        timerState: 'paused',
        timerElapsedMs: count,
        doctor: ConsultForm._doctorName(),
      };
      Frame.CONSULTS.unshift(record);
      Frame._fire(Frame._sendConsult(record));
    }
    return { patient, again: false };
  }

  function saveConsultHold() {
    if (Frame.creating('consult')) return;
    const done = _holdFormContent();
    if (!done) {
      Frame.notify('Sélectionnez un patient avant de mettre en attente.', 'error');
      return;
    }
    Frame.discardDraft();
    _redrawHoldViews(false);
    _restartNewTimer();
    ConsultForm.resetConsultForm();
    refreshConsultHoldSidebar();
    Frame.notify(done.patient + (done.again ? ' remis en attente' : ' mis en attente'), 'info');
    // The form is empty now: a second click on the button would find no patient.
    Dialogs.swallowSecondClick();
  }

  // What the form holds beyond the state it was loaded in goes on hold before another
  // consultation takes its place; without a patient the doctor is asked first. Answers whether
  // the resume may go on.
  async function _holdTypedContentAsync() {
    if (ConsultForm._formSignature() === ConsultForm._consultLoadedSig) return true;
    const held = _holdFormContent();
    if (held) {
      _redrawHoldViews(true);
      Frame.notify(held.patient + (held.again ? ' remis en attente' : ' mis en attente'), 'info');
      return true;
    }
    const token = ConsultForm._consultFormToken;
    const drop = await Dialogs._ask('La consultation en cours n\'a pas de patient. Abandonner ce qui a été saisi ?', 'Consultation en cours');
    return drop && token === ConsultForm._consultFormToken;
  }

  async function loadHoldedConsult(id) {
    if (Frame.creating('consult')) return;
    if (!ConsultForm._findConsult(id)) return;
    if (String(ConsultForm._val('con-id')) !== String(id) && !(await _holdTypedContentAsync())) return;
    const c = ConsultForm._findConsult(id);
    if (!c) return;
    ConsultForm._fillConsultForm(c);
    const left = _timerActiveId;
    snapshotActiveTimer();
    const leftRecord = left !== null && left !== 'new' ? ConsultForm._findConsult(left) : undefined;
    if (leftRecord && leftRecord !== c) Frame._fire(Frame._sendConsult(leftRecord));
    const st = _timerStateFor(c.id);
    if (st) st.state = 'running';
    bindTimer(c.id);
    Frame._fire(Frame._sendConsult(c));
    refreshConsultHoldSidebar();
    const body = Frame._byId('newConsultModal');
    if (body && typeof body.scrollTo === 'function') body.scrollTo({ top: 0, behavior: 'smooth' });
  }

  function deleteHoldConsult(id) {
    const c = ConsultForm._findConsult(id);
    if (!c) return;
    if (!window.confirm('Supprimer la consultation en attente de ' + Helpers.asString(c.patient) + ' ? Cette action est irréversible.')) return;
    Frame.CONSULTS.splice(Frame.CONSULTS.indexOf(c), 1);
    Frame._fire(Frame._deleteConsultQueued(c.id), 'Consultation supprimée');
    Frame._fire(Native.invoke('log_audit_action', { action: 'delete_consultation', entityId: String(c.id), userId: null }));
    if (String(ConsultForm._val('con-id')) === String(c.id)) {
      _dropActiveTimer();
      _restartNewTimer();
      ConsultForm.resetConsultForm();
    }
    _redrawHoldViews(true);
    refreshConsultHoldSidebar();
  }

  // ── Handlers, attached as the script loads ──
  (function attachHold() {
    const list = Frame._byId('con-hold-sidebar-list');
    if (list) {
      const act = (e) => {
        const bin = e.target.closest('[data-hold-del]');
        if (bin) {
          deleteHoldConsult(bin.dataset.holdDel);
          return;
        }
        const item = e.target.closest('[data-hold]');
        if (item) loadHoldedConsult(item.dataset.hold);
      };
      list.addEventListener('click', act);
      list.addEventListener('keydown', (e) => {
        if ((e.key === 'Enter' || e.key === ' ') && e.target.matches('[data-hold]')) {
          e.preventDefault();
          loadHoldedConsult(e.target.dataset.hold);
        }
      });
    }
    Frame._byId('con-hold-btn').addEventListener('click', saveConsultHold);
    Frame._byId('holdBtn').addEventListener('click', toggleHoldPanel);
    const holdList = Frame._byId('holdList');
    if (holdList) {
      holdList.addEventListener('click', (e) => {
        const row = e.target.closest('[data-hold]');
        if (row) _resumeFromPanel(row.dataset.hold);
      });
      holdList.addEventListener('keydown', (e) => {
        const row = e.target.closest('[data-hold]');
        if (row && (e.key === 'Enter' || e.key === ' ')) {
          e.preventDefault();
          _resumeFromPanel(row.dataset.hold);
        }
      });
      Frame._byId('holdOverlay').addEventListener('click', toggleHoldPanel);
      Frame._byId('btn-hold-close').addEventListener('click', toggleHoldPanel);
    }
    updateHoldBadge();
  })();

  return {
    get _timerActiveId() { return _timerActiveId; },
    get _holdPanelOpen() { return _holdPanelOpen; },
    _fmtTimer, _timerCountFor, bindTimer, pauseActiveTimer, snapshotActiveTimer, unbindTimer,
    _dropActiveTimer, resetNewConsultTimer, refreshConsultHoldSidebar, updateHoldBadge,
    renderHoldPanel, toggleHoldPanel, saveConsultHold, loadHoldedConsult, deleteHoldConsult,
  };
})();
