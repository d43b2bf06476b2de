// Prescription print settings, the filling of the A5 prescription sheets and their printing.
// Loaded in the page head: nothing here touches an element until it is called. The frame's
// helpers (invoke, notify, esc, _ask) and the working copy are read at call time.

// One road for every writer of "halvexis_profil" (this panel and the profile panel). Each
// writer hands a function that builds the whole value from the profile as it stands when its
// turn comes, so a writer never sends a copy made before another writer's save answered.
// Answers the stored value; rejects with the command's error. `keep(value)` decides, after
// the answer, whether the value becomes the page's copy (false once the application locked).
let _profilSaveQueue = Promise.resolve();
function queueProfilSave(build, keep) {
  const run = async () => {
    const base = __profilCache && typeof __profilCache === 'object' && !Array.isArray(__profilCache) ? __profilCache : {};
    const value = build(JSON.parse(JSON.stringify(base)));
    await invoke('save_setting', { keyName: 'halvexis_profil', value });
    if (typeof keep !== 'function' || keep(value)) __profilCache = value;
    return value;
  };
  const result = _profilSaveQueue.then(run, run);
  _profilSaveQueue = result.catch(() => {});
  return result;
}

const OrdonnanceSettings = (() => {
  const MAX_LOGO_BYTES = 200 * 1024;
  const MAX_BACKGROUND_BYTES = 750 * 1024;
  const FONT_FR = "'Times New Roman', Times, serif";
  const FONT_AR = "'Noto Sans Arabic', sans-serif";
  const FONTS = [FONT_FR, FONT_AR, "'Arial', sans-serif", "'Courier New', Courier, monospace", "'Inter', sans-serif"];
  const AR_FIELDS = ['name', 'specialty', 'name2', 'specialty2', 'services', 'address'];
  const HEADER_SOURCES = { name: 'nom', specialty: 'specialite', name2: 'nom2', specialty2: 'titre2' };
  const LOGO = { bytes: MAX_LOGO_BYTES, edge: 512 };
  const BACKGROUND = { bytes: MAX_BACKGROUND_BYTES, edge: 1754 };
  const PNG_PREFIX = 'data:image/png;base64,';
  const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
  const B64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const B64_RE = /^[A-Za-z0-9+/]+={0,2}$/;
  // Longest wait for the fonts and images of a print; past it the print is given up.
  const PRINT_WAIT_MS = 8000;

  const LABELS = {
    fr: {
      title: 'ORDONNANCE', nom: 'Nom :', prenom: 'Prénom :', age: 'Âge :', dateAfter: ' le :',
      body: 'Saisir les médicaments, posologie...', tel: 'Tél : ', mobile: 'Mobile : ', logo: 'Logo du cabinet',
    },
    ar: {
      title: 'وصفة طبية', nom: 'اللقب :', prenom: 'الاسم :', age: 'العمر :', dateAfter: ' في :',
      body: 'الأدوية وطريقة الاستعمال...', tel: 'الهاتف : ', mobile: 'المحمول : ', logo: 'شعار العيادة',
    },
  };

  const state = {
    pendingLogo: '',
    logoReading: false,
    pendingBackground: '',
    pendingOpacity: 0.2,
    backgroundReading: false,
    backgroundGeneration: 0,
    settingsSaving: false,
    settingsGeneration: 0,
    loadGeneration: 0,
    printing: false,
  };

  const $ = (id) => document.getElementById(id);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const text = (v) => (typeof v === 'string' ? v : '');
  const cutCodePoints = (s, n) => Array.from(s).slice(0, n).join('');
  const profile = () => (isObject(__profilCache) ? __profilCache : {});
  const practice = () => (isObject(__cabinetCache) ? __cabinetCache : {});
  const prefs = () => (isObject(profile().ordonnance) ? profile().ordonnance : {});
  const translation = (name) =>
    typeof OrdonnanceTranslation !== 'undefined' && OrdonnanceTranslation && typeof OrdonnanceTranslation[name] === 'function'
      ? OrdonnanceTranslation[name].bind(OrdonnanceTranslation)
      : null;
  const errText = (err, fallback) => (err && err.message) || (typeof err === 'string' && err) || fallback;

  // ── Images ──

  // The PNG data URL as the native check reads it: strict base64 (padding to a multiple of
  // four, no stray bits), size within the limit, signature, IHDR and both edges. Only the
  // head of the data is decoded.
  function validPng(value, limits) {
    if (value === '' || value === undefined || value === null) return '';
    if (typeof value !== 'string' || !value.startsWith(PNG_PREFIX)) return '';
    const data = value.slice(PNG_PREFIX.length);
    if (data.length > Math.ceil(limits.bytes / 3) * 4 || data.length % 4 !== 0 || !B64_RE.test(data)) return '';
    const pad = data.endsWith('==') ? 2 : data.endsWith('=') ? 1 : 0;
    if (pad > 0) {
      const last = B64_ALPHABET.indexOf(data[data.length - pad - 1]);
      if ((pad === 2 && (last & 15) !== 0) || (pad === 1 && (last & 3) !== 0)) return '';
    }
    const size = (data.length / 4) * 3 - pad;
    if (size < 33 || size > limits.bytes) return '';
    let head;
    try {
      head = atob(data.slice(0, 32));
    } catch (_) {
      return '';
    }
    const byte = (i) => head.charCodeAt(i);
    if (PNG_SIGNATURE.some((b, i) => byte(i) !== b) || head.slice(12, 16) !== 'IHDR') return '';
    const u32 = (i) => ((byte(i) << 24) | (byte(i + 1) << 16) | (byte(i + 2) << 8) | byte(i + 3)) >>> 0;
    const w = u32(16);
    const h = u32(20);
    return w > 0 && h > 0 && w <= limits.edge && h <= limits.edge ? value : '';
  }

  function validOpacity(v) {
    return typeof v === 'number' && Number.isFinite(v) && v >= 0.05 && v <= 1 ? v : 0.2;
  }

  // Width and height from the file's header, before anything is decoded.
  function imageDimensions(bytes) {
    const b = bytes;
    const u16 = (i) => (b[i] << 8) | b[i + 1];
    if (b.length >= 24 && PNG_SIGNATURE.every((x, i) => b[i] === x)) {
      const u32 = (i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
      return { width: u32(16), height: u32(20) };
    }
    if (!(b.length >= 2 && b[0] === 0xff && b[1] === 0xd8)) throw new Error('Choisissez une image PNG ou JPEG.');
    const frames = [0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf];
    let i = 2;
    while (i + 4 <= b.length) {
      if (b[i] !== 0xff) break;
      while (i < b.length && b[i] === 0xff) i++;
      if (i + 3 > b.length) break;
      const marker = b[i];
      if (marker === 0xda || marker === 0xd9) break;
      const start = i + 1;
      const len = u16(start);
      if (len < 2 || start + len > b.length) break;
      if (frames.includes(marker) && len >= 7) return { width: u16(start + 5), height: u16(start + 3) };
      i = start + len;
    }
    throw new Error('Image JPEG illisible.');
  }

  // The engine's own decoding error is not for the user: the caller's French text is.
  async function decodeImage(file, fallback) {
    const url = URL.createObjectURL(file);
    try {
      const img = new Image();
      img.src = url;
      await img.decode().catch(() => {
        throw new Error(fallback);
      });
      return img;
    } finally {
      URL.revokeObjectURL(url);
    }
  }

  // The decoded image redrawn as PNG at the first of the longest edges whose result passes the
  // check. The canvas takes the decoded size (a camera picture turned by its orientation tag
  // has its sides swapped against its header), and a picture is never enlarged.
  function reencode(img, edges, limits) {
    const w0 = img.naturalWidth;
    const h0 = img.naturalHeight;
    for (const edge of edges) {
      const scale = Math.min(1, edge / Math.max(w0, h0));
      const canvas = document.createElement('canvas');
      canvas.width = Math.max(1, Math.round(w0 * scale));
      canvas.height = Math.max(1, Math.round(h0 * scale));
      canvas.getContext('2d').drawImage(img, 0, 0, canvas.width, canvas.height);
      const url = validPng(canvas.toDataURL('image/png'), limits);
      if (url) return url;
    }
    return '';
  }

  const LOGO_READ = {
    maxFile: 2 * 1024 * 1024,
    tooHeavy: 'Le logo doit peser au maximum 2 Mo.',
    tooWide: 'Le logo doit mesurer au maximum 4096 pixels par côté.',
    edges: [512, 384, 256],
    limits: LOGO,
    tooBig: 'Ce logo reste trop volumineux. Choisissez une image plus simple.',
    fallback: 'Impossible de lire ce logo.',
  };
  const BACKGROUND_READ = {
    maxFile: 8 * 1024 * 1024,
    tooHeavy: 'L’image de fond doit peser au maximum 8 Mo.',
    tooWide: 'L’image de fond doit mesurer au maximum 4096 pixels par côté.',
    edges: [1754, 1404, 1053],
    limits: BACKGROUND,
    tooBig: 'Cette image reste trop volumineuse. Choisissez un fond plus simple.',
    fallback: 'Impossible de lire cette image de fond.',
  };

  // Checks the chosen file before decoding it, then answers its PNG data URL.
  async function readImage(file, how) {
    if (file.size > how.maxFile) throw new Error(how.tooHeavy);
    const head = new Uint8Array(await file.slice(0, 256 * 1024).arrayBuffer());
    const { width, height } = imageDimensions(head);
    if (width === 0 || height === 0 || width > 4096 || height > 4096) throw new Error(how.tooWide);
    const url = reencode(await decodeImage(file, how.fallback), how.edges, how.limits);
    if (!url) throw new Error(how.tooBig);
    return url;
  }

  // ── The panel ──

  function busy() {
    return state.logoReading || state.backgroundReading || state.settingsSaving;
  }

  function updateControls() {
    const set = (id, disabled) => {
      const el = $(id);
      if (el) el.disabled = disabled;
    };
    const b = busy();
    set('ord-settings-save', b);
    set('ord-settings-logo-import', b);
    set('ord-settings-background-import', b);
    set('ord-settings-background-remove', b || !state.pendingBackground);
    set('ord-settings-background-opacity', b || !state.pendingBackground);
    set('ord-settings-logo-remove', state.logoReading || !state.pendingLogo);
  }

  function showImage(img, url) {
    if (!img) return;
    if (url) img.src = url;
    else img.removeAttribute('src');
    img.hidden = !url;
  }

  function drawLogo() {
    showImage($('ord-settings-logo-preview'), state.pendingLogo);
    const empty = $('ord-settings-logo-empty');
    if (empty) empty.hidden = !!state.pendingLogo;
    updateControls();
  }

  function drawBackground() {
    const img = $('ord-settings-background-preview');
    showImage(img, state.pendingBackground);
    if (img) img.style.opacity = String(state.pendingOpacity);
    const pct = Math.round(state.pendingOpacity * 100);
    const range = $('ord-settings-background-opacity');
    if (range) range.value = String(pct);
    const out = $('ord-settings-background-opacity-value');
    if (out) out.textContent = pct + ' %';
    const empty = $('ord-settings-background-empty');
    if (empty) empty.hidden = !!state.pendingBackground;
    updateControls();
  }

  function emptyInput(id) {
    const el = $(id);
    if (el) el.value = '';
  }

  function specialtyLabel(v) {
    const f = translation('specialtyLabel');
    return f ? text(f(v)) : '';
  }

  // The stored Arabic text of a header key, or empty once the French text it was made from
  // has changed in the profile.
  function headerValue(key) {
    const s = prefs();
    const arabic = isObject(s.arabic) ? s.arabic : {};
    const sources = isObject(s.arabicSources) ? s.arabicSources : {};
    const source = HEADER_SOURCES[key];
    if (source && typeof sources[key] === 'string' && sources[key] !== text(profile()[source])) return '';
    return text(arabic[key]);
  }

  function toggleArabic() {
    const lang = $('ord-settings-language');
    const block = $('ord-settings-arabic');
    if (block) block.style.display = lang && lang.value === 'ar' ? 'block' : 'none';
  }

  function load() {
    state.loadGeneration++;
    const s = prefs();
    const p = profile();
    const setValue = (id, v) => {
      const el = $(id);
      if (el) el.value = v;
    };
    setValue('ord-settings-language', s.language === 'ar' ? 'ar' : 'fr');
    setValue('ord-settings-city', text(s.city) || 'Alger');
    setValue('ord-settings-city-ar', text(s.cityAr));
    for (const key of AR_FIELDS) {
      const el = $('ord-settings-ar-' + key);
      if (!el) continue;
      let v = headerValue(key);
      if (!v && key === 'specialty') v = specialtyLabel(p.specialite);
      if (!v && key === 'specialty2') v = specialtyLabel(p.titre2);
      el.value = v;
      if (HEADER_SOURCES[key]) el.dataset.ordSource = text(p[HEADER_SOURCES[key]]);
    }
    state.pendingLogo = validPng(s.logo, LOGO);
    emptyInput('ord-settings-logo-file');
    drawLogo();
    state.backgroundGeneration++;
    state.backgroundReading = false;
    state.pendingBackground = validPng(s.background, BACKGROUND);
    state.pendingOpacity = validOpacity(s.backgroundOpacity);
    emptyInput('ord-settings-background-file');
    drawBackground();
    toggleArabic();
  }

  async function importLogo(input) {
    const file = input && input.files && input.files[0];
    if (!file || busy()) return;
    state.logoReading = true;
    updateControls();
    try {
      state.pendingLogo = await readImage(file, LOGO_READ);
      drawLogo();
    } catch (err) {
      notify(errText(err, LOGO_READ.fallback), 'error');
    } finally {
      input.value = '';
      state.logoReading = false;
      updateControls();
    }
  }

  async function removeLogo() {
    if (!state.pendingLogo || state.logoReading) return;
    const yes = await _ask('Retirer le logo des prochaines ordonnances ? Les ordonnances sauvegardées conserveront leur logo.');
    if (!yes) return;
    state.pendingLogo = '';
    drawLogo();
  }

  async function importBackground(input) {
    const file = input && input.files && input.files[0];
    if (!file || busy()) return;
    const read = ++state.backgroundGeneration;
    const settings = state.settingsGeneration;
    const current = () => read === state.backgroundGeneration && settings === state.settingsGeneration;
    state.backgroundReading = true;
    updateControls();
    try {
      const url = await readImage(file, BACKGROUND_READ);
      if (current()) {
        state.pendingBackground = url;
        drawBackground();
      }
    } catch (err) {
      if (current()) notify(errText(err, BACKGROUND_READ.fallback), 'error');
    } finally {
      if (read === state.backgroundGeneration) {
        input.value = '';
        state.backgroundReading = false;
        updateControls();
      }
    }
  }

  function removeBackground() {
    if (state.backgroundReading || state.settingsSaving) return;
    state.pendingBackground = '';
    drawBackground();
  }

  function setBackgroundOpacity(percent) {
    state.pendingOpacity = validOpacity(Number(percent) / 100);
    drawBackground();
  }

  function trimmed(id) {
    const el = $(id);
    return el ? el.value.trim() : '';
  }

  // The prescription block as the panel shows it; `p` is the profile it will be saved into.
  function panelBlock(p) {
    const arabic = {};
    for (const key of AR_FIELDS) arabic[key] = trimmed('ord-settings-ar-' + key);
    const arabicSources = {};
    for (const [key, source] of Object.entries(HEADER_SOURCES)) {
      const el = $('ord-settings-ar-' + key);
      const kept = el && typeof el.dataset.ordSource === 'string' ? el.dataset.ordSource : null;
      arabicSources[key] = kept !== null ? kept : text(p[source]);
    }
    const lang = $('ord-settings-language');
    return {
      version: 1,
      language: lang && lang.value === 'ar' ? 'ar' : 'fr',
      logo: state.pendingLogo,
      background: state.pendingBackground,
      backgroundOpacity: state.pendingOpacity,
      city: cutCodePoints(trimmed('ord-settings-city'), 120) || 'Alger',
      cityAr: cutCodePoints(trimmed('ord-settings-city-ar'), 120),
      arabic,
      arabicSources,
    };
  }

  async function save() {
    if (busy()) return false;
    const generation = state.settingsGeneration;
    const loads = state.loadGeneration;
    state.settingsSaving = true;
    updateControls();
    const toggle = $('profil-twodoc');
    const twoDoctors = !!(toggle && toggle.classList.contains('on'));
    const second = { nom2: trimmed('profil-nom-2'), titre2: trimmed('profil-titre-2'), noco2: trimmed('profil-noco-2') };
    let block = null;
    try {
      await queueProfilSave(
        (p) => {
          block = panelBlock(p);
          return Object.assign(p, { twoDoctors }, second, { ordonnance: block });
        },
        () => generation === state.settingsGeneration
      );
      if (generation !== state.settingsGeneration) return false;
      // The panel was shown again while the save ran and then showed the older profile.
      if (loads !== state.loadGeneration) load();
      const refresh = translation('refresh');
      if (refresh) refresh();
      if (typeof _ordRefreshEmptySheet === 'function') _ordRefreshEmptySheet();
      notify('Paramètres enregistrés pour les nouvelles ordonnances.', 'success');
      return true;
    } catch (err) {
      if (generation === state.settingsGeneration) notify('Erreur de sauvegarde : ' + _errorText(err), 'error');
      return false;
    } finally {
      if (generation === state.settingsGeneration) {
        state.settingsSaving = false;
        updateControls();
      }
    }
  }

  function cancelPending() {
    state.settingsGeneration++;
    state.backgroundGeneration++;
    state.backgroundReading = false;
    state.settingsSaving = false;
    state.pendingBackground = '';
    state.pendingOpacity = 0.2;
    drawBackground();
    emptyInput('ord-settings-background-file');
    const root = $('ord-print-root');
    if (root) root.replaceChildren();
  }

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
      if (typeof _ordSetCurrentSize === 'function') _ordSetCurrentSize(p.size);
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
          '<span class="ord-med-name" dir="auto">' + esc(m.name) + '</span><span class="ord-med-fill"></span>' +
          '<span class="ord-med-dur" dir="auto">' + esc(m.dur) + '</span></div>' +
          '<div class="ord-med-pos" dir="auto">' + esc(m.pos) + '</div></div>'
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
      notify("Impossible de préparer l'impression : " + errText(err, String(err)), 'error');
    }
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

  return {
    MAX_LOGO_BYTES, MAX_BACKGROUND_BYTES, FONT_FR, FONT_AR, FONTS, AR_FIELDS, HEADER_SOURCES, LABELS,
    validPng: (v, which) => validPng(v, which === 'background' ? BACKGROUND : LOGO),
    imageDimensions, load, save, importLogo, removeLogo, importBackground, removeBackground,
    setBackgroundOpacity, toggleArabic, cancelPending, headerValue,
    presentation, currentPresentation, fill, capture, blank, applyPresentation, print,
    setBodyMeds, setBodyText, setBodyEditable, bodyMeds, medItemsHTML, plainTextOnly, guardPaste, setFont,
    get state() {
      return Object.assign({}, state);
    },
  };
})();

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
