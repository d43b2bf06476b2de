// The consultation's side panel, the history chips and read-only view of the consultation form,
// the printed summary and the deletion.

const ConsultPanel = (() => {
  // ── The side panel ──
  function _section(id, shown) {
    Frame._byId('sp-section-' + id).style.display = shown ? '' : 'none';
  }

  function _textSection(id, value) {
    Frame._byId('sp-' + id).textContent = Consultations._cSet(value) ? Helpers.asText(value) : '';
    _section(id, Consultations._cSet(value));
  }

  function _examLinks(c) {
    return Array.isArray(c.examens) ? c.examens.filter((e) => e && typeof e === 'object') : [];
  }

  function _examButton(e, i) {
    let label = '<b>' + Html.esc(Helpers.asText(e.type)) + '</b>';
    if (Consultations._cSet(e.label)) label += ' · ' + Html.esc(Helpers.asText(e.label));
    if (Consultations._cSet(e.date)) label += ' · ' + Html.esc(Helpers.displayDate(e.date));
    return '<button type="button" class="sp-exam" data-exam="' + i + '" title="' + Html.escAttr(e.path) + '">' + label + '</button>';
  }

  function openConsultPanel(id) {
    const c = ConsultForm._findConsult(id);
    if (!c) return;
    Consultations.selectConsult(c.id);
    Frame._byId('sp-name').textContent = Helpers.asText(c.patient);
    const time = Helpers.asText(c.time);
    Frame._byId('sp-meta').textContent = (Operations.isOperationConsult(c) ? 'Opération · ' : '') + Helpers.displayDate(c.date) + ' · ' +
      (time !== '—' ? time + ' · ' : '') + Helpers.asText(c.doctor);
    const duration = Helpers.asText(c.duration);
    const durationEl = Frame._byId('sp-duration');
    durationEl.textContent = 'Durée consultation : ' + duration;
    durationEl.style.display = Consultations._cSet(duration) && duration !== '0:00' ? '' : 'none';
    Frame._byId('sp-motif').textContent = Consultations._cSet(c.motif) ? Helpers.asText(c.motif) : '—';
    _textSection('antecedents', c.antecedents);
    _textSection('obs', c.obs);
    _textSection('diag', c.diag);
    _textSection('inst', c.inst);
    const lines = Consultations._cSet(c.presc) ? Helpers.asText(c.presc).split('\n').filter((l) => l.trim() !== '') : [];
    Frame._byId('sp-presc').innerHTML = lines.map((l) => '<div class="sp-presc-line"><span class="sp-plus">+</span>' + Html.esc(l) + '</div>').join('');
    _section('presc', lines.length > 0);
    const montant = Consultations._consultMoney(c);
    Frame._byId('sp-montant').textContent = montant !== 0 ? Consultations.CON_MONEY.format(montant) + ' DA' : '';
    _section('montant', montant !== 0);
    const exams = _examLinks(c);
    Frame._byId('sp-examens').innerHTML = exams.map(_examButton).join('');
    _section('examens', exams.length > 0);
    Frame._byId('sp-modified-date').textContent = Helpers.asText(c.modifiedAt);
    Frame._byId('sp-modified').style.display = Consultations._cSet(c.modifiedAt) ? '' : 'none';
    const badge = Frame._byId('sp-status-badge');
    badge.className = 'badge ' + (c.hold === true ? 'badge-orange' : 'badge-green');
    badge.textContent = c.hold === true ? '⏸ En attente' : '✓ Consultation finalisée';
    Frame._byId('sp-edit-btn').style.display = '';
    Frame._byId('sp-ord-btn').style.display = '';
    Frame._byId('conPanel').classList.add('open');
    Frame._byId('spOverlay').classList.add('open');
    Frame._byId('sp-close').focus();
    Consultations.filterConsults();
  }

  function closeSidePanel() {
    Consultations.selectConsult(null);
    Frame._byId('conPanel').classList.remove('open');
    Frame._byId('spOverlay').classList.remove('open');
    Consultations.filterConsults();
  }

  function _openExam(i) {
    const c = ConsultForm._findConsult(Consultations.activeConsultId);
    const link = c ? _examLinks(c)[i] : undefined;
    if (link) ConsultPicker._showExamenPopover(link);
  }

  // ── History in the consultation form ──
  let _historyAll = false;

  function _chipMotif(c) {
    const motif = Consultations._cSet(c.motif) ? Helpers.asText(c.motif) : 'Consultation';
    return Array.from(motif).slice(0, 22).join('');
  }

  function renderConsultHistory(name) {
    _historyAll = false;
    _drawHistory(name);
  }

  function _drawHistory(name) {
    const block = Frame._byId('con-history');
    const chips = Frame._byId('con-history-chips');
    if (!block || !chips) return;
    const editing = Frame._byId('con-id') ? Frame._byId('con-id').value : '';
    const earlier = Consultations._byDateNewestFirst(Frame.CONSULTS.filter((c) => c && typeof c === 'object' && c.patient === name &&
      !(editing !== '' && String(c.id) === editing)));
    if (earlier.length === 0) {
      block.style.display = 'none';
      chips.innerHTML = '';
      return;
    }
    block.style.display = '';
    const shown = _historyAll ? earlier : earlier.slice(0, 5);
    let html = shown.map((c) => '<button type="button" class="con-hist-chip" data-hist-id="' + Html.escAttr(c.id) + '">' +
      Html.esc(Helpers.displayDate(c.date)) + ' · ' + Html.esc(_chipMotif(c)) + '</button>').join('');
    if (!_historyAll && earlier.length > 5) {
      html += '<button type="button" class="con-hist-more" data-hist-name="' + Html.escAttr(name) + '">+' + (earlier.length - 5) + ' autres</button>';
    }
    chips.innerHTML = html;
  }

  function openConsultHistoryView(id) {
    const c = ConsultForm._findConsult(id);
    if (!c) return;
    let title = Helpers.asText(c.patient) + ' — ' + Helpers.displayDate(c.date);
    if (Consultations._cSet(c.motif)) title += ' · ' + Helpers.asText(c.motif);
    Frame._byId('historyModal-title').textContent = title;
    const fields = [['Motif', c.motif], ['Antécédents', c.antecedents], ['Observation', c.obs], ['Diagnostic', c.diag],
      ['Prescription', c.presc], ['Instructions', c.inst]];
    let html = '';
    for (const [label, value] of fields) {
      if (!Consultations._cSet(value)) continue;
      html += '<div class="hist-row"><div class="section-label">' + label + '</div><div class="sp-pre">' + Html.esc(Helpers.asText(value)) + '</div></div>';
    }
    const montant = Consultations._consultMoney(c);
    if (montant !== 0) html += '<div class="hist-montant">Encaissement : ' + Html.esc(Consultations.CON_MONEY.format(montant)) + ' DA</div>';
    Frame._byId('historyModal-body').innerHTML = html;
    Frame._byId('historyOverlay').style.display = 'flex';
    Frame._byId('historyModal-close').focus();
  }

  function closeHistoryView() {
    Frame._byId('historyOverlay').style.display = 'none';
  }

  // ── The printed summary ──
  function _printValue(v) {
    return Html.esc(Helpers.asText(v)).replace(/\r?\n/g, '<br>');
  }

  function _printBlock(label, value) {
    return '<div class="pf-block"><div class="pf-label">' + label + '</div><div class="pf-value">' + _printValue(value) + '</div></div>';
  }

  function printConsult() {
    const c = ConsultForm._findConsult(Consultations.activeConsultId);
    if (!c) {
      Frame.notify('Aucune consultation sélectionnée', 'error');
      return;
    }
    const frame = Frame._byId('print-frame');
    frame.innerHTML = '<div class="pf-sheet">' +
      '<div class="pf-title">' + _printValue(c.patient) + '</div>' +
      '<div class="pf-meta">' + _printValue(Helpers.displayDate(c.date)) + ' · ' + _printValue(c.time) + ' · ' + _printValue(c.doctor) + '</div>' +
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
    const c = ConsultForm._findConsult(Consultations.activeConsultId);
    if (!c) return;
    if (!window.confirm('Supprimer définitivement cette consultation ? Cette action est irréversible.')) return;
    const i = Frame.CONSULTS.indexOf(c);
    Frame.CONSULTS.splice(i, 1);
    const id = String(c.id);
    Frame._deleteConsultQueued(id).then(
      () => Frame.notify('Consultation supprimée', 'success'),
      (err) => {
        // Refused: the record is still stored, so it comes back into the list.
        if (!ConsultForm._findConsult(id)) Frame.CONSULTS.splice(Math.min(i, Frame.CONSULTS.length), 0, c);
        Consultations.filterConsults();
        console.error('[Tarnovelle] Sauvegarde échouée :', err);
        Frame.notify('Erreur de sauvegarde : ' + Native._errorText(err), 'error');
      },
    );
    Frame._fire(Native.invoke('log_audit_action', { action: 'delete_consultation', entityId: id, userId: null }));
    closeSidePanel();
    Stats.renderStats();
    ConsultHold.updateHoldBadge();
  }

  // ── Handlers, attached as the script loads ──
  Frame._byId('spOverlay').addEventListener('click', closeSidePanel);
  Frame._byId('sp-close').addEventListener('click', closeSidePanel);
  Frame._byId('sp-edit-btn').addEventListener('click', () => {
    ConsultForm.editConsult();
  });
  Frame._byId('sp-print-btn').addEventListener('click', printConsult);
  Frame._byId('sp-ord-btn').addEventListener('click', () => {
    OrdonnancePreview.printConsultOrdonnance();
  });
  Frame._byId('sp-delete-btn').addEventListener('click', deleteConsult);
  Frame._byId('sp-examens').addEventListener('click', (e) => {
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

  return {
    openConsultPanel, closeSidePanel, renderConsultHistory, openConsultHistoryView, closeHistoryView,
    printConsult, deleteConsult,
  };
})();
