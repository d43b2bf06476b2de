// On-screen Arabic keyboard for computers without an Arabic layout. It types into the
// prescription fields only (the print settings panel, the two sheets, the translation dialog)
// and keeps nothing beyond the field it types into. Loaded in the page head: the element is made
// on first use; only document listeners are set up here.

const ArabicKeyboard = (() => {
  // Five character rows, each listed from right to left as it is shown.
  const ROWS = [
    ['\u0636', '\u0635', '\u062B', '\u0642', '\u0641', '\u063A', '\u0639', '\u0647', '\u062E', '\u062D', '\u062C', '\u062F'],
    ['\u0634', '\u0633', '\u064A', '\u0628', '\u0644', '\u0627', '\u062A', '\u0646', '\u0645', '\u0643', '\u0637'],
    ['\u0626', '\u0621', '\u0624', '\u0631', '\u0649', '\u0629', '\u0648', '\u0632', '\u0638'],
    // Alef forms, alef with tanwin fatha, damma, kasra, fatha, sukun, shadda, comma, question mark.
    ['\u0623', '\u0625', '\u0622', '\u0627\u064B', '\u064F', '\u0650', '\u064E', '\u0652', '\u0651', '\u060C', '\u061F'],
    ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9'],
  ];
  const AREAS = ['set-impression', 'ord-sheet', 'oo-sheet', 'ord-translation-dialog'];
  // Inputs that hold free text; a number, date or range field never takes Arabic letters.
  const TEXT_TYPES = ['text', 'search', 'tel', 'url', 'email'];
  const HINT_START = 'Cliquez dans le champ à compléter.';
  const HINT_WRITING = 'Écrivez dans le champ sélectionné.';
  const HINT_NO_FIELD = "Cliquez d'abord dans un champ modifiable.";

  let panel = null;
  let hint = null;
  let target = null;
  let start = null;
  let end = null;
  let range = null;

  function isTextField(el) {
    return el instanceof HTMLTextAreaElement || el instanceof HTMLInputElement;
  }

  function eligible(el) {
    if (!(el instanceof HTMLElement) || !el.isConnected) return false;
    if (panel && panel.contains(el)) return false;
    if (!AREAS.some((id) => document.getElementById(id)?.contains(el))) return false;
    if (el instanceof HTMLTextAreaElement) return !el.readOnly && !el.disabled;
    if (el instanceof HTMLInputElement) return TEXT_TYPES.includes(el.type) && !el.readOnly && !el.disabled;
    return el.isContentEditable;
  }

  // A field inside a closed dialog or a hidden sheet cannot be typed into.
  function usable(el) {
    return eligible(el) && el.getClientRects().length > 0;
  }

  function selectionInside(el) {
    const sel = document.getSelection();
    if (!sel || sel.rangeCount === 0) return null;
    const r = sel.getRangeAt(0);
    return el.contains(r.startContainer) && el.contains(r.endContainer) ? r.cloneRange() : null;
  }

  function remember(el) {
    if (el !== target) range = null;
    target = el;
    if (isTextField(el)) {
      start = el.selectionStart;
      end = el.selectionEnd;
    } else {
      range = selectionInside(el) || range;
    }
    if (hint) hint.textContent = HINT_WRITING;
  }

  function follow() {
    const el = document.activeElement;
    if (eligible(el)) remember(el);
  }

  // Where the grapheme cluster that ends at `offset` of `text` begins (a letter with its
  // vowel signs is one cluster).
  function clusterStart(text, offset) {
    if (typeof Intl === 'undefined' || typeof Intl.Segmenter !== 'function') return offset - 1;
    const segments = new Intl.Segmenter('ar', { granularity: 'grapheme' }).segment(text);
    return segments.containing(offset - 1).index;
  }

  // What of `chars` fits in a field limited to `maxLength` once `removed` units are gone.
  function fitting(el, chars, removed) {
    if (!(el.maxLength >= 0)) return chars;
    const room = el.maxLength - (el.value.length - removed);
    if (room <= 0) return '';
    let out = '';
    for (const ch of chars) {
      if (out.length + ch.length > room) break;
      out += ch;
    }
    return out;
  }

  function typeInField(el, chars, erase) {
    const value = el.value;
    const clamp = (n, fallback) => (Number.isInteger(n) ? Math.min(Math.max(n, 0), value.length) : fallback);
    let from = clamp(start, value.length);
    let to = clamp(end, from);
    if (from > to) [from, to] = [to, from];
    if (erase && from === to && from > 0) from = clusterStart(value, from);
    const text = erase ? '' : fitting(el, chars, to - from);
    if (text === '' && from === to) return;
    if (el.selectionStart === null) {
      // Inputs without a selection (e-mail) take the new value whole.
      el.value = value.slice(0, from) + text + value.slice(to);
    } else {
      el.setRangeText(text, from, to, 'end');
    }
    start = end = from + text.length;
    el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: erase ? 'deleteContentBackward' : 'insertText', data: erase ? null : text }));
  }

  // The range over the grapheme cluster before a caret that follows text; else the caret.
  function clusterBefore(caret) {
    let node = caret.startContainer;
    let offset = caret.startOffset;
    if (node.nodeType !== Node.TEXT_NODE && offset > 0 && node.childNodes[offset - 1].nodeType === Node.TEXT_NODE) {
      node = node.childNodes[offset - 1];
      offset = node.data.length;
    }
    if (node.nodeType !== Node.TEXT_NODE || offset === 0) return caret;
    const r = document.createRange();
    r.setStart(node, clusterStart(node.data, offset));
    r.setEnd(node, offset);
    return r;
  }

  function typeInEditable(el, chars, erase) {
    const sel = document.getSelection();
    let r = range && el.contains(range.startContainer) && el.contains(range.endContainer) ? range : null;
    if (!r) {
      r = document.createRange();
      r.selectNodeContents(el);
      r.collapse(false);
    }
    if (erase && r.collapsed) r = clusterBefore(r);
    sel.removeAllRanges();
    sel.addRange(r);
    document.execCommand(erase ? 'delete' : 'insertText', false, chars);
    range = selectionInside(el);
  }

  function press(button) {
    if (!usable(target)) {
      hint.textContent = HINT_NO_FIELD;
      return;
    }
    const erase = button.hasAttribute('data-erase');
    const chars = button.dataset.chars || '';
    const el = target;
    // A click that moves the caret inside the focused field sends no event in every web view
    // (WebKitGTK has none for inputs and text areas): the field's own selection is the truth.
    if (isTextField(el) && document.activeElement === el && Number.isInteger(el.selectionStart)) {
      start = el.selectionStart;
      end = el.selectionEnd;
    }
    el.focus();
    if (isTextField(el)) typeInField(el, chars, erase);
    else typeInEditable(el, chars, erase);
  }

  function key(text, label, chars, extra) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.setAttribute('aria-label', label);
    if (chars !== null) b.dataset.chars = chars;
    if (extra) extra(b);
    return b;
  }

  function build() {
    panel = document.createElement('section');
    panel.id = 'arabic-keyboard';
    panel.hidden = true;
    panel.setAttribute('aria-label', 'Clavier arabe');

    const head = document.createElement('div');
    head.className = 'ar-keyboard-head';
    const title = document.createElement('strong');
    title.textContent = 'Clavier arabe';
    const closeBtn = document.createElement('button');
    closeBtn.type = 'button';
    closeBtn.className = 'btn btn-ghost btn-sm';
    closeBtn.textContent = 'Fermer';
    closeBtn.addEventListener('click', close);
    head.append(title, closeBtn);

    hint = document.createElement('p');
    hint.className = 'ar-keyboard-hint';
    hint.textContent = HINT_START;

    const keys = document.createElement('div');
    keys.className = 'ar-keyboard-keys';
    for (const row of ROWS) {
      const line = document.createElement('div');
      line.className = 'ar-keyboard-row';
      line.dir = 'rtl';
      for (const k of row) line.append(key(k, 'Insérer ' + k, k));
      keys.append(line);
    }
    const wide = document.createElement('div');
    wide.className = 'ar-keyboard-row';
    const widen = (b) => b.classList.add('ar-key-wide');
    wide.append(
      key('Espace', 'Espace', ' ', widen),
      key('Effacer', 'Effacer le caractère précédent', null, (b) => {
        widen(b);
        b.dataset.erase = '';
      }),
    );
    keys.append(wide);
    // The field keeps the focus while a key is pressed.
    keys.addEventListener('mousedown', (e) => {
      if (e.target.closest('button')) e.preventDefault();
    });
    keys.addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (b) press(b);
    });

    panel.append(head, hint, keys);
    document.body.append(panel);
  }

  function shown() {
    return !!panel && !panel.hidden;
  }

  function close() {
    if (!panel) return;
    const hadFocus = panel.contains(document.activeElement);
    panel.hidden = true;
    if (hadFocus && usable(target)) target.focus();
  }

  function toggle(id) {
    if (!panel) build();
    if (shown()) {
      close();
      return;
    }
    const el = id ? document.getElementById(id) : null;
    if (eligible(el)) {
      el.focus();
      remember(el);
    }
    panel.hidden = false;
  }

  function clear() {
    close();
    target = null;
    start = end = null;
    range = null;
    if (hint) hint.textContent = HINT_START;
  }

  document.addEventListener('focusin', follow);
  document.addEventListener('selectionchange', follow);
  document.addEventListener('input', follow);
  // Registered before any screen's handler, and on the window so that it runs first: with the
  // keyboard shown, Escape only hides it.
  window.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== 'Escape' || !shown()) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      close();
    },
    true,
  );

  return { toggle, close, clear };
})();
