// The statistics report: one or two A4 landscape pages laid out in HTML with SVG charts from the
// statistics data functions, rendered to pictures with html2canvas, put into a PDF with jsPDF
// and written where the user chose in the save dialog. Its colours are fixed and light, so the
// report looks the same in both themes.

const StatsReport = (() => {
  const SP_COUL = {
    blue: '#4A90E2', green: '#10B981', red: '#DC2626', purple: '#AF52DE', ink: '#1D1D1F', grey: '#6E6E73',
    lightGrey: '#9CA3AF', rule: '#E5E5EA', fineRule: '#F2F2F7',
  };
  const TAILLES = {
    single: { largeur: 960, hauteur: 337 },
    halfUnder: { largeur: 450, hauteur: 182 },
    halfSecond: { largeur: 450, hauteur: 342 },
  };
  const SP_PERIOD_LABELS = { semaine: 'Cette semaine', mois: 'Ce mois', annee: 'Cette année', dixans: 'Sur 10 ans' };

  // One export at a time: the frame holds one report while it is rendered.
  let _statsPdfBusy = false;

  function _spPeriodLabel(p) {
    return Object.prototype.hasOwnProperty.call(SP_PERIOD_LABELS, p) ? SP_PERIOD_LABELS[p] : String(p);
  }

  function spNb(n) {
    const v = Number(n);
    return StatsFigures.STAT_MONEY.format(Number.isFinite(v) ? v : 0);
  }

  function spCourt(v) {
    const a = Math.abs(v);
    if (a >= 1000000) return String(Math.round(v / 100000) / 10) + 'M';
    if (a >= 1000) return String(Math.round(v / 100) / 10) + 'k';
    return String(Math.round(v));
  }

  function spCarteHead(color, title, subtitle) {
    return '<div class="sp-card-head"><span class="sp-marker" style="background:' + color + '"></span>' +
      '<span class="sp-card-title">' + Html.esc(title) + '</span><span class="sp-card-sub">' + Html.esc(subtitle) + '</span></div>';
  }

  function spVide(title, detail) {
    return '<div class="sp-empty"><div class="sp-empty-title">' + Html.esc(title) + '</div><div class="sp-empty-detail">' + Html.esc(detail) + '</div></div>';
  }

  function spHisto(labels, series, opts = {}) {
    const W = opts.largeur || 960;
    const H = opts.hauteur || 330;
    const barreMax = opts.barreMax || 62;
    const n = labels.length;
    let kept = series.filter((s) => s.values.some((v) => v > 0));
    if (kept.length === 0) kept = [{ name: '', color: SP_COUL.rule, values: labels.map(() => 0) }];
    const legend = kept.length > 1;
    const L = 52;
    const R = 18;
    const T = 24;
    const B = legend ? 64 : 44;
    const plotW = W - L - R;
    const plotH = H - T - B;
    const base = T + plotH;
    const step = plotW / Math.max(1, n);
    const barW = Math.min(barreMax, step * 0.56);
    const totals = labels.map((_, i) => kept.reduce((s, k) => s + (Number(k.values[i]) || 0), 0));
    // Only positive segments stand on the stack, so they alone set the scale.
    const stacks = labels.map((_, i) => kept.reduce((s, k) => s + Math.max(0, Number(k.values[i]) || 0), 0));
    const top = Math.max(1, ...stacks);
    const best = Math.max(...totals);
    const levels = top <= 4 ? Math.max(1, Math.round(top)) : 4;
    let svg = '';
    for (let i = 0; i <= levels; i++) {
      const y = Stats._r1(base - (i / levels) * plotH);
      svg += '<line x1="' + L + '" y1="' + y + '" x2="' + (W - R) + '" y2="' + y + '" stroke="' + (i === 0 ? SP_COUL.rule : SP_COUL.fineRule) + '"/>';
      svg += '<text class="sp-grid-label" x="' + (L - 9) + '" y="' + y + '" text-anchor="end" dominant-baseline="middle" font-size="13" fill="' + SP_COUL.lightGrey + '">' + Html.esc(spCourt((i / levels) * top)) + '</text>';
    }
    labels.forEach((label, i) => {
      const x = Stats._r1(L + step * i + (step - barW) / 2);
      const cx = Stats._r1(L + step * i + step / 2);
      const segs = kept.map((k) => ({ v: Number(k.values[i]) || 0, color: k.color })).filter((s) => s.v > 0);
      let y = base;
      segs.forEach((s, j) => {
        const h = (s.v / top) * plotH;
        y -= h;
        svg += Stats._rect(x, y, barW, h, j === segs.length - 1 ? 7 : 0, s.color, 'sp-seg');
      });
      if (totals[i] > 0) {
        const value = opts.abrege ? spCourt(totals[i]) : String(totals[i]);
        svg += '<text class="sp-value" x="' + cx + '" y="' + Stats._r1(y - 8) + '" text-anchor="middle" font-size="14" ' +
          (totals[i] === best ? 'font-weight="700" fill="' + SP_COUL.ink + '"' : 'font-weight="500" fill="' + SP_COUL.grey + '"') + '>' + Html.esc(value) + '</text>';
      }
      svg += '<text class="sp-bin-label" x="' + cx + '" y="' + (base + 25) + '" text-anchor="middle" font-size="14" fill="' + SP_COUL.grey + '">' + Html.esc(label) + '</text>';
    });
    if (legend) {
      let lx = L;
      const ly = H - 7;
      for (const k of kept) {
        svg += '<rect x="' + lx + '" y="' + (ly - 10) + '" width="11" height="11" rx="3" fill="' + k.color + '"/>';
        svg += '<text x="' + (lx + 16) + '" y="' + ly + '" font-size="13" fill="' + SP_COUL.grey + '">' + Html.esc(k.name) + '</text>';
        lx += 23 + 7.2 * k.name.length;
      }
    }
    return '<svg class="sp-chart" viewBox="0 0 ' + W + ' ' + H + '" preserveAspectRatio="xMidYMid meet">' + svg + '</svg>';
  }

  function spAnneau(entries) {
    const total = entries.reduce((s, e) => s + e.count, 0);
    let body = '';
    let start = -90;
    for (const e of entries) {
      const span = (e.count / total) * 360;
      if (span > 2.4) body += '<path class="sp-donut-seg" d="' + Stats.dPath(150, 150, 128, 84, start + 1.2, start + span - 1.2) + '" fill="' + e.color + '"/>';
      start += span;
    }
    body += '<text x="150" y="144" text-anchor="middle" dominant-baseline="middle" font-size="46" font-weight="700" fill="' + SP_COUL.ink + '">' + total + '</text>';
    body += '<text x="150" y="172" text-anchor="middle" dominant-baseline="middle" font-size="16" fill="' + SP_COUL.lightGrey + '">consultations</text>';
    return '<svg class="sp-chart sp-donut" viewBox="0 0 300 300" preserveAspectRatio="xMidYMid meet">' + body + '</svg>';
  }

  function spLegende(entries) {
    const total = entries.reduce((s, e) => s + e.count, 0);
    return '<div class="sp-legend">' + entries.map((e) => '<div class="sp-leg-row"><span class="sp-leg-sq" style="background:' + e.color + '"></span>' +
      '<span class="sp-leg-name">' + Html.esc(e.name) + '</span><strong>' + e.count + '</strong>' +
      '<span class="sp-leg-pct">' + Math.round((e.count / total) * 100) + ' %</span></div>').join('') + '</div>';
  }

  function exportStatsPdf() {
    if (_statsPdfBusy) {
      Frame.notify('Un export PDF est déjà en cours.', 'error');
      return;
    }
    Dialogs.openModal('statsPdfModal');
  }

  function _spInputs() {
    const now = new Date();
    const iso = Helpers.toIso(now);
    const profil = Frame.__profilCache && typeof Frame.__profilCache === 'object' ? Frame.__profilCache : {};
    const cabinet = Frame.__cabinetCache && typeof Frame.__cabinetCache === 'object' ? Frame.__cabinetCache : {};
    const nom = typeof profil.nom === 'string' ? profil.nom : '';
    const cab = typeof cabinet.nom === 'string' ? cabinet.nom : '';
    const rev = StatsFigures.getRevenueData(Stats.statRevPeriod);
    return {
      iso,
      shown: Helpers.displayDate(iso),
      doctor: nom !== '' ? 'Dr. ' + nom : '',
      practice: cab,
      bars: StatsFigures.getConsultBarData(Stats.statPeriod),
      patho: StatsFigures.getPathoStats(),
      rev,
      periode: StatsFigures.statsPeriode(Stats.statRevPeriod),
      total: rev.values.reduce((s, v) => s + v, 0),
      consultSum: rev.consult.reduce((s, v) => s + v, 0),
      opsSum: rev.ops.reduce((s, v) => s + v, 0),
    };
  }

  function _spIndicators(d) {
    const tiles = [
      ["RDV aujourd'hui", spNb(Frame.APPTS.filter((a) => a && a.date === d.iso).length), d.shown, '#357ABD'],
      ['Consultations aujourd\'hui', spNb(Frame.CONSULTS.filter((c) => c && c.date === d.iso).length), d.shown, '#357ABD'],
      ['Patients au total', spNb(Frame.PATIENTS.filter((p) => p).length), 'Dossiers du cabinet', '#8E44C9'],
      ['Revenus de la période', spNb(d.total) + ' DA', _spPeriodLabel(Stats.statRevPeriod), '#0F9D58'],
    ];
    return '<div class="sp-indicators">' + tiles.map(([label, value, line, color]) => '<div class="sp-tile"><div class="sp-tile-label">' +
      Html.esc(label) + '</div><div class="sp-tile-value" style="color:' + color + '">' + Html.esc(value) + '</div><div class="sp-tile-line">' + Html.esc(line) + '</div></div>').join('') + '</div>';
  }

  // The ticked blocks, in their fixed order; each draws itself at the size its place gives it.
  function _spBlocks(d) {
    const blocks = [];
    if (Frame._byId('pdf-pick-bars').checked) {
      blocks.push((size) => spCarteHead(SP_COUL.blue, 'Activité du cabinet', _spPeriodLabel(Stats.statPeriod) + ' · ' + d.bars.subtitle) +
        '<div class="sp-chart-box">' + (d.bars.data.some((v) => v > 0)
          ? spHisto(d.bars.labels, [{ name: 'Consultations', color: SP_COUL.blue, values: d.bars.data }], size)
          : spVide('Aucune consultation sur la période', d.bars.subtitle)) + '</div>');
    }
    if (Frame._byId('pdf-pick-donut').checked) {
      const n = d.patho.length;
      blocks.push(() => spCarteHead(SP_COUL.purple, 'Pathologies fréquentes', n === 0 ? '' : n + (n === 1 ? ' entrée' : ' entrées')) +
        (n === 0
          ? '<div class="sp-chart-box">' + spVide('Aucun diagnostic enregistré', 'Les pathologies apparaîtront dès que des consultations porteront un diagnostic.') + '</div>'
          : '<div class="sp-chart-box">' + spAnneau(d.patho) + '</div>' + spLegende(d.patho)));
    }
    if (Frame._byId('pdf-pick-revenus').checked) {
      const label = _spPeriodLabel(Stats.statRevPeriod);
      blocks.push((size) => {
        let html = spCarteHead(SP_COUL.green, 'Revenus', label) + '<div class="sp-chart-box">' + (d.rev.values.some((v) => v !== 0)
          ? spHisto(d.rev.labels, [
            { name: 'Consultations', color: SP_COUL.green, values: d.rev.consult },
            { name: 'Opérations', color: SP_COUL.red, values: d.rev.ops },
          ], { ...size, abrege: true })
          : spVide('Aucun revenu sur la période', label)) + '</div>';
        html += '<div class="sp-figures">' + [['Total', spNb(d.total) + ' DA'], ['Meilleur jour', spNb(d.periode.bestDay) + ' DA'],
          ['Consultations', spNb(d.periode.count)]].map(([l, v]) => '<div class="sp-figure"><div class="sp-figure-label">' + Html.esc(l) +
          '</div><div class="sp-figure-value">' + Html.esc(v) + '</div></div>').join('') + '</div>';
        if (d.opsSum !== 0) {
          html += '<div class="sp-split"><span><i style="background:' + SP_COUL.green + '"></i>Consultations ' + Html.esc(spNb(d.consultSum)) + ' DA</span>' +
            '<span><i style="background:' + SP_COUL.red + '"></i>Opérations ' + Html.esc(spNb(d.opsSum)) + ' DA</span></div>';
        }
        return html;
      });
    }
    return blocks;
  }

  function _spHead(d, small) {
    const sub = [d.practice, d.doctor].filter((s) => s !== '').join(' · ') || 'Cabinet';
    const right = '<div class="sp-head-right' + (small ? ' small' : '') + '"><div class="sp-head-period">' + Html.esc(_spPeriodLabel(Stats.statPeriod)) +
      '</div><div>Généré le ' + Html.esc(d.shown) + '</div></div>';
    if (small) return '<div class="sp-head"><div class="sp-head-title small">Rapport de statistiques</div>' + right + '</div>';
    return '<div class="sp-head"><div><div class="sp-head-title">Rapport de statistiques</div><div class="sp-head-sub">' + Html.esc(sub) + '</div></div>' + right + '</div>';
  }

  function _spPage(inner, number, count) {
    return '<div class="sp-page">' + inner + '<div class="sp-footer"><span>Tarnovelle · Rapport de statistiques</span><span>Page ' +
      number + ' sur ' + count + '</span></div></div>';
  }

  function _spRow(blocks, size) {
    return '<div class="sp-row">' + blocks.map((b) => '<div class="sp-card">' + b(size) + '</div>').join('') + '</div>';
  }

  function _spPagesHtml(d, blocks) {
    if (blocks.length === 3) {
      return _spPage(_spHead(d, false) + _spIndicators(d) + _spRow(blocks.slice(0, 1), TAILLES.single), 1, 2) +
        _spPage(_spHead(d, true) + _spRow(blocks.slice(1), TAILLES.halfSecond), 2, 2);
    }
    const size = blocks.length === 1 ? TAILLES.single : TAILLES.halfUnder;
    return _spPage(_spHead(d, false) + _spIndicators(d) + _spRow(blocks, size), 1, 1);
  }

  // html2canvas does not draw the ellipsis of a cut text: it would show a name cut through a
  // letter at the edge of its box. A text that does not fit is shortened here, by whole characters,
  // to what fits followed by "…".
  function _spEllipsize(root) {
    for (const el of root.querySelectorAll('.sp-leg-name, .sp-tile-value, .sp-figure-value')) {
      if (el.scrollWidth <= el.clientWidth) continue;
      const chars = Array.from(el.textContent);
      let lo = 0;
      let hi = chars.length;
      while (lo < hi) {
        const mid = Math.ceil((lo + hi) / 2);
        el.textContent = chars.slice(0, mid).join('').trimEnd() + '…';
        if (el.scrollWidth <= el.clientWidth) lo = mid;
        else hi = mid - 1;
      }
      el.textContent = chars.slice(0, lo).join('').trimEnd() + '…';
    }
  }

  // html2canvas draws a text word by word, each where the web view says that word stands. The
  // web view answers for a word inside a longer text with its box rounded out to whole pixels, so
  // a word can be drawn up to a pixel early; at the report's small sizes a space is about two
  // pixels and the words run together ("RDVAUJOURD'HUI"). A text of its own is measured exactly:
  // every word and every space gets one. Charts are left alone: html2canvas draws an SVG whole.
  function _spSplitWords(root) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const texts = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.parentElement.closest('svg') && /\s/.test(node.data) && /\S/.test(node.data)) texts.push(node);
    }
    for (const node of texts) node.replaceWith(...node.data.split(/(\s+)/).filter((part) => part !== ''));
  }

  async function confirmExportStatsPdf() {
    if (_statsPdfBusy) {
      Frame.notify('Un export PDF est déjà en cours.', 'error');
      return undefined;
    }
    if (!['pdf-pick-bars', 'pdf-pick-donut', 'pdf-pick-revenus'].some((id) => Frame._byId(id).checked)) {
      Frame.notify('Sélectionnez au moins un graphique à exporter.', 'error');
      return undefined;
    }
    if (typeof html2canvas !== 'function' || !window.jspdf || typeof window.jspdf.jsPDF !== 'function') {
      Frame.notify('Libs PDF non chargées (vendor/html2canvas + jspdf).', 'error');
      return undefined;
    }
    _statsPdfBusy = true;
    Dialogs.closeOverlay();
    const frame = Frame._byId('stats-print-frame');
    const previousStyle = frame.getAttribute('style');
    try {
      const d = _spInputs();
      frame.innerHTML = _spPagesHtml(d, _spBlocks(d));
      // Rendering needs a real layout, which a hidden element does not have: lay it out far to
      // the left, under the page, out of the pointer's way.
      frame.setAttribute('style', 'display:block;position:fixed;left:-10000px;top:0;width:297mm;background:#FFFFFF;color:#111111;' +
        'opacity:1;z-index:-1;pointer-events:none;');
      _spEllipsize(frame);
      _spSplitWords(frame);
      const doc = new window.jspdf.jsPDF({ unit: 'mm', format: 'a4', orientation: 'landscape', compress: true });
      const pages = Array.from(frame.querySelectorAll('.sp-page'));
      for (const [i, pageEl] of pages.entries()) {
        const canvas = await html2canvas(pageEl, {
          scale: 2,
          backgroundColor: '#F5F5F7',
          logging: false,
          useCORS: false,
          allowTaint: true,
          windowWidth: pageEl.scrollWidth,
          // Only the report is cloned, never the rest of the page with its thousands of rows.
          ignoreElements: (node) => node !== document.body && node !== document.documentElement &&
            node.tagName !== 'HEAD' && !frame.contains(node) && !(node.closest && node.closest('head')),
        });
        if (i > 0) doc.addPage();
        doc.addImage(canvas.toDataURL('image/jpeg', 0.92), 'JPEG', 0, 0, 297, 210);
      }
      const bytes = Array.from(new Uint8Array(doc.output('arraybuffer')));
      const dialog = window.__SHELL__ && window.__SHELL__.dialog;
      if (!dialog || typeof dialog.save !== 'function') throw new Error("La boîte d'enregistrement n'est pas disponible.");
      const path = await dialog.save({
        defaultPath: 'stats_tarnovelle_' + d.iso + '.pdf',
        filters: [{ name: 'PDF', extensions: ['pdf'] }],
        title: 'Enregistrer le rapport PDF',
      });
      if (!path) return undefined;
      await Native.invoke('save_pdf_bytes', { path, bytes });
      Frame.notify('Rapport PDF exporté ✓', 'success');
      return path;
    } catch (err) {
      console.error('[Tarnovelle] Export PDF impossible :', err);
      Frame.notify('Erreur export PDF : ' + (err && err.message ? err.message : Native._errorText(err)), 'error');
      return undefined;
    } finally {
      if (previousStyle === null) frame.removeAttribute('style');
      else frame.setAttribute('style', previousStyle);
      frame.innerHTML = '';
      _statsPdfBusy = false;
    }
  }

  Frame._byId('btn-stats-pdf-go').addEventListener('click', () => {
    confirmExportStatsPdf();
  });
  Frame._byId('btn-stats-pdf-cancel').addEventListener('click', Dialogs.closeOverlay);

  return {
    SP_COUL, TAILLES,
    get _statsPdfBusy() { return _statsPdfBusy; },
    spCourt, spCarteHead, spVide, spHisto, spAnneau, spLegende, exportStatsPdf,
    confirmExportStatsPdf,
  };
})();
