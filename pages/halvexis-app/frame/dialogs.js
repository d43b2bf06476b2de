// The dialog overlay: opening and closing the dialogs, the layers above them, the page's
// keyboard shortcuts and the questions asked through the shell.

// ── Dialogs ──
// An action that closes a dialog, or redraws what lies under the pointer (a list without the
// entry just deleted, a form emptied), is done on the first click of a double click; the second
// would land on whatever is there by then: a row under the closed dialog, the backdrop of a
// side panel just opened, the next entry's delete button. After such an action the next click
// is swallowed when it is the second of a double click; any other click just clears the mark.
let _swallowSecondClick = false;

function swallowSecondClick() {
  _swallowSecondClick = true;
}

document.addEventListener('click', (e) => {
  if (!_swallowSecondClick) return;
  _swallowSecondClick = false;
  if (e.detail > 1) {
    e.preventDefault();
    e.stopImmediatePropagation();
  }
}, true);

function _hideAllModals() {
  document.querySelectorAll('#overlay .modal').forEach((m) => {
    m.style.display = 'none';
  });
}

function _isDisplayed(id) {
  const el = _byId(id);
  const overlay = _byId('overlay');
  return !!el && !!overlay && overlay.classList.contains('open') && el.style.display === 'block';
}

// The values of a dialog's fields, to tell what the user changed from what the dialog opened with.
function _dialogFieldValues(modal) {
  return Array.from(modal.querySelectorAll('input, select, textarea, [contenteditable="true"]'), (f) => {
    if (f.isContentEditable) return f.textContent;
    return f.type === 'checkbox' || f.type === 'radio' ? String(f.checked) : f.value;
  }).join('\u0000');
}

let _dialogOpenedWith = null;

// Taken once a dialog is shown and filled.
function _noteDialogOpened(modal) {
  _dialogOpenedWith = _dialogFieldValues(modal);
}

// Whether the open dialog holds something the user typed or chose since it opened. Another
// dialog never takes its place then: closing that one would leave nothing, and the typed content
// would be gone without a save, a hold or a question. The consultation form tells for itself, as
// its rows and examination links are not all fields.
function _dialogInUse() {
  if (activeModal === null || !_isDisplayed(activeModal)) return false;
  if (activeModal === 'newConsultModal' && typeof _formSignature === 'function') return _formSignature() !== _consultLoadedSig;
  return _dialogFieldValues(_byId(activeModal)) !== _dialogOpenedWith;
}

function openModal(id) {
  const modal = _byId(id);
  // A dialog of a screen not on this page: an empty dimmed overlay would only trap the user.
  if (!modal || _dialogInUse()) return;
  _hideAllModals();
  modal.style.display = 'block';
  // A dialog opens at its top, wherever it was scrolled when it last closed: its first fields and
  // their labels are in sight (focusing a field only brings the field itself under the header).
  modal.scrollTop = 0;
  _byId('overlay').classList.add('open');
  if (id === 'newConsultModal') {
    const conId = _byId('con-id');
    if (!conId || conId.value === '') {
      resetConsultForm();
      resetNewConsultTimer();
      bindTimer('new', { autoStart: true });
    } else {
      bindTimer(conId.value);
    }
    refreshConsultHoldSidebar();
  }
  activeModal = id;
  if (id === 'newRdvModal') {
    const date = _byId('rdv-date');
    if (date) date.value = fmtDateInput(agDate);
  }
  _noteDialogOpened(modal);
  _modalTakeFocus(modal);
}

function closeOverlay() {
  if (activeModal === 'newConsultModal') {
    discardDraft();
    resetConsultForm();
    const sidebar = _byId('con-hold-sidebar');
    if (sidebar) sidebar.style.display = 'none';
  }
  const overlay = _byId('overlay');
  if (overlay) overlay.classList.remove('open');
  _hideAllModals();
  unbindTimer();
  activeModal = null;
  if (activePatientId !== null) {
    Patients.selectPatient(null);
    const search = _byId('patSearch');
    renderPatients(search ? search.value : '');
  }
  const npId = _byId('np-id');
  if (npId && npId.value !== '') resetPatientForm();
  _modalGiveBackFocus();
  swallowSecondClick();
}

