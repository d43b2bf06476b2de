// Printing a prescription sheet on A5, and the namespace the page takes from this script.
const OrdonnanceSettings = (() => {
  const key = Symbol.for('tarnovelle.ordonnance-settings');
  const shared = globalThis[key];
  delete globalThis[key];
  const {
    MAX_LOGO_BYTES, MAX_BACKGROUND_BYTES, FONT_FR, FONT_AR, FONTS, AR_FIELDS, HEADER_SOURCES, LOGO,
    BACKGROUND, PRINT_WAIT_MS, LABELS, state, $, translation, errText, validPng, imageDimensions,
    headerValue, toggleArabic, load, importLogo, removeLogo, importBackground, removeBackground,
    setBackgroundOpacity, save, cancelPending, queueProfilSave, presentation, currentPresentation, applyArabicTitles,
    isolateMixedText, fill, setBodyMeds, setBodyText, setBodyEditable, medItemsHTML, bodyMeds,
    setFont, capture, blank, applyPresentation, plainTextOnly, guardPaste,
  } = shared;

  // ── Printing ──

  function withTimeout(promise, ms, message) {
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(message)), ms);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
  }

  function printCopy(sheet) {
    const copy = sheet.cloneNode(true);
    const lang = sheet._ordPresentation ? sheet._ordPresentation.language : 'fr';
    applyArabicTitles(copy, lang);
    isolateMixedText(copy);
    for (const el of [copy, ...copy.querySelectorAll('*')]) {
      el.removeAttribute('id');
      el.removeAttribute('contenteditable');
      el.removeAttribute('data-ph');
    }
    copy.classList.remove('editing');
    return copy;
  }

  async function waitForPrintAssets(root) {
    const fonts = await document.fonts.load("14px 'Noto Sans Arabic'");
    if (!fonts || fonts.length === 0) throw new Error('police Noto Sans Arabic introuvable');
    // The bold face: names, titles and medications.
    await document.fonts.load("bold 14px 'Noto Sans Arabic'");
    await document.fonts.ready;
    await Promise.all([...root.querySelectorAll('img')].map((img) => img.decode()));
  }

  // ── Pages of a sheet with a background ──
  // The web view repeats neither a fixed element nor a table's header rows on printed pages, so
  // such a sheet is laid out page by page here: one box per A5 page (the paper has no margin),
  // each with its own background and, inside the 12 mm and 15 mm margins, its window of the
  // sheet. The copy is first laid out at the printed width and cut between lines.
  //
  // The web view lays a printed page out 1.25 times as many CSS pixels wide as the paper has
  // points (in its layout unit of 1/64 px) and scales that onto the paper; it then cuts the
  // pages every whole pixel of the paper's height at the width in whole pixels, whatever page
  // breaks the layout asks for. So the page boxes follow one another with no break between
  // them, each exactly that high. The margins stay in CSS millimetres, as a sheet of one page
  // has always printed them.
  const PAGE = { width: 148, height: 210, top: 12, side: 15 };
  const PRINT_WIDTH = Math.floor(((PAGE.width * 72) / 25.4) * 1.25 * 64) / 64;
  const PAGE_HEIGHT = Math.floor((Math.round(PRINT_WIDTH) * PAGE.height) / PAGE.width);
  const mm = (v) => (v * 96) / 25.4;
  const TEXT_WIDTH = PRINT_WIDTH - 2 * mm(PAGE.side);
  const TEXT_HEIGHT = PAGE_HEIGHT - 2 * mm(PAGE.top);
  // Blocks that print whole, as the plain sheet's page rules keep them.
  const WHOLE_BLOCKS = '.ord-header, .ord-patient, .ord-title, .ord-footer, .ord-med';
  // Lines of a free-text body kept together at the foot and at the head of a page.
  const BODY_LINES_KEPT = 3;

  // Vertical extents, in px from the copy's top, of each piece of text on its line and of
  // each image; the blocks that print whole; the lines of a free-text body.
  function measure(copy) {
    const origin = copy.getBoundingClientRect().top;
    const span = (r) => ({ top: r.top - origin, bottom: r.bottom - origin });
    const lines = [];
    const bodyLines = [];
    const freeBody = copy.querySelector('.ord-body:not(.has-meds)');
    const range = document.createRange();
    const walker = document.createTreeWalker(copy, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.data.trim()) continue;
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) {
        if (r.height <= 0) continue;
        lines.push(span(r));
        if (freeBody && freeBody.contains(node)) bodyLines.push(span(r));
      }
    }
    for (const img of copy.querySelectorAll('img')) lines.push(span(img.getBoundingClientRect()));
    const blocks = [...copy.querySelectorAll(WHOLE_BLOCKS)].map((el) => span(el.getBoundingClientRect()));
    const bottom = Math.max(copy.getBoundingClientRect().height, ...lines.map((l) => l.bottom));
    return { lines, blocks, bodyLines: byLine(bodyLines), bottom };
  }

  // One extent a line: pieces of text that overlap one another vertically (runs of another
  // direction or font) lie on one line.
  function byLine(spans) {
    const lines = [];
    for (const s of spans.sort((a, b) => a.top - b.top)) {
      const last = lines[lines.length - 1];
      if (last && s.top < last.bottom) last.bottom = Math.max(last.bottom, s.bottom);
      else lines.push(Object.assign({}, s));
    }
    return lines;
  }

  // Moves `cut` up to the top of every box that would cross it, as long as that box starts
  // below `from` (a box that starts above does not fit on one page anyway).
  function cutAbove(cut, from, boxes) {
    for (let moved = true; moved; ) {
      moved = false;
      for (const b of boxes) {
        if (b.top > from && b.top < cut && b.bottom > cut) {
          cut = b.top;
          moved = true;
        }
      }
    }
    return cut;
  }

  // Where the page that shows the copy from `from` on ends: at the foot of the text area at the
  // latest, never across a line, an image or a block that fits on a page. A free-text body cut
  // in two keeps three lines on each side, or goes to the next page whole.
  function pageEnd(from, area, m) {
    const whole = m.blocks.filter((b) => b.bottom - b.top <= area);
    let cut = cutAbove(from + area, from, whole.concat(m.lines));
    const body = m.bodyLines;
    const next = body.findIndex((l) => l.top >= cut);
    if (next > 0) {
      let keep = Math.max(0, Math.min(next, body.length - BODY_LINES_KEPT));
      if (body[0].top >= from && keep < BODY_LINES_KEPT) keep = 0;
      if (body[keep].top > from) cut = body[keep].top;
    }
    return cut > from ? cut : from + area;
  }

  // The window of the copy that each page shows: its top and its height.
  function pageWindows(copy) {
    const area = TEXT_HEIGHT;
    const m = measure(copy);
    const windows = [];
    let from = 0;
    while (m.bottom - from > area + 0.5) {
      const end = pageEnd(from, area, m);
      windows.push({ top: from, height: end - from });
      from = end;
    }
    windows.push({ top: from, height: area });
    return windows;
  }

  // One page box per window: the background as on the first page, then the window of a copy
  // of the sheet shifted up to the window's top.
  function pageBoxes(copy, bg) {
    return pageWindows(copy).map((w, i) => {
      const page = document.createElement('div');
      page.className = 'ord-print-page';
      page.style.height = PAGE_HEIGHT + 'px';
      const view = document.createElement('div');
      view.className = 'ord-print-window';
      view.style.height = w.height + 'px';
      const part = i === 0 ? copy : copy.cloneNode(true);
      part.style.top = -w.top + 'px';
      view.appendChild(part);
      page.append(bg.cloneNode(true), view);
      return page;
    });
  }

  // The paper is the print operation's, not the style sheet's: the shell presets it for this
  // one print from what the page declares.
  async function declareLayout(layout) {
    const shell = window.__SHELL__;
    if (shell && shell.print && typeof shell.print.setup === 'function') await shell.print.setup(layout);
  }

  async function print(sheetId, title) {
    if (state.printing) return;
    state.printing = true;
    const generation = state.settingsGeneration;
    const formerTitle = document.title;
    const root = $('ord-print-root');
    let done = false;
    const cleanup = () => {
      if (done) return;
      done = true;
      document.body.classList.remove('printing-ordonnance');
      if (root) {
        root.replaceChildren();
        root.classList.remove('ord-print-with-background', 'ord-print-measuring');
        root.style.width = '';
      }
      document.title = formerTitle;
      window.removeEventListener('afterprint', cleanup);
      state.printing = false;
    };
    try {
      const prefix = sheetId === 'oo-sheet' ? 'oo' : 'ord';
      const canPrint = translation('canPrint');
      if (canPrint && !(await canPrint(prefix))) return cleanup();
      if (generation !== state.settingsGeneration) return cleanup();
      const sheet = $(sheetId);
      if (!sheet || !root) throw new Error('feuille introuvable');
      const copy = printCopy(sheet);
      const bg = copy.querySelector(':scope > .ord-background');
      const assets = () =>
        withTimeout(waitForPrintAssets(root), PRINT_WAIT_MS, "les polices ou les images n'ont pas pu être chargées à temps");
      if (bg) {
        bg.remove();
        root.classList.add('ord-print-with-background', 'ord-print-measuring');
        root.style.width = TEXT_WIDTH + 'px';
        root.replaceChildren(bg, copy);
      } else {
        root.replaceChildren(copy);
      }
      await assets();
      if (generation !== state.settingsGeneration) return cleanup();
      if (bg) {
        root.replaceChildren(...pageBoxes(copy, bg));
        root.classList.remove('ord-print-measuring');
        root.style.width = '';
        await assets();
        if (generation !== state.settingsGeneration) return cleanup();
      }
      await withTimeout(declareLayout(bg ? 'ordonnance-decor' : 'ordonnance'), PRINT_WAIT_MS, "le format du papier n'a pas pu être réglé à temps");
      if (generation !== state.settingsGeneration) return cleanup();
      document.title = title || 'Ordonnance';
      document.body.classList.add('printing-ordonnance');
      window.addEventListener('afterprint', cleanup, { once: true });
      window.print();
      cleanup();
    } catch (err) {
      cleanup();
      Frame.notify("Impossible de préparer l'impression : " + errText(err, String(err)), 'error');
    }
  }

  function saveImpression() {
    return OrdonnanceSettings.save();
  }

  function toggleSecondDoctor() {
    const toggle = document.getElementById('profil-twodoc');
    const block = document.getElementById('profil-doc2');
    const on = !!(toggle && toggle.classList.contains('on'));
    if (toggle) toggle.setAttribute('aria-checked', on ? 'true' : 'false');
    if (block) block.style.display = on ? 'block' : 'none';
  }

  return {
    MAX_LOGO_BYTES, MAX_BACKGROUND_BYTES, FONT_FR, FONT_AR, FONTS, AR_FIELDS, HEADER_SOURCES, LABELS,
    validPng: (v, which) => validPng(v, which === 'background' ? BACKGROUND : LOGO),
    imageDimensions, load, save, importLogo, removeLogo, importBackground, removeBackground,
    setBackgroundOpacity, toggleArabic, cancelPending, headerValue,
    presentation, currentPresentation, fill, capture, blank, applyPresentation, print,
    setBodyMeds, setBodyText, setBodyEditable, bodyMeds, medItemsHTML, plainTextOnly, guardPaste, setFont,
    saveImpression, toggleSecondDoctor, queueProfilSave,
    get state() {
      return Object.assign({}, state);
    },
  };
})();
