// The consultations' search index over CONSULTS, the records a search keeps, and their grouping
// by day for the list.

const ConsultSearch = (() => {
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
      x.keys[i] = Consultations._consultDateKey(c);
    }
    if (x.refs[i] === c && x.patients[i] === c.patient && x.motifs[i] === c.motif && x.diags[i] === c.diag && x.ops[i] === op) return false;
    let s = _searchTexts.get(c);
    if (s === undefined || s.patient !== c.patient || s.motif !== c.motif || s.diag !== c.diag || s.op !== op) {
      s = {
        patient: c.patient, motif: c.motif, diag: c.diag, op,
        text: (Helpers.asText(c.patient) + ' ' + Helpers.asText(c.motif) + ' ' + Helpers.asText(c.diag) + ' ' +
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
    const isOp = Operations.isOperationConsult; // read once: the page reaches it through the other screen's surface
    const x = _index;
    const { refs, patients, motifs, diags, ops, dates } = x;
    let changed = refs.length !== Frame.CONSULTS.length;
    for (let i = 0; i < Frame.CONSULTS.length; i++) {
      const c = Frame.CONSULTS[i];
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
      if (a.length <= Frame.CONSULTS.length) continue;
      a.length = Frame.CONSULTS.length;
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
    if (_warming || _warmedFor === Frame.CONSULTS.length) return;
    _warming = true;
    let i = 0;
    const slice = () => {
      const isOp = Operations.isOperationConsult;
      for (const end = Math.min(Frame.CONSULTS.length, i + CON_WARM_SLICE); i < end; i++) {
        const c = Frame.CONSULTS[i];
        if (c && typeof c === 'object') _indexAt(i, c, isOp(c));
      }
      if (i < Frame.CONSULTS.length) {
        setTimeout(slice, 0);
        return;
      }
      _warming = false;
      _warmedFor = Frame.CONSULTS.length;
      setTimeout(_joinedTexts, 0);
    };
    requestAnimationFrame(() => setTimeout(slice, 0));
  }

  // The texts of the index as one text, made again once the index changed: entry i's text runs
  // from starts[i] to ends[i] (empty for a position without a record), a line break between two.
  // A search passes over it with indexOf from hit to hit, one hit per record, instead of a call
  // per record.
  let _joined = null; // { version, text, starts, ends }
  function _joinedTexts() {
    if (_joined && _joined.version === _indexVersion) return _joined;
    const { texts } = _index;
    const parts = new Array(texts.length);
    const starts = new Int32Array(texts.length);
    const ends = new Int32Array(texts.length);
    let at = 0;
    for (let i = 0; i < texts.length; i++) {
      const text = typeof texts[i] === 'string' ? texts[i] : '';
      parts[i] = text;
      starts[i] = at;
      at += text.length;
      ends[i] = at;
      at += 1;
    }
    _joined = { version: _indexVersion, text: parts.join('\n'), starts, ends };
    return _joined;
  }

  // The positions whose text holds `query` (not empty) and that `kept` keeps, in their order. A
  // hit that runs over the line break between two texts (a query holding one) is no record's:
  // the search goes on after its start.
  function _positionsHolding(query, kept) {
    const { text, starts, ends } = _joinedTexts();
    const out = [];
    let i = 0;
    let at = text.indexOf(query);
    while (at !== -1) {
      while (ends[i] < at + query.length) i++;
      if (starts[i] > at) {
        at = text.indexOf(query, at + 1);
        continue;
      }
      if (kept(i)) out.push(i);
      at = i + 1 < starts.length ? text.indexOf(query, starts[i + 1]) : -1;
    }
    return out;
  }

  // The positions in CONSULTS of the records the search and the operations switch keep, in
  // their order. A search that extends the last one looks among the positions it kept when
  // those are few (a tenth of the index at most); else one pass over the joined texts costs less.
  function _choosePositions(query) {
    const showOps = Consultations._showOps();
    const changed = _syncIndex();
    const { texts, ops } = _index;
    const last = _lastSearch;
    const kept = (i) => texts[i] !== null && (showOps || !ops[i]);
    let out;
    if (!changed && last && last.showOps === showOps && query.includes(last.query) &&
        last.positions.length <= texts.length / 10) {
      out = last.positions.filter((i) => texts[i].includes(query));
    } else if (query) {
      out = _positionsHolding(query, kept);
    } else {
      out = [];
      for (let i = 0; i < texts.length; i++) if (kept(i)) out.push(i);
    }
    _lastSearch = { query, showOps, positions: out };
    return out;
  }

  function _chooseConsults(query) {
    return _choosePositions(query).map((i) => Frame.CONSULTS[i]);
  }

  // The positions among `positions` whose record is dated `date`, as the index holds it.
  function _onDate(positions, date) {
    const { dates } = _index;
    return positions.filter((i) => dates[i] === date);
  }

  // Today's records without a search, in their order, read from the records themselves: the
  // list drawn at the start does not wait for the search index, which is made after it. The
  // next search starts over the whole index, which this does not bring up to date.
  function _todaysConsults(today, showOps) {
    _lastSearch = null;
    const isOp = Operations.isOperationConsult;
    const out = [];
    for (const c of Frame.CONSULTS) {
      if (c && typeof c === 'object' && c.date === today && (showOps || !isOp(c))) out.push(c);
    }
    return out;
  }

  // ── Grouping by day ──
  // What the list draws, as a sequence of day headers and rows, or an empty state. `list` holds
  // records, or positions in CONSULTS when `byPosition` is set (their keys read from the index).
  function _groupedItems(list, today, byPosition) {
    const record = byPosition ? (i) => Frame.CONSULTS[i] : (c) => c;
    // A real calendar day is its own group; the records without one go to the group of their
    // date's text (or "—"), after all of them.
    const groups = new Map();
    for (const [key, bucket] of Consultations._dateBuckets(list, byPosition ? (i) => _index.keys[i] : Consultations._consultDateKey)) {
      if (key !== '') {
        groups.set(key, bucket);
        continue;
      }
      for (const e of bucket) {
        const c = record(e);
        const text = Consultations._cSet(c.date) ? Helpers.asText(c.date) : '—';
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

  // The day headers by date, each made once for the day it is: the list of every day holds
  // thousands of them.
  let _heads = { today: null, byDate: new Map() };
  function _dayHead(date, today) {
    if (_heads.today !== today) _heads = { today, byDate: new Map() };
    let head = _heads.byDate.get(date);
    if (head === undefined) {
      head = { head: date === today ? 'Aujourd\'hui — ' + Helpers.displayDate(date) : Helpers.displayDate(date) };
      _heads.byDate.set(date, head);
    }
    return head;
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
    for (const [key, bucket] of Consultations._dateBuckets(indexed, (i) => keys[i])) {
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
      items.push(Frame.CONSULTS[i]);
    }
    // The records without a calendar day go under their date's text, after every day. A date
    // that is no text could read as one of the days: that rare list is grouped the long way.
    const groups = new Map();
    for (let k = undatedFrom; k < order.length; k++) {
      const i = order[k];
      if (chosen[i] === 0) continue;
      const c = Frame.CONSULTS[i];
      if (typeof c.date !== 'string' && Consultations._cSet(c.date)) return _groupedItems(positions, today, true);
      const text = Consultations._cSet(c.date) ? c.date : '—';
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

  // One flag per item, set on the day headers, where the list was made here.
  function _headFlags(items) {
    const heads = _headsOf.get(items);
    if (!heads) return null;
    const flags = new Uint8Array(items.length);
    for (const k of heads) flags[k] = 1;
    return flags;
  }

  // The index holds the records themselves: it goes with the page's data.
  function _clearSearchIndex() {
    for (const a of Object.values(_index)) a.length = 0;
    _indexVersion++;
    _days = null;
    _joined = null;
    _lastSearch = null;
    _warmedFor = -1;
  }

  return {
    _warmSearch, _choosePositions, _chooseConsults, _onDate, _todaysConsults, _groupedItems, _groupedByDays,
    _headFlags, _clearSearchIndex,
  };
})();