function handleOverlayClick(event) {
  if (event.target === _byId('overlay')) closeOverlay();
}

function openShortcutsModal() {
  if (_dialogInUse()) return;
  const modal = _byId('shortcutsModal');
  _hideAllModals();
  modal.style.display = 'block';
  _byId('overlay').classList.add('open');
  activeModal = 'shortcutsModal';
  _noteDialogOpened(modal);
  _modalTakeFocus(modal);
}

// What Ctrl+I hands to the prescription: the dialog's patient and rows as they are now, since
// the save that follows empties the form before the prescription opens.
function _takeConsultPrescription() {
  const selected = _byId('con-patient');
  const search = _byId('con-patient-search');
  const patient = (selected && selected.value) || (search && search.value.trim()) || '—';
  const rows = Array.isArray(prescSelected) ? prescSelected : [];
  // A drawn input is the truth, also when it was emptied.
  const typed = (prefix, i, fallback) => {
    const input = _byId(prefix + i);
    return input ? input.value.trim() : String(fallback || '').trim();
  };
  const lines = rows.map((r, i) => ({
    name: r.name,
    pos: typed('presc-pos-', i, r.posologie),
    dur: typed('presc-dur-', i, r.duree),
  }));
  return { patient, lines };
}

// Layers drawn above the dialogs, topmost first, each with the element that shows it and its
// closing function: Escape closes the first one shown and leaves the dialog underneath alone.
const ESCAPE_LAYERS = [
  ['ordonnanceOverlay', 'closeOrdonnancePreview'],
  ['historyOverlay', 'closeHistoryView'],
  ['examen-popover', 'closeExamenPopover'],
  ['holdOverlay', 'toggleHoldPanel'],
];

function _closeTopLayer() {
  for (const [id, fn] of ESCAPE_LAYERS) {
    const el = _byId(id);
    if (el && getComputedStyle(el).display !== 'none' && typeof window[fn] === 'function') {
      window[fn]();
      return true;
    }
  }
  return false;
}

document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') {
    if (_closeTopLayer()) return;
    closeOverlay();
    closeSidePanel();
    return;
  }
  // Shortcuts are lower-case letters: with Shift held the key produces an upper-case one.
  const key = e.key;
  const consultShown = _isDisplayed('newConsultModal');
  if (consultShown && e.ctrlKey) {
    if (key === 's') {
      e.preventDefault();
      saveConsult();
      return;
    }
    if (key === 'h') {
      e.preventDefault();
      saveConsultHold();
      return;
    }
    if (key === 'i') {
      e.preventDefault();
      const taken = _takeConsultPrescription();
      saveConsult();
      setTimeout(() => {
        printOrdonnance(taken);
      }, 100);
      return;
    }
  }
  if (!e.ctrlKey) return;
  if (key === 'n') {
    e.preventDefault();
    if (!consultShown) openModal('newConsultModal');
  } else if (key === 'm') {
    e.preventDefault();
    openModal('addPatientModal');
  } else if (key === 'k') {
    e.preventDefault();
    const field = _byId('conSearch') || _byId('patSearch');
    if (field) {
      field.focus();
      field.select();
    }
  } else if (key === '/') {
    e.preventDefault();
    openShortcutsModal();
  }
});

async function _ask(message, title) {
  const dialog = window.__SHELL__ && window.__SHELL__.dialog;
  if (dialog && typeof dialog.ask === 'function') {
    try {
      return (await dialog.ask(message, { title, kind: 'warning' })) === true;
    } catch (err) {
      // An unanswered question never counts as a yes.
      console.error('[Tarnovelle] Question impossible :', err);
      return false;
    }
  }
  return window.confirm(message);
}

// ── Handlers, attached as the script loads ──
document.querySelectorAll('#overlay .modal-close').forEach((b) => b.addEventListener('click', closeOverlay));
_byId('overlay').addEventListener('click', handleOverlayClick);
_byId('btn-shortcuts').addEventListener('click', openShortcutsModal);
