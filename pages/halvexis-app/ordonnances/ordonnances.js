// The prescriptions page (saved sheets, the editor). Its sheet and the one of the prescription
// overlay opened from a consultation (overlay.js, which also wires both once the body exists)
// are built by the same markup and filled by OrdonnanceSettings.

const Ordonnances = (() => {
  const ORD_FIELDS = [
    'ord-d1-name', 'ord-d1-titre', 'ord-d1-noco', 'ord-d2-name', 'ord-d2-titre', 'ord-d2-noco', 'ord-services',
    'ord-date', 'ord-nom', 'ord-prenom', 'ord-age', 'ord-body', 'ord-foot-adresse', 'ord-foot-tel', 'ord-foot-mobile',
  ];
  // The record key of each field, in the order of ORD_FIELDS.
  const ORD_KEYS = [
    'd1Name', 'd1Titre', 'd1Noco', 'd2Name', 'd2Titre', 'd2Noco', 'services',
    'date', 'nom', 'prenom', 'age', 'body', 'footAdresse', 'footTel', 'footMobile',
  ];

  let activeOrdId = null;
  let ordEditMode = false;
  let ordCurrentSize = 14;
  // Raised whenever the sheet shows something else; a save that answers later leaves it alone.
  let _ordSheetToken = 0;
  let _ordSaving = false;
  // Ids whose save or deletion has not answered yet: one change in flight per record.
  const _ordPending = new Set();

  function _ordIsRecord(r) {
    return r !== null && typeof r === 'object' && !Array.isArray(r);
  }

  function _ordSheetMarkup(prefix, withPlaceholders) {
    const id = (name) => ' id="' + prefix + '-' + name + '"';
    const ph = (t) => (withPlaceholders ? ' data-ph="' + Html.escAttr(t) + '"' : '');
    const doctor = (n) =>
      '<div class="ord-doctor"' + (n === 2 ? id('doctor-2-wrap') : '') + '>' +
      '<div class="ord-doc-name"' + id('d' + n + '-name') + ph('Nom du médecin') + '></div>' +
      '<div class="ord-doc-titre"' + id('d' + n + '-titre') + ph('Spécialité…') + '></div>' +
      '<div class="ord-doc-noco"' + id('d' + n + '-noco') + ph('N° CO') + '></div></div>';
    const patient = (name, label) =>
      '<span class="ord-pfield"><span class="ord-lbl-' + name + '">' + label + '</span> ' +
      '<span class="ord-field"' + id(name) + '></span></span>';
    return (
      '<div class="ord-header"><div class="ord-doctors">' + doctor(1) + doctor(2) + '</div>' +
      '<div class="ord-services"' + id('services') + '></div>' +
      '<div class="ord-date-line"><span class="ord-date-label"></span> <span class="ord-field ord-date"' + id('date') + '></span></div></div>' +
      '<div class="ord-patient">' + patient('nom', 'Nom :') + patient('prenom', 'Prénom :') + patient('age', 'Âge :') + '</div>' +
      '<div class="ord-title">ORDONNANCE</div>' +
      '<div class="ord-body"' + id('body') + '></div>' +
      '<div class="ord-footer"' + id('footer') + '><span' + id('foot-adresse') + '></span>' +
      '<span class="ord-foot-phone"' + id('foot-tel') + '></span><span class="ord-foot-phone"' + id('foot-mobile') + '></span></div>'
    );
  }

  function _ordSetEditableField(el, on) {
    if (!el) return;
    if (el.classList.contains('ord-body')) OrdonnanceSettings.setBodyEditable(el.id.replace(/-body$/, ''), on);
    else if (on) OrdonnanceSettings.plainTextOnly(el);
    else el.removeAttribute('contenteditable');
  }

  // ── Filling the page's sheet ──

  function ordSetLabel(label) {
    const el = Frame._byId('ord-toolbar-label');
    if (el) el.textContent = label;
  }

  function _ordSetCurrentSize(size) {
    ordCurrentSize = size;
  }

  function changeOrdSize(step) {
    ordCurrentSize = Math.min(24, Math.max(10, ordCurrentSize + step));
    const sheet = Frame._byId('ord-sheet');
    if (sheet) sheet.style.fontSize = ordCurrentSize + 'px';
  }

  function changeOrdFont(font) {
    const sheet = Frame._byId('ord-sheet');
    if (sheet) OrdonnanceSettings.setFont(sheet, font);
  }

  function ordItemLabel(r) {
    if (!_ordIsRecord(r)) return 'Ordonnance';
    if (Helpers.asString(r.customName)) return r.customName;
    const date = Helpers.asString(r.date);
    const suffix = date ? ' — ' + date : '';
    const names = [Helpers.asString(r.prenom), Helpers.asString(r.nom)].filter((s) => s !== '').join(' ');
    if (names) return names + suffix;
    const doctor = Helpers.asString(r.d1Name) || Helpers.asString(r.free1);
    if (doctor) return doctor + suffix;
    return date || 'Ordonnance';
  }

  function _ordListLabel(r) {
    return Helpers.asString(r.customName) || [Helpers.asString(r.prenom), Helpers.asString(r.nom)].filter((s) => s !== '').join(' ') ||
      Helpers.asString(r.d1Name) || Helpers.asString(r.free1) || '—';
  }

  function _ordFind(id) {
    return Frame.__ordCache.findIndex((r) => _ordIsRecord(r) && r.id !== undefined && r.id !== null && String(r.id) === id);
  }

  function ordFill(record) {
    const r = _ordIsRecord(record) ? record : {};
    const p = _ordIsRecord(Frame.__profilCache) ? Frame.__profilCache : {};
    const c = _ordIsRecord(Frame.__cabinetCache) ? Frame.__cabinetCache : {};
    const set = (name, v) => {
      const el = Frame._byId('ord-' + name);
      if (el) el.textContent = v;
    };
    let d1Name = Helpers.asString(r.d1Name) || (Helpers.asString(p.nom) ? 'Dr. ' + p.nom : '');
    let d1Titre = Helpers.asString(r.d1Titre) || Helpers.asString(p.specialite);
    let d1Noco = Helpers.asString(r.d1Noco) || Helpers.asString(p.noco);
    if (!d1Name) d1Name = Helpers.asString(r.free1);
    if (!d1Titre) d1Titre = [Helpers.asString(r.free2), Helpers.asString(r.free3)].filter((s) => s !== '').join('\n');
    if (!d1Noco) d1Noco = Helpers.asString(r.free4);
    set('d1-name', d1Name);
    set('d1-titre', d1Titre);
    set('d1-noco', d1Noco);
    const two = !!p.twoDoctors;
    const wrap = Frame._byId('ord-doctor-2-wrap');
    if (wrap) wrap.hidden = !(Helpers.asString(r.d2Name) !== '' || two);
    set('d2-name', Helpers.asString(r.d2Name) || (two ? Helpers.asString(p.nom2) : ''));
    set('d2-titre', Helpers.asString(r.d2Titre) || (two ? Helpers.asString(p.titre2) : ''));
    set('d2-noco', Helpers.asString(r.d2Noco) || (two ? Helpers.asString(p.noco2) : ''));
    set('services', Helpers.asString(r.services) || Helpers.asString(c.services));
    for (const key of ['date', 'nom', 'prenom', 'age']) set(key, Helpers.asString(r[key]));
    OrdonnanceSettings.setBodyText('ord', Helpers.asString(r.body));
    set('foot-adresse', Helpers.asString(r.footAdresse) || Helpers.asString(c.adresse));
    set('foot-tel', Helpers.asString(r.footTel) || (Helpers.asString(c.telFixe) ? 'Tél : ' + c.telFixe : ''));
    set('foot-mobile', Helpers.asString(r.footMobile) || (Helpers.asString(c.mobile) ? 'Mobile : ' + c.mobile : ''));
    OrdonnanceSettings.fill('ord', r);
  }

  function ordClear() {
    for (const id of ORD_FIELDS) {
      const el = Frame._byId(id);
      if (el) el.textContent = '';
    }
    ordFill({});
  }

  function ordSetEditable(on) {
    ordEditMode = on;
    for (const id of ORD_FIELDS) _ordSetEditableField(Frame._byId(id), on);
    const sheet = Frame._byId('ord-sheet');
    if (sheet) sheet.classList.toggle('editing', on);
    const edit = Frame._byId('ord-edit-btn');
    if (edit) edit.textContent = on ? 'Annuler' : 'Modifier';
    const save = Frame._byId('ord-save-btn');
    if (save) save.hidden = !on;
  }

  // After the print settings were saved: the empty sheet shows them at once.
  function _ordRefreshEmptySheet() {
    if (activeOrdId === null && !ordEditMode) ordClear();
  }

  function renderOrdonnances() {
    const list = Frame._byId('ord-list');
    if (!list) return;
    // The empty sheet follows the profile and practice as they are now (after the start-up reads).
    _ordRefreshEmptySheet();
    const records = Frame.__ordCache.filter(_ordIsRecord);
    if (records.length === 0) {
      list.innerHTML = '<div class="ord-list-empty">Aucune sauvegarde</div>';
      return;
    }
    list.innerHTML = records
      .map((r) => {
        const id = r.id === undefined || r.id === null ? '' : String(r.id);
        const selected = activeOrdId !== null && id === activeOrdId ? ' selected' : '';
        return (
          '<div class="ord-item' + selected + '" tabindex="0" data-ord-id="' + Html.escAttr(id) + '">' +
          '<div class="ord-item-text"><div class="ord-item-label">' + Html.esc(_ordListLabel(r)) + '</div>' +
          '<div class="ord-item-date">' + Html.esc(Helpers.asString(r.date)) + '</div></div>' +
          '<button type="button" class="ord-item-btn" data-ord-rename="' + Html.escAttr(id) + '" title="Renommer" aria-label="Renommer">✎</button>' +
          '<button type="button" class="ord-item-btn" data-ord-delete="' + Html.escAttr(id) + '" title="Supprimer" aria-label="Supprimer">×</button>' +
          '</div>'
        );
      })
      .join('');
  }

  // What the translation review asks of this page: the stored record the sheet shows (its id, or
  // null for a new sheet), and showing a record it has just stored as that saved sheet.
  function ordActiveId() {
    return activeOrdId;
  }

  function ordShowSaved(id, record) {
    _ordSheetToken++;
    activeOrdId = id;
    ordFill(record);
    ordSetEditable(false);
    ordSetLabel(record.customName);
    renderOrdonnances();
  }

  function ordLoad(id) {
    const i = _ordFind(String(id));
    if (i < 0) return;
    _ordSheetToken++;
    activeOrdId = String(id);
    ordSetEditable(false);
    ordFill(Frame.__ordCache[i]);
    ordSetLabel(ordItemLabel(Frame.__ordCache[i]));
    renderOrdonnances();
  }

  function _ordFocus(id) {
    const el = Frame._byId(id);
    if (el) el.focus();
  }

  function ordNouvellePrincipale() {
    _ordSheetToken++;
    activeOrdId = null;
    ordClear();
    Frame._byId('ord-date').textContent = Helpers.getTodayFr();
    ordSetEditable(true);
    ordSetLabel('Nouvelle ordonnance');
    renderOrdonnances();
    _ordFocus('ord-nom');
  }

  function ordNouvelle() {
    _ordSheetToken++;
    activeOrdId = null;
    OrdonnanceSettings.blank();
    for (const id of ORD_FIELDS) {
      const el = Frame._byId(id);
      if (el) el.textContent = '';
    }
    OrdonnanceSettings.setBodyText('ord', '\n'.repeat(11));
    const wrap = Frame._byId('ord-doctor-2-wrap');
    if (wrap) wrap.hidden = false;
    Frame._byId('ord-date').textContent = Helpers.getTodayFr();
    ordSetEditable(true);
    ordSetLabel('Nouvelle feuille');
    renderOrdonnances();
    _ordFocus('ord-d1-name');
  }

  function ordToggleEdit() {
    if (ordEditMode) {
      _ordSheetToken++;
      const i = activeOrdId === null ? -1 : _ordFind(activeOrdId);
      if (i >= 0) {
        ordFill(Frame.__ordCache[i]);
        ordSetLabel(ordItemLabel(Frame.__ordCache[i]));
      } else {
        ordClear();
        ordSetLabel('Ordonnances');
      }
      ordSetEditable(false);
      return;
    }
    ordSetEditable(true);
    ordSetLabel(activeOrdId !== null ? 'Modification en cours…' : 'Nouvelle feuille');
  }

  // "Name", "Name (1)", "Name (2)" ... the first that no other record carries.
  function _ordUniqueName(name, exceptId) {
    const taken = new Set(
      Frame.__ordCache
        .filter((r) => _ordIsRecord(r) && (exceptId === undefined || String(r.id) !== exceptId))
        .map((r) => r.customName)
    );
    if (!taken.has(name)) return name;
    for (let n = 1; ; n++) {
      const candidate = name + ' (' + n + ')';
      if (!taken.has(candidate)) return candidate;
    }
  }

  function _ordReadFields() {
    const out = {};
    ORD_FIELDS.forEach((id, i) => {
      const el = Frame._byId(id);
      const v = el ? (id === 'ord-body' ? el.innerText : el.textContent) : '';
      out[ORD_KEYS[i]] = v.trim();
    });
    if (out.date === '') out.date = Helpers.getTodayFr();
    return out;
  }

  function _ordMetadata() {
    if (typeof OrdonnanceTranslation !== 'undefined' && OrdonnanceTranslation && typeof OrdonnanceTranslation.metadata === 'function') {
      return OrdonnanceTranslation.metadata('ord');
    }
    return { bodyMeds: OrdonnanceSettings.bodyMeds('ord') };
  }

  // One command for one record, which counts as pending until it answers; a refusal shows its
  // text. Answers whether it went through.
  async function _ordSend(id, cmd, args) {
    _ordPending.add(id);
    try {
      await Frame.recordCommand(cmd, args);
      return true;
    } catch (err) {
      Frame.notify('Erreur de sauvegarde : ' + Native._errorText(err), 'error');
      return false;
    } finally {
      _ordPending.delete(id);
    }
  }

  // The record's fields as the sheet shows them, or null for an empty body.
  function _ordBuild() {
    const built = _ordReadFields();
    if (built.body === '') return null;
    return Object.assign(built, { presentation: OrdonnanceSettings.capture('ord') }, _ordMetadata());
  }

  async function ordSave() {
    if (_ordSaving || (activeOrdId !== null && _ordPending.has(activeOrdId))) return;
    const token = _ordSheetToken;
    let built = _ordBuild();
    if (!built) {
      Frame.notify("Le corps de l'ordonnance est vide.", 'error');
      return;
    }

    let record;
    if (activeOrdId !== null) {
      const i = _ordFind(activeOrdId);
      if (i < 0) {
        Frame.notify('Ordonnance introuvable.', 'error');
        return;
      }
      record = Object.assign({}, Frame.__ordCache[i], built);
    } else {
      const names = [built.prenom, built.nom].filter((s) => s !== '').join(' ');
      const proposed = names || 'Ordonnance du ' + built.date;
      const answer = window.prompt('Nom de sauvegarde :', proposed);
      if (answer === null) return;
      record = Object.assign({}, built, {
        customName: _ordUniqueName(answer.trim() || proposed),
        id: crypto.randomUUID(),
      });
    }

    const id = String(record.id);
    _ordSaving = true;
    const button = Frame._byId('ord-save-btn');
    if (button) button.disabled = true;
    let ok = false;
    let stored = false;
    try {
      // What was typed while a save was on its way goes out in a further save of the same
      // record, until the sheet holds nothing more than what is stored.
      for (;;) {
        ok = await _ordSend(id, 'save_prescription', { prescription: record });
        if (!ok) break;
        const i = _ordFind(id);
        if (i >= 0) Frame.__ordCache[i] = record;
        else Frame.__ordCache.unshift(record);
        stored = true;
        if (token !== _ordSheetToken) break;
        // The sheet shows this record from now on: a later save updates it.
        activeOrdId = id;
        const now = _ordBuild();
        if (!now) {
          Frame.notify("Le corps de l'ordonnance est vide.", 'error');
          ok = false;
          break;
        }
        if (JSON.stringify(now) === JSON.stringify(built)) break;
        built = now;
        record = Object.assign({}, record, now);
      }
    } finally {
      _ordSaving = false;
      if (button) button.disabled = false;
    }
    if (ok) {
      Frame.notify('Ordonnance sauvegardée', 'success');
      if (token === _ordSheetToken) {
        ordSetEditable(false);
        ordSetLabel(Helpers.asString(record.customName) || ordItemLabel(record));
      }
    }
    if (stored) renderOrdonnances();
  }

  async function ordDelete(id) {
    id = String(id);
    if (_ordPending.has(id) || _ordFind(id) < 0) return;
    if (!window.confirm('Supprimer définitivement cette ordonnance ? Cette action est irréversible.')) return;
    const deleted = _ordSend(id, 'delete_prescription', { id });
    Frame._fire(Native.invoke('log_audit_action', { action: 'delete_prescription', entityId: id, userId: null }));
    if (!(await deleted)) return;
    const i = _ordFind(id);
    if (i >= 0) Frame.__ordCache.splice(i, 1);
    if (activeOrdId === id) {
      _ordSheetToken++;
      activeOrdId = null;
      ordSetEditable(false);
      ordClear();
      ordSetLabel('Ordonnances');
    }
    renderOrdonnances();
    Frame.notify('Ordonnance supprimée', 'info');
  }

  function ordRename(id) {
    id = String(id);
    const i = _ordFind(id);
    if (i < 0) return;
    Frame._byId('rename-ord-id').value = id;
    const input = Frame._byId('rename-ord-input');
    input.value = Helpers.asString(Frame.__ordCache[i].customName) || ordItemLabel(Frame.__ordCache[i]);
    Dialogs.openModal('renameOrdModal');
    setTimeout(() => {
      input.focus();
      input.select();
    }, 80);
  }

  let _ordRenaming = false;
  async function confirmRenameOrd() {
    if (_ordRenaming) return;
    const id = Frame._byId('rename-ord-id').value;
    const name = Frame._byId('rename-ord-input').value.trim();
    if (name === '') {
      Frame.notify('Le nom ne peut pas être vide.', 'error');
      return;
    }
    const i = _ordFind(id);
    if (i < 0 || name === Helpers.asString(Frame.__ordCache[i].customName)) {
      Dialogs.closeOverlay();
      return;
    }
    if (_ordPending.has(id)) return;
    const unique = _ordUniqueName(name, id);
    const record = Object.assign({}, Frame.__ordCache[i], { customName: unique });
    _ordRenaming = true;
    const ok = await _ordSend(id, 'save_prescription', { prescription: record });
    _ordRenaming = false;
    if (!ok) return;
    const j = _ordFind(id);
    if (j >= 0) Frame.__ordCache[j] = Object.assign({}, Frame.__ordCache[j], { customName: unique });
    if (activeOrdId === id && !ordEditMode) ordSetLabel(unique);
    if (Dialogs.activeModal === 'renameOrdModal' && Frame._byId('rename-ord-id').value === id) Dialogs.closeOverlay();
    renderOrdonnances();
    Frame.notify('Renommé en "' + unique + '"', 'info');
  }

  function ordPrint() {
    const i = activeOrdId === null ? -1 : _ordFind(activeOrdId);
    const title = i >= 0 ? Helpers.asString(Frame.__ordCache[i].customName) : '';
    return OrdonnanceSettings.print('ord-sheet', title);
  }

  // ── The screen, for the frame (frame/main.js) ──
  // The frame draws through the surface, as the page names the drawings.
  Frame.registerScreen({
    name: 'ordonnances',
    draw: () => Ordonnances.renderOrdonnances(),
    fill: [{ label: 'renderOrdonnances', run: () => Ordonnances.renderOrdonnances(), startup: 5, redraw: 8 }],
    // The preview is drawn above everything, the consultation's history included.
    escapeLayers: [{ id: 'ordonnanceOverlay', rank: 1, close: () => OrdonnancePreview.closeOrdonnancePreview() }],
  });

  return {
    ORD_FIELDS,
    get activeOrdId() { return activeOrdId; },
    get ordEditMode() { return ordEditMode; },
    get ordCurrentSize() { return ordCurrentSize; },
    get _ordSaving() { return _ordSaving; },
    _ordPending, _ordIsRecord, _ordSheetMarkup, _ordSetEditableField, ordSetLabel,
    _ordSetCurrentSize, changeOrdSize, changeOrdFont, ordItemLabel, ordFill, ordClear,
    ordSetEditable, _ordRefreshEmptySheet, renderOrdonnances, ordActiveId, ordShowSaved, ordLoad,
    ordNouvellePrincipale, ordNouvelle, ordToggleEdit, ordSave, ordDelete, ordRename,
    get _ordRenaming() { return _ordRenaming; },
    confirmRenameOrd, ordPrint,
  };
})();
