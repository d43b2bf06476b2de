// The agenda: appointments and planned operations by day or by week, moved by drag and drop,
// and the consultation that mirrors every operation. Records live in APPTS, one save at a time.
//
// Ids and names never go into inline handler code: blocks, rows and list entries carry data-*
// attributes read by delegated listeners, and a block's class comes from the known types only.

const Agenda = (() => {
  let DAY_START = 480;
  let DAY_END = 1020;
  const SLOT_H = 80;
  let agDate = new Date();
  let agView = 'jour';
  let _movedApptId = null;

  const APPT_TYPES = ['consultation', 'controle', 'urgence', 'operation'];
  const AG_DAYS = ['Dimanche', 'Lundi', 'Mardi', 'Mercredi', 'Jeudi', 'Vendredi', 'Samedi'];
  const AG_MONTHS = ['janvier', 'février', 'mars', 'avril', 'mai', 'juin', 'juillet', 'août', 'septembre',
    'octobre', 'novembre', 'décembre'];
  const AG_DAYS_SHORT = ['Lun', 'Mar', 'Mer', 'Jeu', 'Ven', 'Sam', 'Dim'];
  const AG_MONTHS_SHORT = ['jan.', 'fév.', 'mar.', 'avr.', 'mai', 'juin', 'juil.', 'août', 'sep.', 'oct.',
    'nov.', 'déc.'];
  const AG_MONEY = new Intl.NumberFormat('fr-DZ');
  const HOUR_RE = /^(\d{1,2}):(\d{2})$/;
  const QUARTER_PX = SLOT_H / 4;

  // ── Reading records ── (imported rows may hold anything)
  function _apptNumber(v) {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  }

  function _apptType(a) {
    return APPT_TYPES.includes(a.type) ? a.type : 'consultation';
  }

  function _isOperation(a) {
    return !!a && a.type === 'operation';
  }

  function _findAppt(id) {
    if (id === null || id === undefined || id === '') return undefined;
    return Frame.APPTS.find((a) => a && typeof a === 'object' && String(a.id) === String(id));
  }

  function _apptKind(a) {
    if (_isOperation(a)) {
      if (a.status === 'completed') return 'Terminée';
      return Helpers.asText(a.titre) || 'Opération';
    }
    return Helpers.cap(_apptType(a));
  }

  function _timeOf(min) {
    const m = Math.max(0, Math.round(_apptNumber(min)));
    return Helpers.minToTime(m);
  }

  // "H:MM" or "HH:MM" within one day, as minutes; anything else is null.
  function _parseHour(s) {
    const m = typeof s === 'string' ? HOUR_RE.exec(s.trim()) : null;
    if (!m) return null;
    const h = Number(m[1]);
    const min = Number(m[2]);
    return h <= 23 && min <= 59 ? h * 60 + min : null;
  }

  // ── Saves ──
  // Saves and deletions go through the frame's record lanes (_sendAppt, _sendConsult,
  // _deleteRecord): one save or deletion in flight per record id, so the last state sent is the
  // one stored, whichever screen sent it, and nothing saved after a deletion brings it back.
  function _saveError(err) {
    console.error('[Tarnovelle] Sauvegarde échouée :', err);
    Frame.notify('Erreur de sauvegarde : ' + Native._errorText(err), 'error');
  }

  // ── Practice hours ──
  function syncAgendaHours() {
    const cab = Frame.__cabinetCache && typeof Frame.__cabinetCache === 'object' ? Frame.__cabinetCache : {};
    const start = _parseHour(cab.ouverture);
    const end = _parseHour(cab.fermeture);
    if (start !== null) DAY_START = start;
    if (end !== null) DAY_END = end;
    if (DAY_END <= DAY_START) DAY_END = DAY_START + 60;
  }

  function _rowCount() {
    return Math.ceil((DAY_END - DAY_START) / 60);
  }

  // ── Dates ──
  function _agIso() {
    return Helpers.fmtDate(agDate);
  }

  function updateDateLbl() {
    Frame._byId('agDateLbl').textContent = AG_DAYS[agDate.getDay()] + ' ' + agDate.getDate() + ' ' +
      AG_MONTHS[agDate.getMonth()] + ' ' + agDate.getFullYear();
  }

  function changeDay(d) {
    const next = new Date(agDate.getFullYear(), agDate.getMonth(), agDate.getDate());
    next.setDate(next.getDate() + d);
    agDate = next;
    renderAgenda();
  }

  function goToDate(date) {
    agDate = date;
    renderAgenda();
  }

  function goToday() {
    goToDate(new Date());
  }

  function setAgendaView(v) {
    agView = v === 'semaine' ? 'semaine' : 'jour';
    Frame._byId('btnJour').classList.toggle('active', agView === 'jour');
    Frame._byId('btnSemaine').classList.toggle('active', agView === 'semaine');
    Frame._byId('agDayView').style.display = agView === 'jour' ? '' : 'none';
    Frame._byId('agWeekView').style.display = agView === 'semaine' ? '' : 'none';
    renderAgenda();
  }

  function renderAgenda() {
    updateDateLbl();
    if (agView === 'semaine') renderWeek();
    else renderDay();
  }

  // ── Drawing ──
  function _timeLabels() {
    const h = (DAY_END - DAY_START) / 60;
    let html = '';
    for (let i = 0; i <= h; i++) {
      html += '<div class="ag-time-lbl">' + Helpers.minToTime(DAY_START + 60 * i) + '</div>';
    }
    return html;
  }

  function _hourRows(clickable) {
    const h = (DAY_END - DAY_START) / 60;
    let html = '';
    for (let i = 0; i < h; i++) {
      const start = DAY_START + 60 * i;
      html += clickable
        ? '<div class="ag-row" data-start="' + start + '" tabindex="0" role="button" aria-label="Nouveau rendez-vous à ' +
          Helpers.minToTime(start) + '"></div>'
        : '<div class="ag-row" data-start="' + start + '"></div>';
    }
    return html + '<div class="ag-quarter" style="display:none"></div>';
  }

  function _nowLine() {
    const now = new Date();
    const min = now.getHours() * 60 + now.getMinutes();
    if (min < DAY_START || min > DAY_END) return '';
    return '<div class="ag-now" style="top:' + ((min - DAY_START) / 60) * SLOT_H + 'px"></div>';
  }

  // Top and height of a block; one that starts outside the drawn hours sits at the nearest edge
  // of the column, so it can still be seen and opened.
  function _blockBox(a, minHeight) {
    const total = _rowCount() * SLOT_H;
    const height = Math.min(total, Math.max((_apptNumber(a.dur) / 60) * SLOT_H, minHeight));
    const top = ((_apptNumber(a.start) - DAY_START) / 60) * SLOT_H;
    return { top: Math.min(Math.max(top, 0), total - height), height };
  }

  // Blocks of one column that overlap on screen (two patients at the same hour, or a block drawn
  // taller than its duration) share the width side by side, so each one can be seen, clicked and
  // dragged. Each group of blocks that overlap one another, directly or through a third, is cut
  // into as many lanes as it needs; a block takes the first lane free at its top.
  function _laidOut(appts, minHeight) {
    const items = appts.map((a, order) => ({ a, order, box: _blockBox(a, minHeight), lane: 0, lanes: 1 }));
    items.sort((x, y) => x.box.top - y.box.top || x.order - y.order);
    let group = [];
    let laneEnds = [];
    let groupEnd = -Infinity;
    const close = () => {
      for (const it of group) it.lanes = laneEnds.length;
      group = [];
      laneEnds = [];
    };
    for (const it of items) {
      const top = it.box.top;
      const bottom = top + it.box.height;
      if (top >= groupEnd) close();
      let lane = laneEnds.findIndex((end) => end <= top);
      if (lane < 0) lane = laneEnds.push(bottom) - 1;
      else laneEnds[lane] = bottom;
      it.lane = lane;
      group.push(it);
      groupEnd = group.length === 1 ? bottom : Math.max(groupEnd, bottom);
    }
    close();
    return items;
  }

  function _apptBlock(item, week) {
    const { a, box } = item;
    const type = _apptType(a);
    const done = _isOperation(a) && a.status === 'completed';
    let cls = 'appt ' + type + (done ? ' completed' : '');
    if (_movedApptId !== null && String(a.id) === String(_movedApptId)) cls += ' appt-moved';
    const name = Html.esc(Helpers.asText(a.patient)) + (done ? ' ✓' : '');
    let body = '<div class="appt-name">' + name + '</div>';
    if (!week) {
      let line = Html.esc(_apptKind(a)) + ' · ' + _timeOf(a.start);
      const montant = _apptNumber(a.montant);
      if (montant !== 0) line += ' · ' + Html.esc(AG_MONEY.format(montant)) + ' DA';
      body += '<div class="appt-line">' + line + '</div>';
    }
    return '<div class="' + cls + '" draggable="true" tabindex="0" role="button" data-id="' + Html.escAttr(a.id) +
      '" style="top:' + box.top + 'px;height:' + box.height + 'px;--lane:' + item.lane + ';--lanes:' + item.lanes + '">' +
      body + '</div>';
  }

  function _apptsByDate(dates) {
    const wanted = new Map(dates.map((d) => [d, []]));
    for (const a of Frame.APPTS) {
      if (!a || typeof a !== 'object') continue;
      const list = wanted.get(a.date);
      if (list) list.push(a);
    }
    return wanted;
  }

  function renderDay() {
    const iso = _agIso();
    const appts = _apptsByDate([iso]).get(iso);
    Frame._byId('agTimeLbls').innerHTML = _timeLabels();
    let html = _hourRows(true) + _nowLine();
    for (const item of _laidOut(appts, 42)) html += _apptBlock(item, false);
    const slots = Frame._byId('agSlots');
    slots.dataset.date = iso;
    slots.style.height = _rowCount() * SLOT_H + 'px';
    slots.innerHTML = html;
    _movedApptId = null;
  }

  function renderWeek() {
    const monday = Helpers.weekStart(agDate);
    const days = [];
    for (let i = 0; i < 7; i++) days.push(new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + i));
    const isos = days.map(Helpers.fmtDate);
    const byDate = _apptsByDate(isos);
    const today = Helpers.fmtDate(new Date());
    let header = '<div class="wk-corner"></div>';
    days.forEach((d, i) => {
      header += '<div class="wk-day' + (isos[i] === today ? ' today' : '') + '">' + AG_DAYS_SHORT[i] + ' ' +
        d.getDate() + ' ' + AG_MONTHS_SHORT[d.getMonth()] + '</div>';
    });
    Frame._byId('wkHeader').innerHTML = header;
    Frame._byId('agTimeLblsWk').innerHTML = _timeLabels();
    const rows = _hourRows(false);
    const now = _nowLine();
    let cols = '';
    for (const iso of isos) {
      let col = '<div class="wk-col" data-date="' + iso + '" style="height:' + _rowCount() * SLOT_H + 'px">' + rows + now;
      for (const item of _laidOut(byDate.get(iso), 18)) col += _apptBlock(item, true);
      cols += col + '</div>';
    }
    Frame._byId('wkCols').innerHTML = cols;
    _movedApptId = null;
  }

  // The appointment just dropped elsewhere: the next drawing marks its block, once.
  function markApptMoved(id) {
    _movedApptId = id;
  }

  // ── The screen, for the frame (frame/main.js) ──
  // The frame draws through the namespace, as the page names the drawings.
  Frame.registerScreen({
    name: 'agenda',
    draw: () => Agenda.renderAgenda(),
    fill: [{ label: 'renderAgenda', run: () => Agenda.renderAgenda(), startup: 3, redraw: 2 }],
    // A new appointment is proposed on the day the agenda shows.
    dialogs: {
      newRdvModal: {
        opening: () => {
          const date = Frame._byId('rdv-date');
          if (date) date.value = Helpers.fmtDateInput(agDate);
        },
      },
    },
  });

  return {
    get DAY_START() { return DAY_START; },
    get DAY_END() { return DAY_END; },
    SLOT_H,
    get agDate() { return agDate; },
    markApptMoved,
    AG_MONEY, QUARTER_PX,
    _apptNumber, _apptType, _isOperation, _findAppt, _timeOf, _parseHour, _saveError,
    syncAgendaHours, _rowCount, _agIso, updateDateLbl, changeDay, goToDate, goToday, setAgendaView,
    renderAgenda, renderDay, renderWeek,
  };
})();
