// The statistics screen: activity, diagnoses and revenue (computed from the working copy in
// figures.js) drawn as inline SVG text. Nothing is stored and no command is sent.

const Stats = (() => {
  let statPeriod = 'semaine';
  let statRevPeriod = 'semaine';

  const STAT_MONTHS_LOWER = ['janvier', 'février', 'mars', 'avril', 'mai', 'juin', 'juillet', 'août', 'septembre',
    'octobre', 'novembre', 'décembre'];
  const STAT_CHIP_COLORS = [['#DBEAFE', '#1D4ED8'], ['#D1FAE5', '#065F46'], ['#FEF3C7', '#92400E'], ['#EDE9FE', '#5B21B6']];

  // ── Drawing: bar charts ──
  const STAT_BAR_LAYOUTS = {
    page: { w: 560, h: 200, l: 34, r: 12, t: 20, b: 32, barMax: 38, radius: 7, gridFont: 10, gridGap: 5, font: 10, above: 5, below: 18 },
    modal: { w: 740, h: 300, l: 40, r: 16, t: 24, b: 40, barMax: 52, radius: 8, gridFont: 11, gridGap: 7, font: 12, above: 7, below: 22 },
    revenue: { w: 740, h: 300, l: 60, r: 16, t: 24, b: 40, barMax: 52, radius: 8, gridFont: 11, gridGap: 7, font: 12, above: 7, below: 22 },
  };

  function _r1(v) {
    return Math.round(v * 100) / 100;
  }

  // The frame of a bar chart (grid, base line, bin labels) and the geometry of its bins.
  function _barFrame(L, labels, gridText) {
    const plotW = L.w - L.l - L.r;
    const plotH = L.h - L.t - L.b;
    const base = L.t + plotH;
    const step = plotW / labels.length;
    const barW = Math.min(L.barMax, step * 0.55);
    let svg = '';
    for (const f of [0.25, 0.5, 0.75, 1]) {
      const y = _r1(base - plotH * f);
      svg += '<line x1="' + L.l + '" y1="' + y + '" x2="' + (L.w - L.r) + '" y2="' + y + '" stroke="#F1F4F9" stroke-dasharray="4 3"/>';
      svg += '<text class="stat-grid-label" x="' + (L.l - L.gridGap) + '" y="' + y + '" text-anchor="end" dominant-baseline="middle" font-size="' + L.gridFont + '" fill="#9CA3AF">' + Html.esc(gridText(f)) + '</text>';
    }
    svg += '<line x1="' + L.l + '" y1="' + base + '" x2="' + (L.w - L.r) + '" y2="' + base + '" stroke="#E7EBF3"/>';
    labels.forEach((label, i) => {
      const cx = _r1(L.l + step * i + step / 2);
      svg += '<text class="stat-bin-label" x="' + cx + '" y="' + (base + L.below) + '" text-anchor="middle" font-size="' + L.font + '" fill="#6B7280">' + Html.esc(label) + '</text>';
    });
    return { svg, plotH, base, step, barW, x: (i) => _r1(L.l + step * i + (step - barW) / 2), cx: (i) => _r1(L.l + step * i + step / 2) };
  }

  const STAT_CHART_NAMES = { 'stat-bars': 'Graphique : activité du cabinet', 'stat-revenue': 'Graphique : revenus' };

  function _svg(L, body, cls) {
    return '<svg class="' + cls + '" viewBox="0 0 ' + L.w + ' ' + L.h + '" preserveAspectRatio="xMidYMid meet" role="img" aria-label="' +
      STAT_CHART_NAMES[cls] + '">' + body + '</svg>';
  }

  function _rect(x, y, w, h, rx, fill, cls) {
    return '<rect' + (cls ? ' class="' + cls + '"' : '') + ' x="' + x + '" y="' + _r1(y) + '" width="' + _r1(w) + '" height="' + _r1(h) + '" rx="' + rx + '" fill="' + fill + '"/>';
  }

  function activityChartSvg(labels, data, layoutName) {
    const L = STAT_BAR_LAYOUTS[layoutName];
    const top = Math.max(0, ...data);
    const frame = _barFrame(L, labels, (f) => String(Math.round(top * f)));
    let body = frame.svg;
    if (top > 0) {
      data.forEach((count, i) => {
        if (count <= 0) return;
        const h = (count / top) * frame.plotH;
        const y = frame.base - h;
        const isTop = count === top;
        const color = isTop ? '#3B82F6' : '#BFDBFE';
        body += _rect(frame.x(i), y, frame.barW, h, L.radius, color, 'stat-bar');
        if (isTop && layoutName === 'modal') body += _rect(frame.x(i), y, frame.barW, 8, 4, color, 'stat-bar-cap');
        body += '<text class="stat-bar-value" x="' + frame.cx(i) + '" y="' + _r1(y - L.above) + '" text-anchor="middle" font-size="' + L.font + '"' +
          (isTop ? ' font-weight="700" fill="#1D4ED8"' : ' fill="#6B7280"') + '>' + count + '</text>';
      });
    }
    return _svg(L, body, 'stat-bars');
  }

  function _kGrid(v) {
    const r = Math.round(v);
    return r >= 1000 ? String(r / 1000) + 'k' : String(r);
  }

  function _kValue(v) {
    return v >= 1000 ? Math.round(v / 1000) + 'k' : String(Math.round(v * 100) / 100);
  }

  function revenueChartSvg(rev) {
    const L = STAT_BAR_LAYOUTS.revenue;
    // Only positive segments are stacked, so the scale is their largest sum: a negative net in a
    // bin never lets a bar rise above the chart.
    const stacks = rev.consult.map((c, i) => Math.max(c, 0) + Math.max(rev.ops[i], 0));
    const top = Math.max(1, ...stacks);
    const best = Math.max(...rev.values);
    const frame = _barFrame(L, rev.labels, (f) => _kGrid(top * f));
    let body = frame.svg;
    rev.values.forEach((value, i) => {
      if (value === 0) return;
      const c = rev.consult[i];
      const o = rev.ops[i];
      const hc = c > 0 ? (c / top) * frame.plotH : 0;
      const ho = o > 0 ? (o / top) * frame.plotH : 0;
      if (hc > 0) body += _rect(frame.x(i), frame.base - hc, frame.barW, hc, ho > 0 ? 0 : 8, '#10B981', 'stat-seg-consult');
      if (ho > 0) body += _rect(frame.x(i), frame.base - hc - ho, frame.barW, ho, 8, '#DC2626', 'stat-seg-op');
      body += '<text class="stat-bar-value" x="' + frame.cx(i) + '" y="' + _r1(frame.base - hc - ho - L.above) + '" text-anchor="middle" font-size="' + L.font + '" fill="#6B7280"' +
        (value === best ? ' font-weight="700"' : '') + '>' + Html.esc(_kValue(value)) + '</text>';
    });
    return _svg(L, body, 'stat-revenue');
  }

  // ── Drawing: donuts ──
  const STAT_DONUT_LAYOUTS = {
    page: { size: 180, c: 90, outer: 78, inner: 52, totalFont: 24, totalDy: -6, capFont: 10, capDy: 13 },
    modal: { size: 260, c: 130, outer: 110, inner: 72, totalFont: 32, totalDy: -8, capFont: 12, capDy: 16 },
  };

  function _polar(cx, cy, r, deg) {
    const a = (deg * Math.PI) / 180;
    return _r1(cx + r * Math.cos(a)) + ' ' + _r1(cy + r * Math.sin(a));
  }

  function dPath(cx, cy, rOuter, rInner, startDeg, endDeg) {
    const large = endDeg - startDeg > 180 ? 1 : 0;
    return 'M ' + _polar(cx, cy, rOuter, startDeg) +
      ' A ' + rOuter + ' ' + rOuter + ' 0 ' + large + ' 1 ' + _polar(cx, cy, rOuter, endDeg) +
      ' L ' + _polar(cx, cy, rInner, endDeg) +
      ' A ' + rInner + ' ' + rInner + ' 0 ' + large + ' 0 ' + _polar(cx, cy, rInner, startDeg) + ' Z';
  }

  function donutSvg(entries, layoutName) {
    const D = STAT_DONUT_LAYOUTS[layoutName];
    const total = entries.reduce((s, e) => s + e.count, 0);
    let body = '';
    let start = -90;
    for (const e of entries) {
      const span = (e.count / total) * 360;
      if (span > 3) body += '<path class="stat-donut-seg" d="' + dPath(D.c, D.c, D.outer, D.inner, start + 1.5, start + span - 1.5) + '" fill="' + e.color + '"/>';
      start += span;
    }
    body += '<text class="stat-total" x="' + D.c + '" y="' + (D.c + D.totalDy) + '" text-anchor="middle" dominant-baseline="middle" font-size="' + D.totalFont + '" font-weight="700">' + total + '</text>';
    body += '<text x="' + D.c + '" y="' + (D.c + D.capDy) + '" text-anchor="middle" dominant-baseline="middle" font-size="' + D.capFont + '" fill="#9CA3AF">consultations</text>';
    return '<svg viewBox="0 0 ' + D.size + ' ' + D.size + '" role="img" aria-label="Graphique : pathologies fréquentes">' + body + '</svg>';
  }

  function _othersHtml(others) {
    let html = others.slice(0, 25).map((o) => '<div><span>' + Html.esc(o.name) + '</span><strong>' + o.count + '</strong></div>').join('');
    if (others.length > 25) html += '<div><span>...et ' + (others.length - 25) + ' autres</span></div>';
    return html;
  }

  function donutLegendHtml(entries, withBars) {
    const total = entries.reduce((s, e) => s + e.count, 0);
    return '<div class="stat-legend">' + entries.map((e) => {
      const pct = Math.round((e.count / total) * 100);
      const inner = '<span class="stat-leg-sq" style="background:' + e.color + '"></span>' +
        '<span class="stat-leg-name">' + Html.esc(e.name) + '</span>' +
        '<span class="stat-leg-count">' + e.count + '</span>' +
        (withBars ? '<span class="stat-leg-bar"><i style="width:' + pct + '%;background:' + e.color + '"></i></span>' : '') +
        '<span class="stat-leg-pct">' + pct + '%</span>';
      if (!e.others) return '<div class="stat-leg-row">' + inner + '</div>';
      return '<button type="button" class="stat-leg-row" data-stat-others="1" aria-expanded="false">' + inner + '<span aria-hidden="true">▾</span></button>' +
        '<div class="stat-leg-others" style="display:none">' + _othersHtml(e.others) + '</div>';
    }).join('') + '</div>';
  }

  // ── The page ──
  function _setHtml(id, html) {
    const el = Frame._byId(id);
    if (el) el.innerHTML = html;
  }

  function _setStatText(id, text) {
    const el = Frame._byId(id);
    if (el) el.textContent = text;
  }

  function setStatDate() {
    const now = new Date();
    _setStatText('stat-today-date', "Aujourd'hui — " + now.getDate() + ' ' + STAT_MONTHS_LOWER[now.getMonth()]);
    _setStatText('dash-today-date', Dashboard.dashDateText(now));
  }

  // The drawings take the figures of their period, so that one pass serves all they draw.
  function updateRevenusSummary(period) {
    const f = StatsFigures._statFigures({ rev: period });
    _drawRevenusSummary(f.rev, f.periode);
  }

  function _drawRevenusSummary(rev, sp) {
    _setStatText('stat-rev-total', StatsFigures._fmtMoney(rev.values.reduce((s, v) => s + v, 0)));
    _setStatText('stat-rev-max', StatsFigures._fmtMoney(sp.bestDay));
    _setStatText('stat-rev-consults', String(sp.count));
    _setStatText('stat-rev-subtitle', rev.subtitle);
  }

  function renderStatBars() {
    _drawStatBars(StatsFigures.getConsultBarData(statPeriod));
  }

  function _drawStatBars(d) {
    _setStatText('stat-bar-subtitle', d.subtitle);
    const positive = d.data.filter((v) => v > 0);
    _setStatText('stat-bar-max-val', String(positive.length ? Math.max(...positive) : 0));
    _setStatText('stat-bar-min-val', String(positive.length ? Math.min(...positive) : 0));
    _setHtml('stat-bar-chart', activityChartSvg(d.labels, d.data, 'page'));
  }

  function renderStatBarsModal(period) {
    _drawStatBarsModal(StatsFigures.getConsultBarData(period));
  }

  function _drawStatBarsModal(d) {
    _setStatText('stat-bar-subtitle-modal', d.subtitle);
    _setHtml('stat-bar-chart-modal', activityChartSvg(d.labels, d.data, 'modal'));
  }

  function renderStatDonut() {
    _drawStatDonut(StatsFigures.getPathoStats());
  }

  function _drawStatDonut(entries) {
    if (entries.length === 0) {
      _setHtml('stat-donut-chart', '<div class="stat-donut-empty">Aucune consultation avec diagnostic enregistré</div>');
      _setHtml('stat-donut-chips', 'Aucun diagnostic enregistré');
      return;
    }
    _setHtml('stat-donut-chart', donutSvg(entries, 'page') + donutLegendHtml(entries, false));
    _setHtml('stat-donut-chips', entries.slice(0, 4).map((e, i) => '<span class="stat-chip" style="background:' +
      STAT_CHIP_COLORS[i][0] + ';color:' + STAT_CHIP_COLORS[i][1] + '">● ' + Html.esc(e.name) + ' ' + e.count + '</span>').join(''));
  }

  function renderStatDonutModal() {
    const entries = StatsFigures.getPathoStats();
    _setHtml('stat-donut-chart-modal', entries.length === 0
      ? '<div class="stat-donut-empty">Aucune consultation avec diagnostic enregistré</div>'
      : donutSvg(entries, 'modal') + donutLegendHtml(entries, true));
  }

  function renderStatRevenusModal(period) {
    const rev = StatsFigures.getRevenueData(period);
    _setStatText('stat-rev-subtitle-modal', rev.subtitle);
    const total = rev.values.reduce((s, v) => s + v, 0);
    const best = Math.max(...rev.values);
    const bestLabel = best === 0 ? '—' : rev.labels[rev.values.indexOf(best)];
    const active = rev.values.filter((v) => v > 0).length;
    _setHtml('stat-rev-total-modal',
      '<div class="stat-tile"><div class="stat-tile-label">Total</div><div class="stat-tile-val green">' + Html.esc(StatsFigures._fmtMoney(total)) + '</div></div>' +
      '<div class="stat-tile"><div class="stat-tile-label">Meilleur jour</div><div class="stat-tile-val">' + Html.esc(StatsFigures._fmtMoney(best)) + '</div><div class="stat-tile-sub">' + Html.esc(bestLabel) + '</div></div>' +
      '<div class="stat-tile"><div class="stat-tile-label">Jours actifs</div><div class="stat-tile-val">' + active + '</div><div class="stat-tile-sub">sur ' + rev.values.length + '</div></div>');
    _setHtml('stat-rev-chart-modal', revenueChartSvg(rev));
  }

  function renderStats() {
    const f = StatsFigures._statFigures({ bars: statPeriod, rev: statRevPeriod, patho: true });
    _drawRevenusSummary(f.rev, f.periode);
    _drawStatBars(f.bars);
    _drawStatDonut(f.patho);
  }

  function _highlightPeriod(segId, period) {
    const seg = Frame._byId(segId);
    if (!seg) return;
    seg.querySelectorAll('button[data-period]').forEach((b) => b.classList.toggle('active', b.dataset.period === period));
  }

  function setStatPeriod(period) {
    statPeriod = period;
    _highlightPeriod('stat-period-seg', period);
    const withRevenue = period === 'semaine' || period === 'mois' || period === 'annee';
    const f = StatsFigures._statFigures(withRevenue ? { bars: period, rev: period } : { bars: period });
    _drawStatBars(f.bars);
    if (withRevenue) {
      statRevPeriod = period;
      _drawRevenusSummary(f.rev, f.periode);
    }
  }

  function setStatPeriodModal(period) {
    statPeriod = period;
    _highlightPeriod('stat-period-seg-modal', period);
    _highlightPeriod('stat-period-seg', period);
    const bars = StatsFigures.getConsultBarData(period);
    _drawStatBarsModal(bars);
    _drawStatBars(bars);
  }

  function setStatRevPeriod(period) {
    statRevPeriod = period;
    _highlightPeriod('stat-rev-period-seg', period);
    renderStatRevenusModal(period);
  }

  function openStatModal(type) {
    if (type === 'bars') {
      Dialogs.openModal('statBarsModal');
      renderStatBarsModal(statPeriod);
      _highlightPeriod('stat-period-seg-modal', statPeriod);
    } else if (type === 'revenus') {
      Dialogs.openModal('statRevenusModal');
      renderStatRevenusModal(statRevPeriod);
      _highlightPeriod('stat-rev-period-seg', statRevPeriod);
    } else {
      Dialogs.openModal('statDonutModal');
      renderStatDonutModal();
    }
  }

  // ── Handlers ──
  function _onPeriodClick(segId, setter) {
    Frame._byId(segId).addEventListener('click', (e) => {
      const b = e.target.closest('button[data-period]');
      if (b) setter(b.dataset.period);
    });
  }
  _onPeriodClick('stat-period-seg', setStatPeriod);
  _onPeriodClick('stat-period-seg-modal', setStatPeriodModal);
  _onPeriodClick('stat-rev-period-seg', setStatRevPeriod);

  function _toggleOthers(btn) {
    const list = btn.nextElementSibling;
    if (!list) return;
    const open = list.style.display === 'none';
    list.style.display = open ? '' : 'none';
    btn.setAttribute('aria-expanded', open ? 'true' : 'false');
  }

  const _statPage = Frame._byId('page-statistiques');
  _statPage.addEventListener('click', (e) => {
    const others = e.target.closest('[data-stat-others]');
    if (others) {
      _toggleOthers(others);
      return;
    }
    const go = e.target.closest('[data-go]');
    if (go) {
      e.preventDefault();
      Frame.goPage(go.dataset.go);
      return;
    }
    // A click anywhere on a card opens it; the keyboard reaches it through its "Agrandir" button.
    const card = e.target.closest('[data-stat-open]');
    if (card) openStatModal(card.dataset.statOpen);
  });
  Frame._byId('stat-donut-chart-modal').addEventListener('click', (e) => {
    const others = e.target.closest('[data-stat-others]');
    if (others) _toggleOthers(others);
  });
  Frame._byId('btn-stat-pdf').addEventListener('click', (e) => {
    e.stopPropagation();
    StatsReport.exportStatsPdf();
  });

  // ── The screen, for the frame (frame/main.js) ──
  // The frame draws through the surface, as the page names the drawings.
  Frame.registerScreen({
    name: 'statistiques',
    draw: () => Stats.renderStats(),
    fill: [{ label: 'updateRevenusSummary', run: () => Stats.updateRevenusSummary('semaine'), startup: 6, redraw: 6 }],
  });

  return {
    get statPeriod() { return statPeriod; },
    get statRevPeriod() { return statRevPeriod; },
    _r1, _rect, dPath, setStatDate, updateRevenusSummary, renderStatBars,
    renderStatBarsModal, renderStatDonut, renderStatDonutModal, renderStatRevenusModal, renderStats,
    setStatPeriod, setStatPeriodModal, setStatRevPeriod, openStatModal,
  };
})();
