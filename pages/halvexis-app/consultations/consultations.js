// The consultation list (today's, all by day, or one date), its side panel, the history chips and
// read-only view of the consultation form, and the printed summary. Consultations are read from
// CONSULTS; this screen changes it only by deleting.
//
// A list may hold tens of thousands of rows: each redraw builds one HTML string in one pass, and
// rows carry their id in data-* attributes read by one delegated listener.

const Consultations = (() => {
  let activeConsultId = null;
  let conViewAll = false;

  const CON_MONEY = new Intl.NumberFormat('fr-DZ');
  const ICON_CLIPBOARD = '<svg width="30" height="30" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"><rect x="6" y="4" width="12" height="17" rx="2"/><path d="M9 4h6v3H9z"/><path d="M9 11h6M9 15h4"/></svg>';

  // ── Reading records ── (stored or imported consultations may hold anything)
  function _cSet(v) {
    return v !== null && v !== undefined && v !== '' && v !== '—';
  }

  // The sort key: the stored date when it is a real calendar day, else the oldest of all. A
  // practice holds a few thousand distinct dates, each read once.
  const _dateKeys = new Map();
  function _consultDateKey(c) {
    const d = c.date;
    if (typeof d !== 'string') return '';
    let key = _dateKeys.get(d);
    if (key === undefined) {
      key = '';
      if (ISO_DATE_RE.test(d)) {
        const [y, m, day] = d.split('-').map(Number);
        if (calendarDate(y, m, day)) key = d;
      }
      _dateKeys.set(d, key);
    }
    return key;
  }

  // The records of each sort key, in their order in the list, the newest key first. Sorting the
  // few thousand keys instead of every record gives the order of a stable sort. `keyOf` gives
  // the key of an element of the list (a record, unless told).
  function _dateBuckets(list, keyOf = _consultDateKey) {
    const buckets = new Map();
    for (const c of list) {
      const key = keyOf(c);
      const bucket = buckets.get(key);
      if (bucket) bucket.push(c);
      else buckets.set(key, [c]);
    }
    const keys = [...buckets.keys()].sort((a, b) => (a < b ? 1 : a > b ? -1 : 0));
    return keys.map((key) => [key, buckets.get(key)]);
  }

  // Newest first; equal dates keep their order in the list.
  function _byDateNewestFirst(list) {
    const out = [];
    for (const [, bucket] of _dateBuckets(list)) for (const c of bucket) out.push(c);
    return out;
  }

  function _consultMoney(c) {
    const n = Number(c.montant);
    return Number.isFinite(n) ? n : 0;
  }

  function _conSearchField() {
    const field = _byId('conSearch');
    return field ? field.value : '';
  }

  function _showOps() {
    const box = _byId('con-show-ops');
    return !!box && box.checked;
  }

  // ── The list ──
  // The search index, by position in CONSULTS: each record, the fields its search text is made
  // of as they were when it was made, its lower-cased text, and its date with the date's sort
  // key. A search reads every record once, to find those edited in place or moved (their entry
  // is made again, the text taken back from `_searchTexts` when a record only moved); the text
  // search and the grouping by day then read these arrays alone, not the records scattered in
  // memory.
  const _searchTexts = new WeakMap();
  const _index = { refs: [], patients: [], motifs: [], diags: [], ops: [], texts: [], dates: [], keys: [] };
  // The last search: its text, the operations switch, and the positions it kept. A search that
  // extends it (the same text and more) looks only among those, as long as no record changed.
  let _lastSearch = null;
  // Counts the changes of the index's entries: what is made from the whole index (the order by
  // day below) holds the count it was made at.
  let _indexVersion = 0;

  // Brings entry i up to date with record c; answers whether its text changed.
  function _indexAt(i, c, op) {
    const x = _index;
    if (c.date !== x.dates[i] || x.refs[i] !== c) {
      _indexVersion++;
      x.dates[i] = c.date;
      x.keys[i] = _consultDateKey(c);
    }
    if (x.refs[i] === c && x.patients[i] === c.patient && x.motifs[i] === c.motif && x.diags[i] === c.diag && x.ops[i] === op) return false;
    let s = _searchTexts.get(c);
    if (s === undefined || s.patient !== c.patient || s.motif !== c.motif || s.diag !== c.diag || s.op !== op) {
      s = {
        patient: c.patient, motif: c.motif, diag: c.diag, op,
        text: (asText(c.patient) + ' ' + asText(c.motif) + ' ' + asText(c.diag) + ' ' +
          (op ? 'operation opération' : 'consultation')).toLowerCase(),
      };
      _searchTexts.set(c, s);
    }
    _indexVersion++;
    x.refs[i] = c;
    x.patients[i] = c.patient;
    x.motifs[i] = c.motif;
    x.diags[i] = c.diag;
    x.ops[i] = op;
    x.texts[i] = s.text;
    return true;
  }

  // The index follows CONSULTS: every record read once. Answers whether any entry changed.
  function _syncIndex() {
    const isOp = isOperationConsult; // read once: the page reaches it through the other screen's surface
    const x = _index;
    const { refs, patients, motifs, diags, ops, dates } = x;
    let changed = refs.length !== CONSULTS.length;
    for (let i = 0; i < CONSULTS.length; i++) {
      const c = CONSULTS[i];
      if (!c || typeof c !== 'object') {
        if (refs[i] !== c || x.texts[i] !== null) {
          _indexVersion++;
          refs[i] = c;
          x.texts[i] = null;
          changed = true;
        }
        continue;
      }
      const op = isOp(c);
      // The entry as it was: the common case, read without a call.
      if (refs[i] === c && dates[i] === c.date && patients[i] === c.patient && motifs[i] === c.motif &&
          diags[i] === c.diag && ops[i] === op) continue;
      if (_indexAt(i, c, op)) changed = true;
    }
    for (const a of Object.values(x)) {
      if (a.length <= CONSULTS.length) continue;
      a.length = CONSULTS.length;
      _indexVersion++;
    }
    return changed;
  }

  // The index is made ahead, a slice per task once the list drawn is painted, so that the first
  // letter typed finds it made; done again only once the number of records has changed. A slice
  // is short enough (some tens of milliseconds) for the frames and a click to pass between two.
  const CON_WARM_SLICE = 5000;
  let _warmedFor = -1;
  let _warming = false;
  function _warmSearch() {
    if (_warming || _warmedFor === CONSULTS.length) return;
    _warming = true;
    let i = 0;
    const slice = () => {
      const isOp = isOperationConsult;
      for (const end = Math.min(CONSULTS.length, i + CON_WARM_SLICE); i < end; i++) {
        const c = CONSULTS[i];
        if (c && typeof c === 'object') _indexAt(i, c, isOp(c));
      }
      if (i < CONSULTS.length) {
        setTimeout(slice, 0);
        return;
      }
      _warming = false;
      _warmedFor = CONSULTS.length;
    };
    requestAnimationFrame(() => setTimeout(slice, 0));
  }

  // The positions in CONSULTS of the records the search and the operations switch keep, in
  // their order.
  function _choosePositions(query) {
    const showOps = _showOps();
    const changed = _syncIndex();
    const { texts, ops } = _index;
    const last = _lastSearch;
    const out = [];
    if (!changed && last && last.showOps === showOps && query.includes(last.query)) {
      for (const i of last.positions) if (texts[i].includes(query)) out.push(i);
    } else {
      for (let i = 0; i < texts.length; i++) {
        const text = texts[i];
        if (text === null || (ops[i] && !showOps)) continue;
        if (query && !text.includes(query)) continue;
        out.push(i);
      }
    }
    _lastSearch = { query, showOps, positions: out };
    return out;
  }

  function _chooseConsults(query) {
    return _choosePositions(query).map((i) => CONSULTS[i]);
  }

  function _typeBadge(c) {
    if (c.hold === true) return '<span class="badge badge-orange">En attente</span>';
    return isOperationConsult(c)
      ? '<span class="badge badge-red">Opération</span>'
      : '<span class="badge badge-green">Consultation</span>';
  }

  // A row as HTML, without its mark: the mark of the side panel's row is set on the element, so
  // that opening or closing the panel changes one class and leaves the rows as they are.
  function _consultRow(c, today, withDayBadge) {
    let badges = _typeBadge(c);
    if (withDayBadge) {
      badges += c.date === today
        ? ' <span class="badge badge-blue">Aujourd\'hui</span>'
        : ' <span class="badge badge-gray">Récente</span>';
    }
    return '<div class="con-row" data-cid="' + escAttr(c.id) + '">' +
      '<span class="con-patient">' + esc(asText(c.patient)) + '</span>' +
      '<span class="con-date">' + esc(displayDate(c.date)) + ' · ' + esc(asText(c.time)) + '</span>' +
      '<span class="con-motif">' + esc(asText(c.motif)) + '</span>' +
      '<span class="con-acts">' + badges +
      '<button type="button" class="btn btn-secondary btn-sm con-open">Ouvrir</button></span></div>';
  }

  function _isActive(c) {
    return activeConsultId !== null && String(c.id) === String(activeConsultId);
  }

  function _emptyState(query, text) {
    const first = query === '' && CONSULTS.length === 0;
    return '<div class="empty-state"><div class="empty-icon">' + ICON_CLIPBOARD + '</div>' +
      (first
        ? '<p><strong>Aucune consultation</strong></p><span>Enregistrez votre première consultation</span>'
        : '<p>' + text + '</p>') +
      '<button type="button" class="btn btn-primary btn-sm" data-action="new-consult">+ Nouvelle consultation</button></div>';
  }

  // What the list draws, as a sequence of day headers and rows, or an empty state. `list` holds
  // records, or positions in CONSULTS when `byPosition` is set (their keys read from the index).
  function _groupedItems(list, today, byPosition) {
    const record = byPosition ? (i) => CONSULTS[i] : (c) => c;
    // A real calendar day is its own group; the records without one go to the group of their
    // date's text (or "—"), after all of them.
    const groups = new Map();
    for (const [key, bucket] of _dateBuckets(list, byPosition ? (i) => _index.keys[i] : _consultDateKey)) {
      if (key !== '') {
        groups.set(key, bucket);
        continue;
      }
      for (const e of bucket) {
        const c = record(e);
        const text = _cSet(c.date) ? asText(c.date) : '—';
        const rows = groups.get(text);
        if (rows) rows.push(e);
        else groups.set(text, [e]);
      }
    }
    const items = [];
    const heads = [];
    for (const [date, rows] of groups) {
      heads.push(items.length);
      items.push(_dayHead(date, today));
      for (const e of rows) items.push(record(e));
    }
    _headsOf.set(items, heads);
    return items;
  }

  function _dayHead(date, today) {
    return { head: date === today ? 'Aujourd\'hui — ' + displayDate(date) : displayDate(date) };
  }

  // Where the day headers are among the items of a list made here, for the window to find them
  // without reading every record.
  const _headsOf = new WeakMap();

  // Every position of the index in the order of the list of every day: the real calendar days
  // newest first, each day's records in their order in CONSULTS, then the records without one in
  // their order. Made in a task of its own once the index is made or has changed, so that a
  // search then groups its records by walking it instead of sorting them by day.
  let _days = null; // { version, order, undatedFrom }
  let _daysPending = false;
  function _orderDays() {
    _daysPending = false;
    if (_days && _days.version === _indexVersion) return;
    const { keys, texts } = _index;
    const indexed = [];
    for (let i = 0; i < texts.length; i++) if (typeof texts[i] === 'string') indexed.push(i);
    // The key of no calendar day sorts last.
    const order = new Int32Array(indexed.length);
    let k = 0;
    let undatedFrom = indexed.length;
    for (const [key, bucket] of _dateBuckets(indexed, (i) => keys[i])) {
      if (key === '') undatedFrom = k;
      order.set(bucket, k);
      k += bucket.length;
    }
    _days = { version: _indexVersion, order, undatedFrom };
  }

  // The items of `_groupedItems(positions, today, true)`, made by walking the order by day; null
  // while that order is not made for the index as it is now (it is then made in a later task).
  function _groupedByDays(positions, today) {
    if (!_days || _days.version !== _indexVersion) {
      if (!_daysPending) {
        _daysPending = true;
        setTimeout(_orderDays, 0);
      }
      return null;
    }
    const { order, undatedFrom } = _days;
    const keys = _index.keys;
    const chosen = new Uint8Array(keys.length);
    for (const i of positions) chosen[i] = 1;
    const items = [];
    const heads = [];
    let day = null;
    for (let k = 0; k < undatedFrom; k++) {
      const i = order[k];
      if (chosen[i] === 0) continue;
      if (keys[i] !== day) {
        day = keys[i];
        heads.push(items.length);
        items.push(_dayHead(day, today));
      }
      items.push(CONSULTS[i]);
    }
    // The records without a calendar day go under their date's text, after every day. A date
    // that is no text could read as one of the days: that rare list is grouped the long way.
    const groups = new Map();
    for (let k = undatedFrom; k < order.length; k++) {
      const i = order[k];
      if (chosen[i] === 0) continue;
      const c = CONSULTS[i];
      if (typeof c.date !== 'string' && _cSet(c.date)) return _groupedItems(positions, today, true);
      const text = _cSet(c.date) ? c.date : '—';
      const rows = groups.get(text);
      if (rows) rows.push(c);
      else groups.set(text, [c]);
    }
    for (const [date, rows] of groups) {
      heads.push(items.length);
      items.push(_dayHead(date, today));
      for (const c of rows) items.push(c);
    }
    _headsOf.set(items, heads);
    return items;
  }

  // ── Drawing the list ──
  // What is drawn: `items` (day headers and records), each item's element while it is drawn, and
  // the HTML it was made from, so that a redraw keeps every element whose row has not changed.
  //
  // A short list (today's, one date, a narrow search) is drawn whole; a long one in slices: the
  // first rows at once, the rest in the following tasks, a newer redraw stopping an older one.
  // The list of every day is drawn as a window (frame/window-list.js): the rows near the screen,
  // the list keeping its full height, the first and last rows and the focused one drawn, Tab on a
  // row drawing the next one first.
  const CON_FIRST_SLICE = 300;
  const CON_SLICE = 2000;
  const CON_WINDOW_MIN = 500; // grouped lists longer than this are windowed
  let _conDrawToken = 0;
  const _nodeHtml = new WeakMap();
  const _list = { items: [], heads: null, today: '', withDayBadge: false };
  const _win = windowList({
    el: _byId('conToday'), rowSelector: '[data-cid]', spacerClass: 'con-spacer', rowH: 57, headH: 33,
    isHead: (i) => (_list.heads ? _list.heads[i] === 1 : _list.items[i].head !== undefined), make: _nodesFor, drawn: _markRows,
  });

  function _itemHtml(i) {
    const it = _list.items[i];
    return it.head !== undefined
      ? '<div class="con-group-head">' + esc(it.head) + '</div>'
      : _consultRow(it, _list.today, _list.withDayBadge);
  }

  // The elements of the items `indices`. `previous` maps the HTML of each element drawn before to
  // the elements that can be kept; without it the items are the same as before and keep their
  // elements by index.
  function _nodesFor(indices, previous) {
    const oldNodes = _win.nodes;
    const nodes = new Array(indices.length);
    const made = []; // [position, HTML] of the elements to make
    for (let k = 0; k < indices.length; k++) {
      const i = indices[k];
      let node;
      if (previous) {
        const h = _itemHtml(i);
        const same = previous.get(h);
        node = same && same.pop();
        if (!node) made.push([k, h]);
      } else {
        node = oldNodes.get(i);
        if (!node) made.push([k, _itemHtml(i)]);
      }
      nodes[k] = node;
    }
    if (made.length) {
      const t = document.createElement('template');
      t.innerHTML = made.map((m) => m[1]).join('');
      const fresh = t.content.children;
      for (let k = 0; k < made.length; k++) {
        nodes[made[k][0]] = fresh[k];
        _nodeHtml.set(fresh[k], made[k][1]);
      }
    }
    return nodes;
  }

  // The side panel's row carries "selected".
  function _markRows() {
    for (const [i, node] of _win.nodes) {
      const it = _list.items[i];
      if (it.head === undefined) node.classList.toggle('selected', _isActive(it));
    }
  }

  // The elements drawn now, by their HTML, for a redraw to keep.
  function _drawnByHtml() {
    const byHtml = new Map();
    for (const node of _win.nodes.values()) {
      const h = _nodeHtml.get(node);
      const same = byHtml.get(h);
      if (same) same.push(node);
      else byHtml.set(h, [node]);
    }
    return byHtml;
  }

  // One flag per item, set on the day headers, where the list was made here.
  function _headFlags(items) {
    const heads = _headsOf.get(items);
    if (!heads) return null;
    const flags = new Uint8Array(items.length);
    for (const k of heads) flags[k] = 1;
    return flags;
  }

  function _drawItems(el, items, today, withDayBadge, windowed) {
    const token = ++_conDrawToken;
    const previous = _drawnByHtml();
    Object.assign(_list, { items, heads: _headFlags(items), today, withDayBadge });
    _win.setItems(items.length, windowed);
    el.classList.toggle('con-windowed', windowed);
    if (windowed) {
      _win.draw(previous);
      return;
    }
    // What would have to be made anew: all of it at once when little, else slice by slice.
    let fresh = 0;
    for (let i = 0; i < items.length && fresh <= CON_FIRST_SLICE; i++) {
      const same = previous.get(_itemHtml(i));
      if (same && same.length) same.length--;
      else fresh++;
    }
    if (fresh <= CON_FIRST_SLICE) {
      _win.place([[0, items.length]], _drawnByHtml());
      return;
    }
    el.replaceChildren();
    _win.forget();
    let done = 0;
    const slice = (n) => {
      const to = Math.min(items.length, done + n);
      _win.place([[0, to]]);
      done = to;
    };
    slice(CON_FIRST_SLICE);
    const more = () => {
      if (token !== _conDrawToken || done >= items.length) return;
      slice(CON_SLICE);
      setTimeout(more, 0);
    };
    if (done < items.length) setTimeout(more, 0);
  }

  function _drawEmpty(el, html) {
    ++_conDrawToken;
    _list.items = [];
    _list.heads = null;
    _win.setItems(0, false);
    _win.forget();
    el.classList.remove('con-windowed');
    el.innerHTML = html;
  }

  // Without an argument the list follows what the search field shows.
  function renderConsults(q) {
    _warmSearch();
    const text = q === undefined || q === null ? _conSearchField() : q;
    const query = String(text).toLowerCase().trim();
    const today = fmtDate(new Date());
    const dateFilter = _byId('conDateFilter').value;
    const el = _byId('conToday');
    const ops = _showOps();
    if (dateFilter || conViewAll) {
      let positions = _choosePositions(query);
      if (dateFilter) {
        const { dates } = _index;
        positions = positions.filter((i) => dates[i] === dateFilter);
      }
      if (positions.length === 0) {
        _drawEmpty(el, _emptyState(query, ops ? 'Aucune consultation ou opération trouvée' : 'Aucune consultation trouvée'));
      } else {
        const items = _groupedByDays(positions, today) || _groupedItems(positions, today, true);
        _drawItems(el, items, today, false, items.length > CON_WINDOW_MIN);
      }
      return;
    }
    const list = query === '' ? _todaysConsults(today, ops) : _chooseConsults(query).filter((c) => c.date === today);
    if (list.length === 0) {
      _drawEmpty(el, _emptyState(query, ops ? 'Aucune consultation ou opération aujourd\'hui' : 'Aucune consultation aujourd\'hui'));
    } else {
      _drawItems(el, list, today, true, false);
    }
  }

  // Today's records without a search, in their order, read from the records themselves: the
  // list drawn at the start does not wait for the search index, which is made after it. The
  // next search starts over the whole index, which this does not bring up to date.
  function _todaysConsults(today, showOps) {
    _lastSearch = null;
    const isOp = isOperationConsult;
    const out = [];
    for (const c of CONSULTS) {
      if (c && typeof c === 'object' && c.date === today && (showOps || !isOp(c))) out.push(c);
    }
    return out;
  }

  function filterConsults() {
    renderConsults(_conSearchField());
  }

  function _modeLabel() {
    return conViewAll ? 'Toutes les consultations' : 'Aujourd\'hui';
  }

  function toggleConViewAll() {
    conViewAll = !conViewAll;
    _byId('conDateFilter').value = '';
    _byId('conDateClear').style.display = 'none';
    _byId('conViewAllBtn').textContent = conViewAll ? 'Aujourd\'hui' : 'Toutes';
    _byId('conSectionLabel').textContent = _modeLabel();
    filterConsults();
  }

  function applyConDateFilter() {
    const date = _byId('conDateFilter').value;
    _byId('conDateClear').style.display = date ? '' : 'none';
    _byId('conSectionLabel').textContent = date ? displayDate(date) : _modeLabel();
    filterConsults();
  }

  function clearConDateFilter() {
    _byId('conDateFilter').value = '';
    applyConDateFilter();
  }

  // ── The side panel ──
  function _section(id, shown) {
    _byId('sp-section-' + id).style.display = shown ? '' : 'none';
  }

  function _textSection(id, value) {
    _byId('sp-' + id).textContent = _cSet(value) ? asText(value) : '';
    _section(id, _cSet(value));
  }

  function _examLinks(c) {
    return Array.isArray(c.examens) ? c.examens.filter((e) => e && typeof e === 'object') : [];
  }

  function _examButton(e, i) {
    let label = '<b>' + esc(asText(e.type)) + '</b>';
    if (_cSet(e.label)) label += ' · ' + esc(asText(e.label));
    if (_cSet(e.date)) label += ' · ' + esc(displayDate(e.date));
    return '<button type="button" class="sp-exam" data-exam="' + i + '" title="' + escAttr(e.path) + '">' + label + '</button>';
  }

  function openConsultPanel(id) {
    const c = _findConsult(id);
    if (!c) return;
    activeConsultId = c.id;
    _byId('sp-name').textContent = asText(c.patient);
    const time = asText(c.time);
    _byId('sp-meta').textContent = (isOperationConsult(c) ? 'Opération · ' : '') + displayDate(c.date) + ' · ' +
      (time !== '—' ? time + ' · ' : '') + asText(c.doctor);
    const duration = asText(c.duration);
    const durationEl = _byId('sp-duration');
    durationEl.textContent = 'Durée consultation : ' + duration;
    durationEl.style.display = _cSet(duration) && duration !== '0:00' ? '' : 'none';
    _byId('sp-motif').textContent = _cSet(c.motif) ? asText(c.motif) : '—';
    _textSection('antecedents', c.antecedents);
    _textSection('obs', c.obs);
    _textSection('diag', c.diag);
    _textSection('inst', c.inst);
    const lines = _cSet(c.presc) ? asText(c.presc).split('\n').filter((l) => l.trim() !== '') : [];
    _byId('sp-presc').innerHTML = lines.map((l) => '<div class="sp-presc-line"><span class="sp-plus">+</span>' + esc(l) + '</div>').join('');
    _section('presc', lines.length > 0);
    const montant = _consultMoney(c);
    _byId('sp-montant').textContent = montant !== 0 ? CON_MONEY.format(montant) + ' DA' : '';
    _section('montant', montant !== 0);
    const exams = _examLinks(c);
    _byId('sp-examens').innerHTML = exams.map(_examButton).join('');
    _section('examens', exams.length > 0);
    _byId('sp-modified-date').textContent = asText(c.modifiedAt);
    _byId('sp-modified').style.display = _cSet(c.modifiedAt) ? '' : 'none';
    const badge = _byId('sp-status-badge');
    badge.className = 'badge ' + (c.hold === true ? 'badge-orange' : 'badge-green');
    badge.textContent = c.hold === true ? '⏸ En attente' : '✓ Consultation finalisée';
    _byId('sp-edit-btn').style.display = '';
    _byId('sp-ord-btn').style.display = '';
    _byId('conPanel').classList.add('open');
    _byId('spOverlay').classList.add('open');
    _byId('sp-close').focus();
    filterConsults();
  }

  function closeSidePanel() {
    activeConsultId = null;
    _byId('conPanel').classList.remove('open');
    _byId('spOverlay').classList.remove('open');
    filterConsults();
  }

  function _openExam(i) {
    const c = _findConsult(activeConsultId);
    const link = c ? _examLinks(c)[i] : undefined;
    if (link) _showExamenPopover(link);
  }

  // ── History in the consultation form ──
  let _historyAll = false;

  function _chipMotif(c) {
    const motif = _cSet(c.motif) ? asText(c.motif) : 'Consultation';
    return Array.from(motif).slice(0, 22).join('');
  }

  function renderConsultHistory(name) {
    _historyAll = false;
    _drawHistory(name);
  }

  function _drawHistory(name) {
    const block = _byId('con-history');
    const chips = _byId('con-history-chips');
    if (!block || !chips) return;
    const editing = _byId('con-id') ? _byId('con-id').value : '';
    const earlier = _byDateNewestFirst(CONSULTS.filter((c) => c && typeof c === 'object' && c.patient === name &&
      !(editing !== '' && String(c.id) === editing)));
    if (earlier.length === 0) {
      block.style.display = 'none';
      chips.innerHTML = '';
      return;
    }
    block.style.display = '';
    const shown = _historyAll ? earlier : earlier.slice(0, 5);
    let html = shown.map((c) => '<button type="button" class="con-hist-chip" data-hist-id="' + escAttr(c.id) + '">' +
      esc(displayDate(c.date)) + ' · ' + esc(_chipMotif(c)) + '</button>').join('');
    if (!_historyAll && earlier.length > 5) {
      html += '<button type="button" class="con-hist-more" data-hist-name="' + escAttr(name) + '">+' + (earlier.length - 5) + ' autres</button>';
    }
    chips.innerHTML = html;
  }

  function openConsultHistoryView(id) {
    const c = _findConsult(id);
    if (!c) return;
    let title = asText(c.patient) + ' — ' + displayDate(c.date);
    if (_cSet(c.motif)) title += ' · ' + asText(c.motif);
    _byId('historyModal-title').textContent = title;
    const fields = [['Motif', c.motif], ['Antécédents', c.antecedents], ['Observation', c.obs], ['Diagnostic', c.diag],
      ['Prescription', c.presc], ['Instructions', c.inst]];
    let html = '';
    for (const [label, value] of fields) {
      if (!_cSet(value)) continue;
      html += '<div class="hist-row"><div class="section-label">' + label + '</div><div class="sp-pre">' + esc(asText(value)) + '</div></div>';
    }
    const montant = _consultMoney(c);
    if (montant !== 0) html += '<div class="hist-montant">Encaissement : ' + esc(CON_MONEY.format(montant)) + ' DA</div>';
    _byId('historyModal-body').innerHTML = html;
    _byId('historyOverlay').style.display = 'flex';
    _byId('historyModal-close').focus();
  }

  function closeHistoryView() {
    _byId('historyOverlay').style.display = 'none';
  }

  // ── The printed summary ──
  function _printValue(v) {
    return esc(asText(v)).replace(/\r?\n/g, '<br>');
  }

  function _printBlock(label, value) {
    return '<div class="pf-block"><div class="pf-label">' + label + '</div><div class="pf-value">' + _printValue(value) + '</div></div>';
  }

  function printConsult() {
    const c = _findConsult(activeConsultId);
    if (!c) {
      notify('Aucune consultation sélectionnée', 'error');
      return;
    }
    const frame = _byId('print-frame');
    frame.innerHTML = '<div class="pf-sheet">' +
      '<div class="pf-title">' + _printValue(c.patient) + '</div>' +
      '<div class="pf-meta">' + _printValue(displayDate(c.date)) + ' · ' + _printValue(c.time) + ' · ' + _printValue(c.doctor) + '</div>' +
      _printBlock('Motif', c.motif) + '<div class="pf-rule"></div>' +
      _printBlock('Observation', c.obs) + _printBlock('Diagnostic', c.diag) + '<div class="pf-rule"></div>' +
      _printBlock('Prescription', c.presc) + _printBlock('Instructions', c.inst) + '</div>';
    document.body.classList.add('printing-frame');
    // After the print dialog closes, printed or not: some web views send "afterprint", others
    // only return from print(); the page is put back once, by whichever comes first.
    let restored = false;
    const restore = () => {
      if (restored) return;
      restored = true;
      window.removeEventListener('afterprint', restore);
      frame.innerHTML = '';
      document.body.classList.remove('printing-frame');
    };
    window.addEventListener('afterprint', restore);
    try {
      window.print();
    } finally {
      restore();
    }
  }

  // ── Deleting ──
  function deleteConsult() {
    const c = _findConsult(activeConsultId);
    if (!c) return;
    if (!window.confirm('Supprimer définitivement cette consultation ? Cette action est irréversible.')) return;
    const i = CONSULTS.indexOf(c);
    CONSULTS.splice(i, 1);
    const id = String(c.id);
    _deleteConsultQueued(id).then(
      () => notify('Consultation supprimée', 'success'),
      (err) => {
        // Refused: the record is still stored, so it comes back into the list.
        if (!_findConsult(id)) CONSULTS.splice(Math.min(i, CONSULTS.length), 0, c);
        filterConsults();
        console.error('[Tarnovelle] Sauvegarde échouée :', err);
        notify('Erreur de sauvegarde : ' + _errorText(err), 'error');
      },
    );
    _fire(invoke('log_audit_action', { action: 'delete_consultation', entityId: id, userId: null }));
    closeSidePanel();
    renderStats();
    updateHoldBadge();
  }

  // ── Handlers, attached as the script loads ──
  function _newConsult() {
    openModal('newConsultModal');
  }

  _byId('page-consultations').querySelectorAll('[data-go]').forEach((a) => {
    a.addEventListener('click', (e) => {
      e.preventDefault();
      goPage(a.dataset.go);
    });
  });
  _byId('page-consultations').addEventListener('click', (e) => {
    if (e.target.closest('[data-action="new-consult"]')) _newConsult();
  });
  _byId('conSearch').addEventListener('input', filterConsults);
  _byId('con-show-ops').addEventListener('input', filterConsults);
  _byId('conDateFilter').addEventListener('input', applyConDateFilter);
  _byId('conDateClear').addEventListener('click', clearConDateFilter);
  _byId('conViewAllBtn').addEventListener('click', toggleConViewAll);
  _byId('conToday').addEventListener('click', (e) => {
    const row = e.target.closest('[data-cid]');
    if (row) openConsultPanel(row.dataset.cid);
  });
  _byId('spOverlay').addEventListener('click', closeSidePanel);
  _byId('sp-close').addEventListener('click', closeSidePanel);
  _byId('sp-edit-btn').addEventListener('click', () => {
    editConsult();
  });
  _byId('sp-print-btn').addEventListener('click', printConsult);
  _byId('sp-ord-btn').addEventListener('click', () => {
    printConsultOrdonnance();
  });
  _byId('sp-delete-btn').addEventListener('click', deleteConsult);
  _byId('sp-examens').addEventListener('click', (e) => {
    const b = e.target.closest('[data-exam]');
    if (b) _openExam(Number(b.dataset.exam));
  });

  // The chips live in the consultation form, which may be drawn by another screen.
  document.addEventListener('click', (e) => {
    const chip = e.target.closest && e.target.closest('.con-hist-chip, .con-hist-more');
    if (!chip) return;
    if (chip.dataset.histId !== undefined) {
      openConsultHistoryView(chip.dataset.histId);
    } else {
      _historyAll = true;
      _drawHistory(chip.dataset.histName);
    }
  });
  // The view's markup comes after this script, with the page's other layers.
  document.addEventListener('click', (e) => {
    if (e.target.id === 'historyOverlay' || (e.target.closest && e.target.closest('#historyModal-close'))) closeHistoryView();
  });

  // ── The screen, for the frame (frame/main.js) ──
  // The frame draws through the surface, as the page names the drawings.
  registerScreen({
    name: 'consultations',
    draw: () => Consultations.renderConsults(),
    fill: [{ label: 'renderConsults', run: () => Consultations.renderConsults(), startup: 4, redraw: 3 }],
    // The search index holds the records themselves: it goes with the page's data.
    clear: () => {
      for (const a of Object.values(_index)) a.length = 0;
      _indexVersion++;
      _days = null;
      _lastSearch = null;
      _warmedFor = -1;
    },
  });

  return {
    get activeConsultId() { return activeConsultId; },
    set activeConsultId(value) { activeConsultId = value; },
    get conViewAll() { return conViewAll; },
    set conViewAll(value) { conViewAll = value; },
    _byDateNewestFirst, _conSearchField, _chooseConsults, _groupedItems, renderConsults,
    filterConsults, toggleConViewAll, applyConDateFilter, clearConDateFilter, openConsultPanel,
    closeSidePanel, renderConsultHistory, openConsultHistoryView, closeHistoryView, printConsult,
    deleteConsult,
  };
})();
exposeSurface(Consultations);
