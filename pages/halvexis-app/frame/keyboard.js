// The page with the keyboard alone. A control drawn as a plain element (a card, a list row, a
// switch, a link without address) carries a role and tabindex="0"; Enter and Space start it as
// a click does. The open dialog of the overlay takes the focus, keeps Tab inside itself and
// gives the focus back to where it was when the overlay closes.

const Keyboard = (() => {
  const KEY_ROLES = ['button', 'link', 'switch', 'checkbox', 'option', 'tab', 'menuitem'];
  const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), ' +
    'select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const t = e.target;
    if (!(t instanceof HTMLElement) || t.matches('button, a[href], input, select, textarea')) return;
    if (!KEY_ROLES.includes(t.getAttribute('role'))) return;
    e.preventDefault();
    t.click();
  });

  // Where the focus goes back to. The element itself when it is still there; else the one that
  // took its place in a redrawn list (same tag and data-* attributes).
  let _modalOpener = null;

  function _openerRecord(el) {
    const attrs = Object.keys(el.dataset).map((k) => {
      const name = 'data-' + k.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
      return '[' + name + '="' + CSS.escape(el.dataset[k]) + '"]';
    });
    return { el, selector: attrs.length ? el.tagName.toLowerCase() + attrs.join('') : null };
  }

  function _focusables(root) {
    return Array.from(root.querySelectorAll(FOCUSABLE)).filter((el) => el.getClientRects().length > 0);
  }

  // Every dialog is announced as one, whoever wrote its markup.
  function _markDialog(modal) {
    if (!modal.hasAttribute('role')) modal.setAttribute('role', 'dialog');
    modal.setAttribute('aria-modal', 'true');
    if (!modal.hasAttribute('tabindex')) modal.setAttribute('tabindex', '-1');
    const title = modal.querySelector('.modal-title');
    if (title && !modal.hasAttribute('aria-labelledby') && !modal.hasAttribute('aria-label')) {
      if (!title.id) title.id = modal.id + '-title';
      modal.setAttribute('aria-labelledby', title.id);
    }
  }

  // Called once the dialog is shown: a form's first field takes the focus, any other dialog
  // takes it itself (Tab then reaches its first control). A dialog opened over another keeps the
  // element that opened the first.
  function _modalTakeFocus(modal) {
    _markDialog(modal);
    const overlay = Frame._byId('overlay');
    const active = document.activeElement;
    if (active && active !== document.body && !overlay.contains(active)) _modalOpener = _openerRecord(active);
    const field = _focusables(modal).find((el) => el.matches('input, select, textarea'));
    (field || modal).focus();
  }

  // Gives the focus to a field of a dialog a moment after it opens, once the dialog is drawn;
  // a user already typing in another field of that dialog keeps it there.
  function _focusFieldSoon(fieldId, modalId, delay) {
    setTimeout(() => {
      const field = Frame._byId(fieldId);
      const modal = Frame._byId(modalId);
      if (!field || !modal || !Dialogs._isDisplayed(modalId)) return;
      const active = document.activeElement;
      if (active && active !== field && modal.contains(active) && active.matches('input, select, textarea')) return;
      field.focus();
    }, delay);
  }

  // A field's list of suggestions closes a moment after the field loses the focus, late enough
  // for a press on one of its entries to be taken first. A field that has the focus again by then
  // (its dialog closed and opened again, the user typing in it at once) keeps its list.
  function _hideListOnBlur(field, listId, delay) {
    field.addEventListener('blur', () => setTimeout(() => {
      const list = Frame._byId(listId);
      if (list && document.activeElement !== field) list.style.display = 'none';
    }, delay));
  }

  function _modalGiveBackFocus() {
    const record = _modalOpener;
    _modalOpener = null;
    if (!record) return;
    let el = record.el.isConnected ? record.el : null;
    if (!el && record.selector) el = document.querySelector(record.selector);
    if (el && el.getClientRects().length > 0) el.focus();
  }

  // Tab and Shift+Tab go round the open dialog's controls.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab' || Dialogs.activeModal === null) return;
    const modal = Frame._byId(Dialogs.activeModal);
    if (!modal) return;
    const items = _focusables(modal);
    if (items.length === 0) {
      e.preventDefault();
      modal.focus();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    const inside = modal.contains(active) && active !== modal;
    if (e.shiftKey && (!inside || active === first)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (!inside || active === last)) {
      e.preventDefault();
      first.focus();
    }
  });

  return {
    _modalTakeFocus, _focusFieldSoon, _hideListOnBlur, _modalGiveBackFocus,
  };
})();
