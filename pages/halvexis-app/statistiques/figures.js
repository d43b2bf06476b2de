// The statistics' figures for a period, computed from the working copy; shared by the screen and
// the PDF report.

const StatsFigures = (() => {
  const STAT_DAY_MS = 86400000;
  const STAT_WEEK_LABELS = ['Lun', 'Mar', 'Mer', 'Jeu', 'Ven', 'Sam', 'Dim'];
  const STAT_MONTH_LABELS = ['Jan', 'Fév', 'Mar', 'Avr', 'Mai', 'Jun', 'Jul', 'Aoû', 'Sep', 'Oct', 'Nov', 'Déc'];
  const STAT_PATHO_COLORS = ['#3B82F6', '#10B981', '#F59E0B', '#8B5CF6', '#EF4444'];
  const STAT_OTHERS_COLOR = '#94A3B8';
  const STAT_MONEY = new Intl.NumberFormat('fr-DZ');

  // ── Reading records ──
  // A real calendar day only: 2025-02-30 or 2025-13-01 is no date at all. A practice has a few
  // thousand distinct days over tens of thousands of records, so each text is read once into its
  // day: the date (callers never change it) and its numbers, which the bins compare.
  const _isoDays = new Map();

  function _dayOf(s) {
    if (typeof s !== 'string') return null;
    let day = _isoDays.get(s);
    if (day === undefined) {
      if (_isoDays.size > 100000) _isoDays.clear();
      const date = _readIsoDate(s);
      day = date && { date, y: date.getFullYear(), m: date.getMonth(), dom: date.getDate(), t: date.getTime() };
      _isoDays.set(s, day);
    }
    return day;
  }

  function parseIsoDate(s) {
    const day = _dayOf(s);
    return day ? day.date : null;
  }

  function _readIsoDate(s) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
    if (!m) return null;
    const y = Number(m[1]);
    const mo = Number(m[2]);
    const d = Number(m[3]);
    return Helpers.calendarDate(y, mo, d);
  }

  function dayStamp(d) {
    return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  }

  // A finite number, or a text that is a plain decimal number ("1500"); anything else is 0, so one
  // bad record never turns a total into NaN.
  function _statNum(v) {
    if (typeof v === 'number') return Number.isFinite(v) ? v : 0;
    if (typeof v === 'string' && /^\s*-?\d+(\.\d+)?\s*$/.test(v)) return Number(v);
    return 0;
  }

  function _statNet(r) {
    return _statNum(r.montant) - _statNum(r.couts);
  }

  function _fmtMoney(v) {
    return STAT_MONEY.format(v) + ' DA';
  }

  function _isOpConsult(c) {
    return c.entryType === 'operation';
  }

  function _isRecord(r) {
    return !!r && typeof r === 'object';
  }

  // ── Bins of a period ── (all local dates; "now" is read once per drawing)
  // { labels, binOf(day) -> index or -1, first, last } for "semaine", "mois", "annee" or
  // "dixans", where a day is what _dayOf gives, and first and last are the texts of the period's
  // first and last days: a date text outside them (compared as text) is in no bin.
  function _statBins(period, now) {
    if (period === 'semaine') {
      const start = Helpers.weekStart(now);
      const monday = dayStamp(start);
      return {
        labels: STAT_WEEK_LABELS.slice(),
        first: Helpers.fmtDate(start),
        last: Helpers.fmtDate(new Date(start.getFullYear(), start.getMonth(), start.getDate() + 6)),
        // Rounded, so the hour lost or won at a daylight-saving change never moves a day.
        // Days are local midnights.
        binOf: (day) => {
          const i = Math.round((day.t - monday) / STAT_DAY_MS);
          return i >= 0 && i <= 6 ? i : -1;
        },
      };
    }
    const year = now.getFullYear();
    if (period === 'mois') {
      const month = now.getMonth();
      const prefix = year + '-' + Helpers.pad2(month + 1) + '-';
      return {
        labels: ['Sem 1', 'Sem 2', 'Sem 3', 'Sem 4'],
        first: prefix + '01',
        last: prefix + '31',
        binOf: (day) => (day.y === year && day.m === month ? Math.min(3, Math.floor((day.dom - 1) / 7)) : -1),
      };
    }
    if (period === 'annee') {
      return {
        labels: STAT_MONTH_LABELS.slice(),
        first: year + '-01-01',
        last: year + '-12-31',
        binOf: (day) => (day.y === year ? day.m : -1),
      };
    }
    const first = year - 9;
    return {
      labels: Array.from({ length: 10 }, (_, i) => String(first + i)),
      first: first + '-01-01',
      last: year + '-12-31',
      binOf: (day) => {
        const i = day.y - first;
        return i >= 0 && i <= 9 ? i : -1;
      },
    };
  }

  function _barPeriod(period) {
    return period === 'semaine' || period === 'mois' || period === 'annee' ? period : 'dixans';
  }

  function _revPeriod(period) {
    return period === 'semaine' || period === 'mois' ? period : 'annee';
  }

  const STAT_BAR_SUBTITLES = { semaine: 'Jours de la semaine', mois: 'Semaines du mois', annee: "Mois de l'année", dixans: 'Années' };
  const STAT_REV_SUBTITLES = { semaine: 'Cette semaine', mois: 'Ce mois', annee: 'Cette année' };

  // ── Data ──
  // Every figure a drawing needs comes from one pass over the working copy: `want.bars` is the
  // period of the activity (any period), `want.rev` that of the revenue and its summary (any
  // period, read as _revPeriod reads it), `want.patho` asks for the diagnoses. Sums are added in
  // the records' order, consultations before appointments, as each figure alone adds them.
  function _statFigures(want) {
    const now = new Date();
    const out = {};
    let barBins = null;
    let barData = null;
    if ('bars' in want) {
      const p = _barPeriod(want.bars);
      barBins = _statBins(p, now);
      barData = barBins.labels.map(() => 0);
      out.bars = { labels: barBins.labels, data: barData, subtitle: STAT_BAR_SUBTITLES[p] };
    }
    let revBins = null;
    let consult = null;
    let ops = null;
    let count = 0;
    // Net of each day of the period, keyed by its date text.
    const perDay = new Map();
    const addDay = (date, net) => perDay.set(date, (perDay.get(date) || 0) + net);
    if ('rev' in want) {
      revBins = _statBins(_revPeriod(want.rev), now);
      consult = revBins.labels.map(() => 0);
      ops = revBins.labels.map(() => 0);
    }
    const diags = want.patho ? new Map() : null;
    // When the revenue alone is wanted, a consultation outside its period is passed over before
    // its date is read.
    const revOnly = revBins && !barBins && !diags;

    for (const c of Frame.CONSULTS) {
      if (!_isRecord(c)) continue;
      if (revOnly && typeof c.date === 'string' && (c.date < revBins.first || c.date > revBins.last)) continue;
      // An undated consultation is in no figure, its diagnosis included.
      const day = _dayOf(c.date);
      if (!day) continue;
      if (diags && typeof c.diag === 'string') {
        const name = c.diag.trim();
        if (name !== '' && c.diag !== '—') diags.set(name, (diags.get(name) || 0) + 1);
      }
      if (_isOpConsult(c)) continue;
      if (barBins) {
        const i = barBins.binOf(day);
        if (i >= 0) barData[i]++;
      }
      if (revBins) {
        const i = revBins.binOf(day);
        if (i >= 0) {
          count++;
          if (_statNum(c.montant) !== 0) {
            const net = _statNet(c);
            consult[i] += net;
            addDay(c.date, net);
          }
        }
      }
    }
    if (barBins || revBins) {
      for (const a of Frame.APPTS) {
        if (!_isRecord(a) || a.type !== 'operation') continue;
        const day = _dayOf(a.date);
        if (!day) continue;
        if (barBins) {
          const i = barBins.binOf(day);
          if (i >= 0) barData[i]++;
        }
        if (revBins && a.status === 'completed' && _statNum(a.montant) !== 0) {
          const i = revBins.binOf(day);
          if (i >= 0) {
            const net = _statNet(a);
            ops[i] += net;
            addDay(a.date, net);
          }
        }
      }
    }

    if (revBins) {
      const values = consult.map((v, i) => v + ops[i]);
      out.rev = { labels: revBins.labels, consult, ops, values, subtitle: STAT_REV_SUBTITLES[_revPeriod(want.rev)] };
      let bestDay = 0;
      let first = true;
      for (const v of perDay.values()) {
        if (first || v > bestDay) bestDay = v;
        first = false;
      }
      out.periode = { bestDay, count };
    }
    if (diags) out.patho = _pathoEntries(diags);
    return out;
  }

  function _pathoEntries(counts) {
    // Map keeps first-seen order and the sort is stable: equal counts stay in that order.
    const all = Array.from(counts, ([name, count]) => ({ name, count })).sort((a, b) => b.count - a.count);
    const entries = all.slice(0, 5).map((e, i) => ({ ...e, color: STAT_PATHO_COLORS[i] }));
    if (all.length > 5) {
      const others = all.slice(5);
      entries.push({ name: 'Autres', count: others.reduce((s, e) => s + e.count, 0), color: STAT_OTHERS_COLOR, others });
    }
    return entries;
  }

  function getConsultBarData(period) {
    return _statFigures({ bars: period }).bars;
  }

  function getRevenueData(period) {
    return _statFigures({ rev: period }).rev;
  }

  function statsPeriode(period) {
    return _statFigures({ rev: period }).periode;
  }

  function getPathoStats() {
    return _statFigures({ patho: true }).patho;
  }

  return {
    STAT_MONEY, parseIsoDate, dayStamp, _fmtMoney, _statFigures, getConsultBarData, getRevenueData, statsPeriode,
    getPathoStats,
  };
})();
