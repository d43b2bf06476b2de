// Prescription print settings, the filling of the A5 prescription sheets and their printing.
// Loaded in the page head: nothing here touches an element until it is called. The frame's
// names (Native.invoke, Frame.notify, Html.esc, Dialogs._ask) and the working copy are read at
// call time.

// The pieces of this script each keep their own scope. What a later piece takes from an earlier
// one travels in one object on the global object under a registered symbol (no global name);
// the last piece takes it away as it gives the page the namespace.
(() => {
  const shared = {};
  globalThis[Symbol.for('tarnovelle.ordonnance-settings')] = shared;

  // One road for every writer of "halvexis_profil" (this panel and the profile panel). Each
  // writer hands a function that builds the whole value from the profile as it stands when its
  // turn comes, so a writer never sends a copy made before another writer's save answered.
  // Answers the stored value; rejects with the command's error. `keep(value)` decides, after
  // the answer, whether the value becomes the page's copy (false once the application locked).
  let _profilSaveQueue = Promise.resolve();
  function queueProfilSave(build, keep) {
    const run = async () => {
      const base = Frame.__profilCache && typeof Frame.__profilCache === 'object' && !Array.isArray(Frame.__profilCache) ? Frame.__profilCache : {};
      const value = build(JSON.parse(JSON.stringify(base)));
      await Native.invoke('save_setting', { keyName: 'halvexis_profil', value });
      if (typeof keep !== 'function' || keep(value)) Frame.setProfilCache(value);
      return value;
    };
    const result = _profilSaveQueue.then(run, run);
    _profilSaveQueue = result.catch(() => {});
    return result;
  }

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
  const profile = () => (isObject(Frame.__profilCache) ? Frame.__profilCache : {});
  const practice = () => (isObject(Frame.__cabinetCache) ? Frame.__cabinetCache : {});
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
      Frame.notify(errText(err, LOGO_READ.fallback), 'error');
    } finally {
      input.value = '';
      state.logoReading = false;
      updateControls();
    }
  }

  async function removeLogo() {
    if (!state.pendingLogo || state.logoReading) return;
    const yes = await Dialogs._ask('Retirer le logo des prochaines ordonnances ? Les ordonnances sauvegardées conserveront leur logo.');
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
      if (current()) Frame.notify(errText(err, BACKGROUND_READ.fallback), 'error');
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
      if (typeof Ordonnances !== 'undefined' && typeof Ordonnances._ordRefreshEmptySheet === 'function') Ordonnances._ordRefreshEmptySheet();
      Frame.notify('Paramètres enregistrés pour les nouvelles ordonnances.', 'success');
      return true;
    } catch (err) {
      if (generation === state.settingsGeneration) Frame.notify('Erreur de sauvegarde : ' + Native._errorText(err), 'error');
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

  Object.assign(shared, {
    MAX_LOGO_BYTES, MAX_BACKGROUND_BYTES, FONT_FR, FONT_AR, FONTS, AR_FIELDS, HEADER_SOURCES, LOGO,
    BACKGROUND, PRINT_WAIT_MS, LABELS, state, $, isObject, text, cutCodePoints, profile, practice,
    prefs, translation, errText, validPng, imageDimensions, specialtyLabel, headerValue,
    toggleArabic, load, importLogo, removeLogo, importBackground, removeBackground,
    setBackgroundOpacity, save, cancelPending, queueProfilSave,
  });
})();
