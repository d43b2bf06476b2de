// The dialog overlay: opening and closing the dialogs, the layers above them, the keyboard
// shortcuts and the questions asked through the shell. What a screen's dialogs, layers and
// shortcuts do is the screen's own, declared in its registerScreen entry (frame/main.js).

const Dialogs = (() => {
  // ── Dialogs ──
  // The id of the dialog the overlay shows, null when it is closed.
  let activeModal = null;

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
    const el = Frame._byId(id);
    const overlay = Frame._byId('overlay');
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
  // would be gone without a save, a hold or a question. A dialog whose fields alone do not tell
  // it (rows, links) tells for itself.
  function _dialogInUse() {
    if (activeModal === null || !_isDisplayed(activeModal)) return false;
    const dialog = Frame.screenDialog(activeModal);
    if (dialog && dialog.inUse) return dialog.inUse();
    return _dialogFieldValues(Frame._byId(activeModal)) !== _dialogOpenedWith;
  }

  function openModal(id) {
    const modal = Frame._byId(id);
    // A dialog of a screen not on this page: an empty dimmed overlay would only trap the user.
    if (!modal || _dialogInUse()) return;
    _hideAllModals();
    modal.style.display = 'block';
    // A dialog opens at its top, wherever it was scrolled when it last closed: its first fields and
    // their labels are in sight (focusing a field only brings the field itself under the header).
    modal.scrollTop = 0;
    Frame._byId('overlay').classList.add('open');
    const dialog = Frame.screenDialog(id);
    if (dialog && dialog.opening) dialog.opening();
    activeModal = id;
    _noteDialogOpened(modal);
    Keyboard._modalTakeFocus(modal);
  }

  function closeOverlay() {
    const dialog = activeModal === null ? null : Frame.screenDialog(activeModal);
    if (dialog && dialog.closing) dialog.closing();
    const overlay = Frame._byId('overlay');
    if (overlay) overlay.classList.remove('open');
    _hideAllModals();
    activeModal = null;
    Frame.screensDo('overlayClosed');
    Keyboard._modalGiveBackFocus();
    swallowSecondClick();
  }

  function handleOverlayClick(event) {
    if (event.target === Frame._byId('overlay')) closeOverlay();
  }

  // Shows one dialog as the open one, without what opening it does beyond that (its screen's
  // preparation, the focus): for a screen that prepares and focuses the dialog itself.
  function _showOnly(id) {
    const modal = Frame._byId(id);
    _hideAllModals();
    modal.style.display = 'block';
    Frame._byId('overlay').classList.add('open');
    activeModal = id;
    _noteDialogOpened(modal);
  }

  function openShortcutsModal() {
    if (_dialogInUse()) return;
    _showOnly('shortcutsModal');
    Keyboard._modalTakeFocus(Frame._byId('shortcutsModal'));
  }

  // Escape closes the topmost layer shown above the dialogs and leaves the dialog underneath alone.
  function _closeTopLayer() {
    for (const layer of Frame.screensDeclared('escapeLayers')) {
      const el = Frame._byId(layer.id);
      if (el && getComputedStyle(el).display !== 'none') {
        layer.close();
        return true;
      }
    }
    return false;
  }

  // A list's search field, ready for what the user types next.
  function _focusSearchField(id) {
    const field = Frame._byId(id);
    if (field) {
      field.focus();
      field.select();
    }
  }

  // The shortcut that Ctrl with this key starts now, if any.
  function _shortcutFor(key) {
    return Frame.screensDeclared('shortcuts').find((s) => s.key === key && (!s.when || _isDisplayed(s.when)));
  }

  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      if (_closeTopLayer()) return;
      closeOverlay();
      Frame.screensDo('onEscape');
      return;
    }
    if (!e.ctrlKey) return;
    // Shortcuts are lower-case letters: with Shift held the key produces an upper-case one.
    const key = e.key;
    if (key === '/') {
      e.preventDefault();
      openShortcutsModal();
      return;
    }
    const shortcut = _shortcutFor(key);
    if (!shortcut) return;
    e.preventDefault();
    shortcut.run();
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
  Frame._byId('overlay').addEventListener('click', handleOverlayClick);
  Frame._byId('btn-shortcuts').addEventListener('click', openShortcutsModal);

  return {
    _showOnly, swallowSecondClick, _hideAllModals, _isDisplayed, _noteDialogOpened, _dialogInUse,
    openModal, closeOverlay, _focusSearchField, _ask,
    get activeModal() {
      return activeModal;
    },
  };
})();
