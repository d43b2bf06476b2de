// The prescription sheets: their presentation, filling, reading back and editing, shared by the
// print-settings preview, the prescriptions page and the consultation's prescription.
(() => {
  const shared = globalThis[Symbol.for('tarnovelle.ordonnance-settings')];
  const {
    FONT_FR, FONT_AR, FONTS, LOGO, BACKGROUND, LABELS, $, isObject, text, cutCodePoints, profile,
    practice, prefs, translation, validPng, specialtyLabel, headerValue,
  } = shared;

  // ── The sheet ──

  function presentation(s) {
    s = isObject(s) ? s : {};
    const language = s.language === 'ar' ? 'ar' : 'fr';
    const size = typeof s.size === 'number' && Number.isFinite(s.size) ? Math.min(24, Math.max(10, s.size)) : 14;
    return {
      version: 1,
      language,
      logo: validPng(s.logo, LOGO),
      background: validPng(s.background, BACKGROUND),
      backgroundOpacity:
        typeof s.backgroundOpacity === 'number' && Number.isFinite(s.backgroundOpacity)
          ? Math.min(1, Math.max(0.05, s.backgroundOpacity))
          : 0.2,
      city: typeof s.city === 'string' ? cutCodePoints(s.city, 120) : 'Alger',
      font: FONTS.includes(s.font) ? s.font : language === 'ar' ? FONT_AR : FONT_FR,
      size,
      twoDoctors: !!s.twoDoctors,
    };
  }

  function currentPresentation() {
    const s = prefs();
    const ar = s.language === 'ar';
    const city = (ar && text(s.cityAr)) || text(s.city) || 'Alger';
    return presentation(Object.assign({}, s, { city, twoDoctors: !!profile().twoDoctors }));
  }

  const field = (prefix, name) => $(prefix + '-' + name);
  const AUTO_DIR = ['d1-name', 'd1-titre', 'd1-noco', 'd2-name', 'd2-titre', 'd2-noco', 'services', 'date', 'nom', 'prenom', 'age', 'body', 'foot-adresse', 'foot-tel', 'foot-mobile'];
  const AR_DOCTOR_TITLE = /^(?:د\s*[.:]|د\s+|(?:الدكتور|الدكتورة|دكتور|دكتورة|الطبيب|الطبيبة)\s)/u;

  function arabicDoctorName(name) {
    const rest = name.trim().replace(/^dr(?:\.\s*|\s+)/i, '');
    if (rest === '' || AR_DOCTOR_TITLE.test(rest)) return rest;
    return 'د. ' + rest;
  }

  // In an element holding text only: the doctors' names with an Arabic title.
  function applyArabicTitles(root, lang) {
    if (lang !== 'ar') return;
    for (const el of root.querySelectorAll('.ord-doc-name')) {
      const name = el.textContent;
      if (name.trim() !== '') el.textContent = arabicDoctorName(name);
    }
  }

  // Numbers of the telephone items keep their order inside an Arabic line.
  function isolateMixedText(root) {
    for (const el of root.querySelectorAll('.ord-foot-phone')) {
      if (el.querySelector('bdi')) continue;
      const t = el.textContent;
      const m = /^([^:：]*[:：]\s*)([\s\S]+)$/.exec(t);
      if (!m) continue;
      const bdi = document.createElement('bdi');
      bdi.dir = 'ltr';
      bdi.textContent = m[2];
      el.replaceChildren(document.createTextNode(m[1]), bdi);
    }
  }

  function setLabel(sheet, cls, value) {
    const el = sheet.querySelector('.' + cls);
    if (el) el.textContent = value;
  }

  function apply(prefix, p) {
    const sheet = field(prefix, 'sheet');
    if (!sheet) return;
    p = presentation(p);
    const labels = LABELS[p.language];
    sheet._ordPresentation = p;
    sheet.lang = p.language;
    sheet.dir = p.language === 'ar' ? 'rtl' : 'ltr';
    setFont(sheet, p.language === 'ar' ? FONT_AR : p.font);
    sheet.style.fontSize = p.size + 'px';

    for (const old of sheet.querySelectorAll(':scope > .ord-background')) old.remove();
    sheet.classList.toggle('has-background', !!p.background);
    if (p.background) {
      const bg = document.createElement('img');
      bg.className = 'ord-background';
      bg.alt = '';
      bg.setAttribute('aria-hidden', 'true');
      bg.draggable = false;
      bg.src = p.background;
      bg.style.opacity = String(p.backgroundOpacity);
      sheet.prepend(bg);
    }

    setLabel(sheet, 'ord-title', labels.title);
    setLabel(sheet, 'ord-lbl-nom', labels.nom);
    setLabel(sheet, 'ord-lbl-prenom', labels.prenom);
    setLabel(sheet, 'ord-lbl-age', labels.age);
    const dateLabel = sheet.querySelector('.ord-date-label');
    if (dateLabel) {
      const city = document.createElement('bdi');
      city.textContent = p.city;
      dateLabel.replaceChildren(city, document.createTextNode(labels.dateAfter));
    }
    const body = field(prefix, 'body');
    if (body) body.dataset.ph = labels.body;
    // An Arabic body is right-to-left as a whole, even when it begins with a Latin medication
    // name; the names, durations and instructions inside keep their own direction.
    for (const name of AUTO_DIR) {
      const el = field(prefix, name);
      if (el) el.dir = name === 'body' && p.language === 'ar' ? 'rtl' : 'auto';
    }

    const header = sheet.querySelector('.ord-header');
    if (header) {
      let brand = header.querySelector(':scope > .ord-brand');
      if (!brand) {
        brand = document.createElement('div');
        brand.className = 'ord-brand';
        header.prepend(brand);
      }
      brand.replaceChildren();
      brand.hidden = !p.logo;
      if (p.logo) {
        const img = document.createElement('img');
        img.src = p.logo;
        img.alt = labels.logo;
        img.draggable = false;
        brand.appendChild(img);
      }
    }

    if (prefix === 'ord') {
      if (typeof Ordonnances !== 'undefined' && typeof Ordonnances._ordSetCurrentSize === 'function') Ordonnances._ordSetCurrentSize(p.size);
      const select = $('ord-font-select');
      if (select) {
        select.value = p.language === 'ar' ? FONT_AR : p.font;
        select.disabled = p.language === 'ar';
      }
    }
    applyArabicTitles(sheet, p.language);
  }

  // Fills the presentation and the texts that depend on the language; the caller has already
  // written the fields.
  function fill(prefix, record) {
    const sheet = field(prefix, 'sheet');
    if (!sheet) return;
    const saved = isObject(record) && record.id !== undefined && record.id !== null && record.id !== '';
    let p;
    if (saved) {
      p = presentation(isObject(record.presentation) ? record.presentation : {});
      if (!('presentation' in record)) p.twoDoctors = text(record.d2Name) !== '' || !!profile().twoDoctors;
    } else {
      p = currentPresentation();
    }
    apply(prefix, p);

    if (saved && isObject(record.presentation)) {
      const own = {
        d1Name: 'd1-name', d1Titre: 'd1-titre', d1Noco: 'd1-noco', d2Name: 'd2-name', d2Titre: 'd2-titre',
        d2Noco: 'd2-noco', services: 'services', footAdresse: 'foot-adresse', footTel: 'foot-tel', footMobile: 'foot-mobile',
      };
      for (const [key, name] of Object.entries(own)) {
        const el = field(prefix, name);
        if (el && Object.prototype.hasOwnProperty.call(record, key)) el.textContent = text(record[key]);
      }
    }
    if (!saved && p.language === 'ar') {
      const put = (name, v) => {
        const el = field(prefix, name);
        if (el && v) el.textContent = v;
      };
      put('d1-name', headerValue('name'));
      put('d1-titre', headerValue('specialty') || specialtyLabel(profile().specialite));
      put('d2-name', headerValue('name2'));
      put('d2-titre', headerValue('specialty2') || specialtyLabel(profile().titre2));
      put('services', headerValue('services'));
      put('foot-adresse', headerValue('address'));
      const c = practice();
      const tel = field(prefix, 'foot-tel');
      if (tel) tel.textContent = text(c.telFixe) ? LABELS.ar.tel + text(c.telFixe) : '';
      const mobile = field(prefix, 'foot-mobile');
      if (mobile) mobile.textContent = text(c.mobile) ? LABELS.ar.mobile + text(c.mobile) : '';
      const age = field(prefix, 'age');
      if (age && / ans$/.test(age.textContent)) age.textContent = age.textContent.replace(/ ans$/, ' سنة');
    }
    const second = field(prefix, 'doctor-2-wrap');
    if (second) second.hidden = !p.twoDoctors;
    applyArabicTitles(sheet, p.language);
    const load = translation('load');
    if (load) load(prefix, saved ? record : null);
    else if (saved && Array.isArray(record.bodyMeds) && record.bodyMeds.length > 0) setBodyMeds(prefix, record.bodyMeds);
    isolateMixedText(sheet);
  }

  // The body as numbered medication items; the items stay on the body for saving.
  function setBodyMeds(prefix, items) {
    const body = field(prefix, 'body');
    if (!body) return;
    const list = items.filter(isObject).map((m) => ({ name: text(m.name), pos: text(m.pos), dur: text(m.dur) }));
    body._ordMeds = list;
    body.classList.add('has-meds');
    body.innerHTML = medItemsHTML(list);
    applyBodyEditable(body);
  }

  function setBodyText(prefix, value) {
    const body = field(prefix, 'body');
    if (!body) return;
    body._ordMeds = null;
    body.classList.remove('has-meds');
    body.textContent = value;
    applyBodyEditable(body);
  }

  const MED_PARTS = '.ord-med-name, .ord-med-pos, .ord-med-dur';
  const MED_LINE_PARTS = '.ord-med-name, .ord-med-dur';

  // A body of medication items is edited part by part: only the names, instructions and
  // durations take the caret, since a saved item has no place for text typed into a number
  // circle or between two items. A free-text body is edited whole.
  function setBodyEditable(prefix, on) {
    const body = field(prefix, 'body');
    if (!body) return;
    body._ordEditable = !!on;
    applyBodyEditable(body);
  }

  function applyBodyEditable(body) {
    const on = !!body._ordEditable;
    const meds = body.classList.contains('has-meds');
    const set = (el, yes) => {
      if (yes) plainTextOnly(el);
      else el.removeAttribute('contenteditable');
    };
    set(body, on && !meds);
    for (const el of body.querySelectorAll(MED_PARTS)) set(el, on && meds);
  }

  // The duration and the instructions are drawn even when empty, so that they can be filled
  // in; an empty one takes no room once the sheet is not being edited.
  function medItemsHTML(items) {
    return items
      .map(
        (m, i) =>
          '<div class="ord-med"><div class="ord-med-row"><span class="ord-med-num">' + (i + 1) + '</span>' +
          '<span class="ord-med-name" dir="auto">' + Html.esc(m.name) + '</span><span class="ord-med-fill"></span>' +
          '<span class="ord-med-dur" dir="auto">' + Html.esc(m.dur) + '</span></div>' +
          '<div class="ord-med-pos" dir="auto">' + Html.esc(m.pos) + '</div></div>'
      )
      .join('');
  }

  // The medication lines the body still shows, or null for a free-text body.
  function bodyMeds(prefix) {
    const body = field(prefix, 'body');
    return body && body.classList.contains('has-meds') && Array.isArray(body._ordMeds) ? body._ordMeds : null;
  }

  // The font list is kept as written: the style reads it back in its own quoting.
  function setFont(sheet, font) {
    if (!FONTS.includes(font)) return;
    sheet._ordFont = font;
    sheet.style.fontFamily = font;
  }

  function capture(prefix) {
    const sheet = field(prefix, 'sheet');
    const kept = sheet && sheet._ordPresentation ? sheet._ordPresentation : currentPresentation();
    const size = sheet ? parseFloat(sheet.style.fontSize) : NaN;
    const second = field(prefix, 'doctor-2-wrap');
    return presentation(
      Object.assign({}, kept, {
        size: Number.isFinite(size) ? size : 14,
        font: sheet && FONTS.includes(sheet._ordFont) ? sheet._ordFont : FONT_FR,
        twoDoctors: !!(second && !second.hidden),
      })
    );
  }

  function blank() {
    const p = Object.assign(currentPresentation(), { logo: '', background: '', twoDoctors: true });
    apply('ord', p);
    const second = field('ord', 'doctor-2-wrap');
    if (second) second.hidden = false;
    const load = translation('load');
    if (load) load('ord', null);
  }

  function applyPresentation(prefix, p) {
    apply(prefix, p);
    const second = field(prefix, 'doctor-2-wrap');
    if (second) second.hidden = !presentation(p).twoDoctors;
  }

  // Pasted or dropped content enters a sheet as plain text only.
  function plainTextOnly(el) {
    try {
      el.contentEditable = 'plaintext-only';
    } catch (_) {
      el.contentEditable = 'true';
    }
    if (el.contentEditable !== 'plaintext-only') el.contentEditable = 'true';
  }

  // A medication's name and duration are one line each: the saved item reads them as such.
  const inOneLinePart = (target) => !!(target && target.closest && target.closest(MED_LINE_PARTS));

  function guardPaste(sheet) {
    sheet.addEventListener('paste', (e) => {
      if (!e.target.closest || !e.target.closest('[contenteditable]')) return;
      e.preventDefault();
      let t = e.clipboardData ? e.clipboardData.getData('text/plain') : '';
      if (inOneLinePart(e.target)) t = t.replace(/\s*[\r\n]+\s*/g, ' ');
      if (t) document.execCommand('insertText', false, t);
    });
    sheet.addEventListener('beforeinput', (e) => {
      if ((e.inputType === 'insertParagraph' || e.inputType === 'insertLineBreak') && inOneLinePart(e.target)) e.preventDefault();
    });
    sheet.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && inOneLinePart(e.target)) e.preventDefault();
    });
    sheet.addEventListener('drop', (e) => e.preventDefault());
  }

  Object.assign(shared, {
    presentation, currentPresentation, applyArabicTitles, isolateMixedText, fill, setBodyMeds,
    setBodyText, setBodyEditable, medItemsHTML, bodyMeds, setFont, capture, blank,
    applyPresentation, plainTextOnly, guardPaste,
  });
})();
