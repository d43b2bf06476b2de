// The frame of the application page: the working copy of the practice data and its save
// helpers, page and settings-panel switching, toasts and theme (the dialogs: frame/dialogs.js).
// Screens that come later define their own functions; the frame calls them only when defined.

const Frame = (() => {
  function _byId(id) {
    return document.getElementById(id);
  }

  // ── Working copy ──
  // The three record arrays are only ever changed in place, so every screen that holds one of
  // them sees the same array.
  const PATIENTS = [];
  const CONSULTS = [];
  const APPTS = [];
  let __ordCache = [];
  let __profilCache = {};
  let __cabinetCache = {};

  // The prescriptions and the two settings are replaced whole (a load, the lock, the reset, a
  // save), by whichever script has the new value, through these.
  function setOrdCache(list) {
    __ordCache = list;
  }

  function setProfilCache(value) {
    __profilCache = value;
  }

  function setCabinetCache(value) {
    __cabinetCache = value;
  }

  // Element by element: a spread of tens of thousands of records could exceed the argument limit.
  function _replaceContent(target, items) {
    target.length = 0;
    for (const item of items) target.push(item);
  }

  // Reports a save. The caller has already changed the working copy and does not wait; a failure
  // leaves memory and database apart until the next load, and says so.
  function _fire(promise, successMsg) {
    Promise.resolve(promise).then(
      () => {
        if (typeof successMsg === 'string' && successMsg !== '') Frame.notify(successMsg, 'success');
      },
      (err) => {
        console.error('[Tarnovelle] Sauvegarde échouée :', err);
        Frame.notify('Erreur de sauvegarde : ' + Native._errorText(err), 'error');
      }
    );
  }

  // What a save changes besides its toast (the lists and screens drawn again) waits for the frame
  // that shows the toast: over years of records it takes longer than a toast may wait, and it would
  // share that frame. afterPaint runs fn in a task after the frame that shows what was changed
  // before it has been painted; afterSaved runs it that way once the save has answered (either
  // way), after the handlers attached to the save before it (its toast).
  function afterPaint(fn) {
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(fn, 0)));
  }

  function afterSaved(saved, fn) {
    const later = () => afterPaint(fn);
    Promise.resolve(saved).then(later, later);
  }

  // Whether a screen's page is the one shown: a hidden screen is drawn when it is next opened.
  function pageShown(name) {
    const page = _byId('page-' + name);
    return !!page && page.classList.contains('active');
  }

  // ── One save in flight per record and per settings key ──
  // Two saves of the same record sent one after the other may be served in either order, so the
  // older copy could win. While one is in flight only the latest waits; it goes when the first
  // has answered, and every caller that waited gets that answer. A deletion waits behind the
  // writes queued before it; once it is queued, no later write may store the record again.
  const _saveLanes = new Map();
  const _deletedRecords = new Set();
  const DELETED_RECORD_ERROR = 'Enregistrement supprimé entre-temps : la modification n\'a pas été enregistrée.';

  function _laneSave(key, send) {
    if (_deletedRecords.has(key)) return Promise.reject(DELETED_RECORD_ERROR);
    return _laneQueue(key, 'next', send);
  }

  // A refused deletion leaves the record stored: it may be written again.
  function _laneDelete(key, send) {
    _deletedRecords.add(key);
    return _laneQueue(key, 'del', send).catch((err) => {
      _deletedRecords.delete(key);
      throw err;
    });
  }

  function _laneQueue(key, slot, send) {
    let lane = _saveLanes.get(key);
    if (!lane) {
      lane = { busy: false, next: null, del: null };
      _saveLanes.set(key, lane);
    }
    return new Promise((resolve, reject) => {
      if (lane[slot]) {
        lane[slot].send = send;
        lane[slot].waiters.push({ resolve, reject });
      } else {
        lane[slot] = { send, waiters: [{ resolve, reject }] };
      }
      _pumpLane(key, lane);
    });
  }

  function _pumpLane(key, lane) {
    if (lane.busy || !(lane.next || lane.del)) return;
    const slot = lane.next ? 'next' : 'del';
    const job = lane[slot];
    lane[slot] = null;
    lane.busy = true;
    let sent;
    try {
      sent = Promise.resolve(job.send());
    } catch (err) {
      sent = Promise.reject(err);
    }
    sent.then(
      (v) => job.waiters.forEach((w) => w.resolve(v)),
      (e) => job.waiters.forEach((w) => w.reject(e))
    ).finally(() => {
      lane.busy = false;
      if (lane.next || lane.del) _pumpLane(key, lane);
      else _saveLanes.delete(key);
    });
  }

  // Every write and deletion of a record goes through its record's lane: the kind, its save
  // command and the argument carrying the record, its delete command.
  const RECORD_COMMANDS = {
    patient: { save: 'save_patient_data', arg: 'patient', del: 'delete_patient' },
    consult: { save: 'save_consultation', arg: 'consult', del: 'delete_consultation' },
    appt: { save: 'save_appointment', arg: 'appointment', del: 'delete_appointment' },
    ord: { save: 'save_prescription', arg: 'prescription', del: 'delete_prescription' },
  };

  function _sendRecord(kind, record) {
    const c = RECORD_COMMANDS[kind];
    return _laneSave(kind + ':' + (record && record.id), () => Native.invoke(c.save, { [c.arg]: record }));
  }

  function _deleteRecord(kind, id) {
    const c = RECORD_COMMANDS[kind];
    const key = String(id);
    return _laneDelete(kind + ':' + key, () => Native.invoke(c.del, { id: key }));
  }

  // A record command named as the native side names it, through its record's lane.
  function recordCommand(cmd, args) {
    for (const [kind, c] of Object.entries(RECORD_COMMANDS)) {
      if (cmd === c.save) return _sendRecord(kind, args[c.arg]);
      if (cmd === c.del) return _deleteRecord(kind, args.id);
    }
    return Promise.reject('Commande inconnue : ' + cmd);
  }

  function _sendConsult(c) {
    return _sendRecord('consult', c);
  }

  function _sendAppt(a) {
    return _sendRecord('appt', a);
  }

  function _sendPatient(p) {
    return _sendRecord('patient', p);
  }

  function _deleteConsultQueued(id) {
    return _deleteRecord('consult', id);
  }

  // ── One creation at a time for each kind of record ──
  // A new record joins the working copy only once its save has answered, so a second trigger
  // meanwhile (a double click, Enter after a click, a shortcut, another dialog) would find nothing
  // like it and make it twice. Every way of creating one kind of record takes the same guard:
  // `creating(kind)` tells whether one is on its way.
  const _creations = new Set();

  function creating(kind) {
    return _creations.has(kind);
  }

  // Sends a new record through `send` unless a creation of its kind is on its way; `busy(true)`
  // before and `busy(false)` once it answered let the caller disable what it shows. Answers false
  // when nothing was sent, true once stored; a refusal rejects.
  async function createOnce(kind, send, busy) {
    if (_creations.has(kind)) return false;
    _creations.add(kind);
    if (busy) busy(true);
    try {
      await send();
    } finally {
      _creations.delete(kind);
      if (busy) busy(false);
    }
    return true;
  }

  // A settings value, one save in flight per key: each caller's promise settles with the save that
  // carried its value, or with the save of the later value that replaced it while it waited.
  // "halvexis_profil" keeps the one queue of its own that every writer of the profile takes
  // (`OrdonnanceSettings.queueProfilSave`, ui/ordonnance-settings.js): a whole value written here
  // waits its turn there and leaves the page's copy to the caller, as a value of this lane does.
  function saveSettingQueued(keyName, value) {
    if (keyName === 'halvexis_profil') return OrdonnanceSettings.queueProfilSave(() => value, () => false);
    return _laneSave('setting:' + keyName, () => Native.invoke('save_setting', { keyName, value }));
  }

  // ── Patient records ──
  const PATIENT_COLORS = ['#2563EB', '#059669', '#D97706', '#7C3AED', '#DC2626', '#0891B2'];

  // Every way of creating a patient starts from here: a new id, the avatar colour by the number of
  // patients, no alerts or visits, the creation day (UTC) and "—" for an unknown phone or address.
  // The creator's own fields complete or replace these.
  function newPatientRecord(fields) {
    return {
      id: crypto.randomUUID(),
      phone: '—',
      address: '—',
      color: PATIENT_COLORS[PATIENTS.length % PATIENT_COLORS.length],
      alerts: [],
      visits: [],
      // The UTC day, as every stored record has it and as the dashboard's new-patient count reads it.
      createdAt: new Date().toISOString().slice(0, 10),
      ...fields,
    };
  }

  function _saveConsult(c) {
    _fire(_sendConsult(c));
  }

  async function loadClinicData() {
    const [patients, consults, appts] = await Promise.all([
      Native.invoke('get_all_patients'),
      Native.invoke('get_all_consultations'),
      Native.invoke('get_all_appointments'),
    ]);
    if (Array.isArray(patients)) _replaceContent(PATIENTS, patients);
    if (Array.isArray(consults)) _replaceContent(CONSULTS, consults);
    if (Array.isArray(appts)) _replaceContent(APPTS, appts);
    // Older consultations kept their date as shown on screen; store them as ISO once.
    for (const c of CONSULTS) {
      if (c && typeof c.date === 'string' && Helpers.FR_DATE_RE.test(c.date)) {
        c.date = Helpers.toIso(c.date);
        _saveConsult(c);
      }
    }
  }

  // ── Screens ──
  // Each screen registers itself from its own script, as it loads, with what the frame calls on it:
  //   name   the id of its page (page-<name>), shown by goPage;
  //   draw   drawn by goPage each time its page is shown;
  //   fill   its drawings from the working copy: { label, run, startup, redraw }, where `startup`
  //          and `redraw` are the drawing's rank in the start-up's drawing (frame/startup.js) and in
  //          the redrawing after the lock's wipe or the reset of all data (lock/lock.js); a drawing
  //          without a rank for one of them is left out of it;
  //   load   its panels' fillings from the stored settings: [{ label, run }], run in their order by
  //          the start-up and after the reset of all data (screenLoads); a filling that reads a
  //          setting returns its promise;
  //   clear  empties what the screen keeps of the practice beside the frame's working copy, when
  //          the lock or the reset of all data empties it (clearScreens);
  // and with what the overlay, Escape and the shortcuts do for it (frame/dialogs.js):
  //   dialogs        its dialogs that need more than being shown, by element id:
  //                  { opening, closing, inUse }, each optional: `opening()` prepares the dialog
  //                  once it is shown, before it is the open one; `closing()` runs while it is still
  //                  the open one, before the overlay closes; `inUse()` tells whether it holds what
  //                  the user typed, for a dialog whose fields alone do not tell it;
  //   overlayClosed  what the screen does each time the overlay has closed, whichever dialog was
  //                  open, run in the screens' order of registration;
  //   escapeLayers   what it draws above the dialogs, which Escape closes first, one at a time:
  //                  [{ id, close, rank }], `id` the element that shows the layer, `rank` its place
  //                  among the layers of all the screens, topmost (1) first;
  //   onEscape       what Escape closes beside the overlay when no such layer was shown;
  //   shortcuts      its Ctrl shortcuts: [{ key, when, rank, run }], `key` as the event gives it,
  //                  `when` the id of a dialog that must be shown for it (none: any time); where
  //                  screens give one key, the lowest `rank` that applies runs.
  // A part of the page without a page of its own (the consultation dialog) registers its entries
  // under its own name.
  // The two ranks of the drawings differ on purpose: the start-up draws the tasks first and the
  // prescriptions before the figures, the redrawing draws the tasks after the lists and the
  // prescriptions last, and only the redrawing draws the catalogue of medicines. Each keeps the
  // order it has always had.
  const SCREENS = [];

  function registerScreen(screen) {
    SCREENS.push(screen);
  }

  // The drawings of one of the two (`startup` or `redraw`), in its order.
  function screenDrawings(hook) {
    return SCREENS
      .flatMap((s) => s.fill || [])
      .filter((d) => Number.isFinite(d[hook]))
      .sort((a, b) => a[hook] - b[hook]);
  }

  function screenLoads() {
    return SCREENS.flatMap((s) => s.load || []);
  }

  // Runs one hook of every screen that has it, in their order of registration.
  function screensDo(hook) {
    for (const s of SCREENS) if (s[hook]) s[hook]();
  }

  function clearScreens() {
    screensDo('clear');
  }

  // What the screens declare under one name, all together: their lists joined, ordered by rank.
  // An entry without a rank comes after the ranked ones, in its order of registration.
  function screensDeclared(part) {
    const rank = (entry) => (Number.isFinite(entry.rank) ? entry.rank : Number.MAX_SAFE_INTEGER);
    return SCREENS.flatMap((s) => s[part] || []).sort((a, b) => rank(a) - rank(b));
  }

  // The declared part of the dialog with this id, from the screen that owns it (null: none).
  function screenDialog(id) {
    const owner = SCREENS.find((s) => s.dialogs && Object.prototype.hasOwnProperty.call(s.dialogs, id));
    return owner ? owner.dialogs[id] : null;
  }

  // ── Pages ──
  function _navHighlight(pageId) {
    if (pageId === 'dashboard') return 'dashboard';
    if (pageId === 'parametres') return null;
    return 'cabinet';
  }

  function goPage(pageId) {
    document.querySelectorAll('.page').forEach((p) => p.classList.remove('active'));
    const page = _byId('page-' + pageId);
    if (page) page.classList.add('active');
    const highlight = _navHighlight(pageId);
    document.querySelectorAll('#mainNav [data-page]').forEach((b) => {
      b.classList.toggle('active', b.dataset.page === highlight);
    });
    const screen = SCREENS.find((s) => s.name === pageId);
    if (screen && screen.draw) screen.draw();
  }

  const SET_PANELS = ['profil', 'cabinet', 'impression', 'securite', 'donnees', 'danger', 'apropos'];

  function showSet(panel, el) {
    document.querySelectorAll('.set-nav-item').forEach((i) => i.classList.remove('active'));
    if (el) el.classList.add('active');
    for (const key of SET_PANELS) {
      const p = _byId('set-' + key);
      if (p) p.style.display = key === panel ? 'block' : 'none';
    }
    if (panel === 'impression' && typeof OrdonnanceSettings !== 'undefined' && OrdonnanceSettings &&
        typeof OrdonnanceSettings.load === 'function') {
      OrdonnanceSettings.load();
    }
  }

  // ── Telling the user ──
  const TOAST_ICONS = { success: '✓', error: '✕' };

  function notify(msg, type) {
    type = type || 'info';
    const container = _byId('toast-container');
    if (!container) return;
    const toast = document.createElement('div');
    toast.className = 'toast ' + type;
    toast.innerHTML = '<span class="toast-icon">' + (TOAST_ICONS[type] || 'ℹ') + '</span><span>' + Html.esc(msg) + '</span>';
    container.appendChild(toast);
    if (type === 'success') Session.Haptics.success();
    else if (type === 'error') Session.Haptics.error();
    else Session.Haptics.pop();
    setTimeout(() => {
      toast.classList.add('hiding');
      setTimeout(() => toast.remove(), 220);
    }, 3000);
  }

  const _msgTimers = new WeakMap();

  function showMsg(elId, msg, type) {
    const el = _byId(elId);
    if (!el) return;
    const ok = type === 'success';
    el.textContent = msg;
    el.style.cssText = 'display:block;padding:8px 14px;border-radius:8px;font-size:13px;font-weight:500;' +
      (ok ? 'background:var(--green-light);color:var(--green);' : 'background:var(--red-light);color:var(--red);');
    clearTimeout(_msgTimers.get(el));
    _msgTimers.set(el, setTimeout(() => {
      el.style.display = 'none';
    }, 3500));
  }

  // ── Legacy drafts ──
  function showDraftBanner(visible) {
    const banner = _byId('draft-banner');
    if (banner) banner.style.display = visible ? 'flex' : 'none';
  }

  function discardDraft() {
    try {
      for (let i = localStorage.length - 1; i >= 0; i--) {
        const k = localStorage.key(i);
        if (k && k.startsWith('halv_draft_')) localStorage.removeItem(k);
      }
    } catch (err) {
      console.error('[Tarnovelle] Brouillons illisibles :', err);
    }
    showDraftBanner(false);
  }

  // ── Theme ──
  function _styleThemeLabel(label, selected) {
    label.style.cssText = 'display:flex;align-items:center;gap:7px;padding:9px 16px;border-radius:8px;cursor:pointer;font-size:13px;' +
      (selected
        ? 'border:2px solid var(--primary);font-weight:500;background:var(--primary-light);'
        : 'border:1px solid var(--border);font-weight:400;background:none;');
  }

  function applyTheme(theme) {
    const dark = theme === 'sombre';
    document.body.classList.toggle('dark', dark);
    const clair = _byId('lbl-clair');
    const sombre = _byId('lbl-sombre');
    if (clair) _styleThemeLabel(clair, !dark);
    if (sombre) _styleThemeLabel(sombre, dark);
  }

  function toggleTheme() {
    const next = document.body.classList.contains('dark') ? 'clair' : 'sombre';
    const radio = _byId('pref-theme-' + next);
    if (radio) radio.checked = true;
    const prefs = { theme: next, sound: Sounds._soundSwitchOn() };
    // The preferences panel saves the same key: one queue keeps the two in order.
    _fire(saveSettingQueued('halvexis_prefs', prefs));
    applyTheme(next);
    updateThemeBtn();
  }

  const SUN_ICON = '<circle cx="12" cy="12" r="5"/><path d="M12 1v2M12 21v2M4.22 4.22l1.42 1.42M18.36 18.36l1.42 1.42M1 12h2M21 12h2M4.22 19.78l1.42-1.42M18.36 5.64l1.42-1.42"/>';
  const MOON_ICON = '<path d="M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z"/>';

  function updateThemeBtn() {
    const icon = _byId('themeIcon');
    if (icon) icon.innerHTML = document.body.classList.contains('dark') ? SUN_ICON : MOON_ICON;
  }

  // ── Handlers that need no data, attached as the script loads ──
  document.querySelectorAll('#mainNav [data-page]').forEach((b) => {
    b.addEventListener('click', () => goPage(b.dataset.page));
  });
  document.querySelectorAll('.cab-card[data-go]').forEach((card) => {
    card.addEventListener('click', () => goPage(card.dataset.go));
  });
  document.querySelectorAll('.set-nav-item[data-set]').forEach((item) => {
    item.addEventListener('click', () => showSet(item.dataset.set, item));
  });
  _byId('gearBtn').addEventListener('click', () => goPage('parametres'));
  _byId('themeBtn').addEventListener('click', toggleTheme);

  return {
    _byId, PATIENTS, CONSULTS, APPTS, setOrdCache, setProfilCache, setCabinetCache, _replaceContent, _fire, afterPaint, afterSaved, pageShown,
    _saveLanes, _laneSave, registerScreen, screenDrawings, screenLoads, screensDo, clearScreens,
    screensDeclared, screenDialog, _deleteRecord, recordCommand, _sendConsult, _sendAppt,
    _sendPatient, _deleteConsultQueued, creating, createOnce, saveSettingQueued, newPatientRecord,
    loadClinicData, goPage, showSet, notify, showMsg, showDraftBanner, discardDraft, applyTheme,
    updateThemeBtn,
    get __ordCache() {
      return __ordCache;
    },
    get __profilCache() {
      return __profilCache;
    },
    get __cabinetCache() {
      return __cabinetCache;
    },
  };
})();
