// The consultation list (today's, all by day, or one date). The search index and the grouping by
// day are in search.js; the side panel, the history chips and read-only view of the consultation
// form, the printed summary and the deletion in panel.js. Consultations are read from CONSULTS;
// this screen changes it only by deleting.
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
      if (Helpers.ISO_DATE_RE.test(d)) {
        const [y, m, day] = d.split('-').map(Number);
        if (Helpers.calendarDate(y, m, day)) key = d;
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
    const field = Frame._byId('conSearch');
    return field ? field.value : '';
  }

  function _showOps() {
    const box = Frame._byId('con-show-ops');
    return !!box && box.checked;
  }

  // ── The rows ──
  function _typeBadge(c) {
    if (c.hold === true) return '<span class="badge badge-orange">En attente</span>';
    return Operations.isOperationConsult(c)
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
    return '<div class="con-row" data-cid="' + Html.escAttr(c.id) + '">' +
      '<span class="con-patient">' + Html.esc(Helpers.asText(c.patient)) + '</span>' +
      '<span class="con-date">' + Html.esc(Helpers.displayDate(c.date)) + ' · ' + Html.esc(Helpers.asText(c.time)) + '</span>' +
      '<span class="con-motif">' + Html.esc(Helpers.asText(c.motif)) + '</span>' +
      '<span class="con-acts">' + badges +
      '<button type="button" class="btn btn-secondary btn-sm con-open">Ouvrir</button></span></div>';
  }

  function _isActive(c) {
    return activeConsultId !== null && String(c.id) === String(activeConsultId);
  }

  function _emptyState(query, text) {
    const first = query === '' && Frame.CONSULTS.length === 0;
    return '<div class="empty-state"><div class="empty-icon">' + ICON_CLIPBOARD + '</div>' +
      (first
        ? '<p><strong>Aucune consultation</strong></p><span>Enregistrez votre première consultation</span>'
        : '<p>' + text + '</p>') +
      '<button type="button" class="btn btn-primary btn-sm" data-action="new-consult">+ Nouvelle consultation</button></div>';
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
  const _win = WindowList.create({
    el: Frame._byId('conToday'), rowSelector: '[data-cid]', spacerClass: 'con-spacer', rowH: 57, headH: 33,
    isHead: (i) => (_list.heads ? _list.heads[i] === 1 : _list.items[i].head !== undefined), make: _nodesFor, drawn: _markRows,
  });

  function _itemHtml(i) {
    const it = _list.items[i];
    return it.head !== undefined
      ? '<div class="con-group-head">' + Html.esc(it.head) + '</div>'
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

  function _drawItems(el, items, today, withDayBadge, windowed) {
    const token = ++_conDrawToken;
    const previous = _drawnByHtml();
    Object.assign(_list, { items, heads: ConsultSearch._headFlags(items), today, withDayBadge });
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
    ConsultSearch._warmSearch();
    const text = q === undefined || q === null ? _conSearchField() : q;
    const query = String(text).toLowerCase().trim();
    const today = Helpers.fmtDate(new Date());
    const dateFilter = Frame._byId('conDateFilter').value;
    const el = Frame._byId('conToday');
    const ops = _showOps();
    if (dateFilter || conViewAll) {
      let positions = ConsultSearch._choosePositions(query);
      if (dateFilter) {
        positions = ConsultSearch._onDate(positions, dateFilter);
      }
      if (positions.length === 0) {
        _drawEmpty(el, _emptyState(query, ops ? 'Aucune consultation ou opération trouvée' : 'Aucune consultation trouvée'));
      } else {
        const items = ConsultSearch._groupedByDays(positions, today) || ConsultSearch._groupedItems(positions, today, true);
        _drawItems(el, items, today, false, items.length > CON_WINDOW_MIN);
      }
      return;
    }
    const list = query === '' ? ConsultSearch._todaysConsults(today, ops) : ConsultSearch._chooseConsults(query).filter((c) => c.date === today);
    if (list.length === 0) {
      _drawEmpty(el, _emptyState(query, ops ? 'Aucune consultation ou opération aujourd\'hui' : 'Aucune consultation aujourd\'hui'));
    } else {
      _drawItems(el, list, today, true, false);
    }
  }

  function filterConsults() {
    renderConsults(_conSearchField());
  }

  function _modeLabel() {
    return conViewAll ? 'Toutes les consultations' : 'Aujourd\'hui';
  }

  function toggleConViewAll() {
    conViewAll = !conViewAll;
    Frame._byId('conDateFilter').value = '';
    Frame._byId('conDateClear').style.display = 'none';
    Frame._byId('conViewAllBtn').textContent = conViewAll ? 'Aujourd\'hui' : 'Toutes';
    Frame._byId('conSectionLabel').textContent = _modeLabel();
    filterConsults();
  }

  function applyConDateFilter() {
    const date = Frame._byId('conDateFilter').value;
    Frame._byId('conDateClear').style.display = date ? '' : 'none';
    Frame._byId('conSectionLabel').textContent = date ? Helpers.displayDate(date) : _modeLabel();
    filterConsults();
  }

  function clearConDateFilter() {
    Frame._byId('conDateFilter').value = '';
    applyConDateFilter();
  }

  // ── Handlers, attached as the script loads ──
  function _newConsult() {
    Dialogs.openModal('newConsultModal');
  }

  Frame._byId('page-consultations').querySelectorAll('[data-go]').forEach((a) => {
    a.addEventListener('click', (e) => {
      e.preventDefault();
      Frame.goPage(a.dataset.go);
    });
  });
  Frame._byId('page-consultations').addEventListener('click', (e) => {
    if (e.target.closest('[data-action="new-consult"]')) _newConsult();
  });
  Frame._byId('conSearch').addEventListener('input', filterConsults);
  Frame._byId('con-show-ops').addEventListener('input', filterConsults);
  Frame._byId('conDateFilter').addEventListener('input', applyConDateFilter);
  Frame._byId('conDateClear').addEventListener('click', clearConDateFilter);
  Frame._byId('conViewAllBtn').addEventListener('click', toggleConViewAll);
  Frame._byId('conToday').addEventListener('click', (e) => {
    const row = e.target.closest('[data-cid]');
    if (row) ConsultPanel.openConsultPanel(row.dataset.cid);
  });

  // ── The screen, for the frame (frame/main.js) ──
  // The frame draws through the surface, as the page names the drawings.
  Frame.registerScreen({
    name: 'consultations',
    draw: () => Consultations.renderConsults(),
    fill: [{ label: 'renderConsults', run: () => Consultations.renderConsults(), startup: 4, redraw: 3 }],
    // The search index holds the records themselves: it goes with the page's data.
    clear: () => ConsultSearch._clearSearchIndex(),
    escapeLayers: [{ id: 'historyOverlay', rank: 2, close: () => ConsultPanel.closeHistoryView() }],
    onEscape: () => ConsultPanel.closeSidePanel(),
    shortcuts: [{ key: 'k', rank: 1, run: () => Dialogs._focusSearchField('conSearch') }],
  });

  // The consultation the side panel shows or the form edits (null: none); the caller redraws.
  function selectConsult(id) {
    activeConsultId = id;
  }

  return {
    get activeConsultId() { return activeConsultId; },
    get conViewAll() { return conViewAll; },
    selectConsult,
    CON_MONEY, _cSet, _consultDateKey, _dateBuckets, _byDateNewestFirst, _consultMoney, _conSearchField,
    _showOps, renderConsults, filterConsults, toggleConViewAll, applyConDateFilter, clearConDateFilter,
  };
})();
