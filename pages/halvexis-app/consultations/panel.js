// The consultation's side panel, the history chips and read-only view of the consultation form,
// the printed summary and the deletion.

const ConsultPanel = (() => {
  // ── The side panel ──
  function _section(id, shown) {
    _byId('sp-section-' + id).style.display = shown ? '' : 'none';
  }

  function _textSection(id, value) {
    _byId('sp-' + id).textContent = Consultations._cSet(value) ? asText(value) : '';
    _section(id, Consultations._cSet(value));
  }

  function _examLinks(c) {
    return Array.isArray(c.examens) ? c.examens.filter((e) => e && typeof e === 'object') : [];
  }

  function _examButton(e, i) {
    let label = '<b>' + esc(asText(e.type)) + '</b>';
    if (Consultations._cSet(e.label)) label += ' · ' + esc(asText(e.label));
    if (Consultations._cSet(e.date)) label += ' · ' + esc(displayDate(e.date));
    return '<button type="button" class="sp-exam" data-exam="' + i + '" title="' + escAttr(e.path) + '">' + label + '</button>';
  }

  function openConsultPanel(id) {
    const c = ConsultForm._findConsult(id);
    if (!c) return;
    Consultations.selectConsult(c.id);
    _byId('sp-name').textContent = asText(c.patient);
    const time = asText(c.time);
    _byId('sp-meta').textContent = (Operations.isOperationConsult(c) ? 'Opération · ' : '') + displayDate(c.date) + ' · ' +
      (time !== '—' ? time + ' · ' : '') + asText(c.doctor);
    const duration = asText(c.duration);
    const durationEl = _byId('sp-duration');
    durationEl.textContent = 'Durée consultation : ' + duration;
    durationEl.style.display = Consultations._cSet(duration) && duration !== '0:00' ? '' : 'none';
    _byId('sp-motif').textContent = Consultations._cSet(c.motif) ? asText(c.motif) : '—';
    _textSection('antecedents', c.antecedents);
    _textSection('obs', c.obs);
    _textSection('diag', c.diag);
    _textSection('inst', c.inst);
    const lines = Consultations._cSet(c.presc) ? asText(c.presc).split('\n').filter((l) => l.trim() !== '') : [];
    _byId('sp-presc').innerHTML = lines.map((l) => '<div class="sp-presc-line"><span class="sp-plus">+</span>' + esc(l) + '</div>').join('');
    _section('presc', lines.length > 0);
    const montant = Consultations._consultMoney(c);
    _byId('sp-montant').textContent = montant !== 0 ? Consultations.CON_MONEY.format(montant) + ' DA' : '';
    _section('montant', montant !== 0);
    const exams = _examLinks(c);
    _byId('sp-examens').innerHTML = exams.map(_examButton).join('');
    _section('examens', exams.length > 0);
    _byId('sp-modified-date').textContent = asText(c.modifiedAt);
    _byId('sp-modified').style.display = Consultations._cSet(c.modifiedAt) ? '' : 'none';
    const badge = _byId('sp-status-badge');
    badge.className = 'badge ' + (c.hold === true ? 'badge-orange' : 'badge-green');
    badge.textContent = c.hold === true ? '⏸ En attente' : '✓ Consultation finalisée';
    _byId('sp-edit-btn').style.display = '';
    _byId('sp-ord-btn').style.display = '';
    _byId('conPanel').classList.add('open');
    _byId('spOverlay').classList.add('open');
    _byId('sp-close').focus();
    Consultations.filterConsults();
  }

  function closeSidePanel() {
    Consultations.selectConsult(null);
    _byId('conPanel').classList.remove('open');
    _byId('spOverlay').classList.remove('open');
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
    const motif = Consultations._cSet(c.motif) ? asText(c.motif) : 'Consultation';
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
    const earlier = Consultations._byDateNewestFirst(CONSULTS.filter((c) => c && typeof c === 'object' && c.patient === name &&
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
    const c = ConsultForm._findConsult(id);
    if (!c) return;
    let title = asText(c.patient) + ' — ' + displayDate(c.date);
    if (Consultations._cSet(c.motif)) title += ' · ' + asText(c.motif);
    _byId('historyModal-title').textContent = title;
    const fields = [['Motif', c.motif], ['Antécédents', c.antecedents], ['Observation', c.obs], ['Diagnostic', c.diag],
      ['Prescription', c.presc], ['Instructions', c.inst]];
    let html = '';
    for (const [label, value] of fields) {
      if (!Consultations._cSet(value)) continue;
      html += '<div class="hist-row"><div class="section-label">' + label + '</div><div class="sp-pre">' + esc(asText(value)) + '</div></div>';
    }
    const montant = Consultations._consultMoney(c);
    if (montant !== 0) html += '<div class="hist-montant">Encaissement : ' + esc(Consultations.CON_MONEY.format(montant)) + ' DA</div>';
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
    const c = ConsultForm._findConsult(Consultations.activeConsultId);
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
    const c = ConsultForm._findConsult(Consultations.activeConsultId);
    if (!c) return;
    if (!window.confirm('Supprimer définitivement cette consultation ? Cette action est irréversible.')) return;
    const i = CONSULTS.indexOf(c);
    CONSULTS.splice(i, 1);
    const id = String(c.id);
    _deleteConsultQueued(id).then(
      () => notify('Consultation supprimée', 'success'),
      (err) => {
        // Refused: the record is still stored, so it comes back into the list.
        if (!ConsultForm._findConsult(id)) CONSULTS.splice(Math.min(i, CONSULTS.length), 0, c);
        Consultations.filterConsults();
        console.error('[Tarnovelle] Sauvegarde échouée :', err);
        notify('Erreur de sauvegarde : ' + _errorText(err), 'error');
      },
    );
    _fire(invoke('log_audit_action', { action: 'delete_consultation', entityId: id, userId: null }));
    closeSidePanel();
    Stats.renderStats();
    ConsultHold.updateHoldBadge();
  }

  // ── Handlers, attached as the script loads ──
  _byId('spOverlay').addEventListener('click', closeSidePanel);
  _byId('sp-close').addEventListener('click', closeSidePanel);
  _byId('sp-edit-btn').addEventListener('click', () => {
    ConsultForm.editConsult();
  });
  _byId('sp-print-btn').addEventListener('click', printConsult);
  _byId('sp-ord-btn').addEventListener('click', () => {
    OrdonnancePreview.printConsultOrdonnance();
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

  return {
    openConsultPanel, closeSidePanel, renderConsultHistory, openConsultHistoryView, closeHistoryView,
    printConsult, deleteConsult,
  };
})();
