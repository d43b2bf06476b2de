// The medication catalogue: MEDICAMENTS, stored whole as one setting, seeded on the first launch
// from the list of the doctor's specialty (or the generic list), and the "medicaments" page that
// searches, adds, edits, deletes and imports entries.
//
// Entries come from the doctor, from imported files and from older versions: they are read as
// data of any shape and reach the page only as escaped text.

const Meds = (() => {
  const MEDS_DIR = 'meds/';
  const MEDS_KEY = 'halvexis_meds';
  const MEDS_FILE_MAX_BYTES = 10 * 1024 * 1024;
  const MED_NAME_MAX = 200;
  const MED_FIELD_MAX = 100;

  const MEDICAMENTS = [];

  // Used when the specialty has no list of its own.
  const DEFAULT_MEDS = [
    ['Paracétamol', '1g', 'Comprimé'],
    ['Paracétamol', '500mg', 'Comprimé'],
    ['Ibuprofène', '400mg', 'Comprimé'],
    ['Ibuprofène', '200mg', 'Comprimé'],
    ['Aspirine', '100mg', 'Comprimé'],
    ['Amoxicilline', '500mg', 'Gélule'],
    ['Amoxicilline', '1g', 'Comprimé'],
    ['Amoxicilline + Acide clavulanique', '1g', 'Comprimé'],
    ['Azithromycine', '500mg', 'Comprimé'],
    ['Clarithromycine', '500mg', 'Comprimé'],
    ['Ciprofloxacine', '500mg', 'Comprimé'],
    ['Doxycycline', '100mg', 'Comprimé'],
    ['Métronidazole', '500mg', 'Comprimé'],
    ['Oméprazole', '20mg', 'Gélule'],
    ['Oméprazole', '40mg', 'Gélule'],
    ['Pantoprazole', '40mg', 'Comprimé'],
    ['Metformine', '500mg', 'Comprimé'],
    ['Metformine', '1000mg', 'Comprimé'],
    ['Glibenclamide', '5mg', 'Comprimé'],
    ['Amlodipine', '5mg', 'Comprimé'],
    ['Amlodipine', '10mg', 'Comprimé'],
    ['Ramipril', '5mg', 'Comprimé'],
    ['Perindopril', '5mg', 'Comprimé'],
    ['Losartan', '50mg', 'Comprimé'],
    ['Bisoprolol', '5mg', 'Comprimé'],
    ['Atorvastatine', '20mg', 'Comprimé'],
    ['Atorvastatine', '40mg', 'Comprimé'],
    ['Prednisolone', '5mg', 'Comprimé'],
    ['Prednisolone', '20mg', 'Comprimé'],
    ['Dexaméthasone', '4mg', 'Comprimé'],
    ['Diclofénac', '50mg', 'Comprimé'],
    ['Tramadol', '50mg', 'Gélule'],
    ['Cétirizine', '10mg', 'Comprimé'],
    ['Loratadine', '10mg', 'Comprimé'],
    ['Salbutamol', '100µg', 'Inhalateur'],
    ['Levothyroxine', '50µg', 'Comprimé'],
    ['Levothyroxine', '100µg', 'Comprimé'],
    ['Acide folique', '5mg', 'Comprimé'],
    ['Fer (sulfate ferreux)', '80mg', 'Comprimé'],
    ['Vitamine D3', '100 000 UI', 'Ampoule'],
  ].map(([name, dosage, forme]) => ({ name, dosage, forme }));

  const ICON_PILL = '<svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M10.5 20.5a4.95 4.95 0 0 1-7-7l10-10a4.95 4.95 0 0 1 7 7z"/><path d="M8.5 8.5l7 7"/></svg>';

  // ── Reading entries ──
  function _isMedEntry(m) {
    return m !== null && typeof m === 'object' && !Array.isArray(m);
  }

  function _medName(m) {
    return _isMedEntry(m) ? Helpers.asString(m.name) : '';
  }

  function _medKey(m) {
    return _medName(m).toLowerCase() + '|' + Helpers.asString(m && m.forme).toLowerCase();
  }

  function _cutCodePoints(s, n) {
    return Array.from(s).slice(0, n).join('');
  }

  // ── Saving ──
  // One save of the whole list on its way at a time (the frame's settings queue); the live array
  // goes, so a save that waited carries the list as it stands when it leaves.
  function _queueMedsSave() {
    return Frame.saveSettingQueued(MEDS_KEY, MEDICAMENTS);
  }

  // Other screens change the catalogue as well (a medication added from a consultation while this
  // page lies under the dialog): the page, when shown, draws what is now in it.
  function saveMeds() {
    const page = Frame._byId('page-medicaments');
    if (page && page.classList.contains('active')) _redrawMeds();
    const saved = _queueMedsSave();
    Frame._fire(saved);
    return saved;
  }

  // A change of the page: the success text once the save answered; on a refusal the error only,
  // and the change is taken back from memory.
  function _commitMeds(successMsg, undo) {
    _queueMedsSave().then(
      () => Frame.notify(successMsg, 'success'),
      (err) => {
        console.error('[Tarnovelle] Sauvegarde échouée :', err);
        Frame.notify('Erreur de sauvegarde : ' + Native._errorText(err), 'error');
        undo();
        renderMeds();
      },
    );
  }

  // ── Specialty lists ──
  let _medsIndex = null;

  // Fetched once per page load, kept also when it failed.
  function _loadMedsIndex() {
    if (!_medsIndex) {
      _medsIndex = fetch(MEDS_DIR + 'index.json')
        .then((r) => {
          if (!r.ok) throw new Error('HTTP ' + r.status);
          return r.json();
        })
        .then((index) => (_isMedEntry(index) ? index : {}))
        .catch((err) => {
          console.error('[Tarnovelle] Index des listes de médicaments illisible :', err);
          return {};
        });
    }
    return _medsIndex;
  }

  async function fetchSpecialtyMeds(specialite) {
    // A specialty that is not text (a damaged profile) counts as none.
    if (typeof specialite !== 'string') return null;
    const label = specialite.trim();
    if (label === '') return null;
    const index = await _loadMedsIndex();
    const key = Object.prototype.hasOwnProperty.call(index, label) ? index[label] : null;
    if (typeof key !== 'string' || key === '') return null;
    let file;
    try {
      const r = await fetch(MEDS_DIR + key + '.json');
      if (!r.ok) throw new Error('HTTP ' + r.status);
      file = await r.json();
    } catch (err) {
      console.error('[Tarnovelle] Liste de médicaments « ' + key + ' » illisible :', err);
      return null;
    }
    if (!_isMedEntry(file) || !Array.isArray(file.medicaments)) return null;
    return file.medicaments
      .filter((item) => _medName(item) !== '')
      .map((item) => ({ name: item.name, dosage: '', forme: Helpers.asString(item.forme), src: 'preset' }));
  }

  function _seedGenericMeds() {
    const taken = new Set(MEDICAMENTS.map((m) => JSON.stringify([_medName(m).toLowerCase(), Helpers.asString(m && m.dosage)])));
    let added = 0;
    for (const d of DEFAULT_MEDS) {
      if (taken.has(JSON.stringify([d.name.toLowerCase(), d.dosage]))) continue;
      MEDICAMENTS.push({ ...d });
      added++;
    }
    if (added > 0) saveMeds();
  }

  // The first launch. Never throws: a damaged profile must not stop the start-up.
  async function seedMedsForSpecialty(specialite) {
    let list = null;
    try {
      list = await fetchSpecialtyMeds(specialite);
    } catch (err) {
      console.error('[Tarnovelle] Liste de la spécialité illisible :', err);
    }
    if (list && list.length > 0) {
      Frame._replaceContent(MEDICAMENTS, list);
      saveMeds();
      return true;
    }
    _seedGenericMeds();
    return false;
  }

  function mergeSpecialtyMeds(list) {
    const keys = new Set(MEDICAMENTS.map(_medKey));
    let added = 0;
    for (const m of Array.isArray(list) ? list : []) {
      if (!_isMedEntry(m) || keys.has(_medKey(m))) continue;
      keys.add(_medKey(m));
      MEDICAMENTS.push(m);
      added++;
    }
    if (added > 0) saveMeds();
    return added;
  }

  // Entries the doctor made or edited stay; the former specialty's untouched entries go.
  function replaceSpecialtyMeds(list) {
    const kept = MEDICAMENTS.filter((m) => !(_isMedEntry(m) && m.src === 'preset'));
    const keys = new Set(kept.map(_medKey));
    for (const m of Array.isArray(list) ? list : []) {
      if (!_isMedEntry(m) || keys.has(_medKey(m))) continue;
      keys.add(_medKey(m));
      kept.push(m);
    }
    Frame._replaceContent(MEDICAMENTS, kept);
    saveMeds();
    return MEDICAMENTS.length;
  }

  // ── The page ──
  // The entries of the last drawing, by their position on screen: a button acts on the entry it
  // was drawn for, whatever changed in the catalogue since.
  let _medsShown = [];
  // The entry the dialog edits, or null for a new one.
  let _medEditing = null;

  function _medSearchText() {
    const field = Frame._byId('med-search');
    return field ? field.value : '';
  }

  function _medCard(m, i) {
    const dosage = Helpers.asString(m.dosage);
    const forme = Helpers.asString(m.forme);
    return '<div class="med-card card">' +
      '<div class="med-card-icon">' + ICON_PILL + '</div>' +
      '<div class="med-card-main"><div class="med-card-name">' + Html.esc(_medName(m)) + '</div>' +
      '<div class="med-card-badges">' +
      (dosage ? '<span class="badge badge-blue">' + Html.esc(dosage) + '</span>' : '') +
      (forme ? '<span class="badge badge-gray">' + Html.esc(forme) + '</span>' : '') +
      '</div></div>' +
      '<div class="med-card-actions">' +
      '<button type="button" class="btn btn-secondary btn-sm" data-med-edit="' + i + '">Modifier</button>' +
      '<button type="button" class="med-card-del" data-med-del="' + i + '" aria-label="Supprimer ' + Html.escAttr(_medName(m)) + '">×</button>' +
      '</div></div>';
  }

  function renderMeds(q) {
    const text = typeof q === 'string' && q !== '' ? q : _medSearchText();
    const query = text.toLowerCase().trim();
    const shown = MEDICAMENTS.filter((m) => _isMedEntry(m) && _medName(m).toLowerCase().includes(query));
    _medsShown = shown;
    const listEl = Frame._byId('med-list');
    const emptyEl = Frame._byId('med-empty');
    if (shown.length === 0) {
      listEl.innerHTML = '';
      listEl.style.display = 'none';
      emptyEl.innerHTML = query === '' && MEDICAMENTS.length === 0
        ? '<div class="empty-icon">' + ICON_PILL + '</div><p><strong>Catalogue vide</strong></p>' +
          '<span>Ajoutez votre premier médicament ou importez un fichier JSON</span>' +
          '<button type="button" class="btn btn-primary btn-sm" data-action="new-med">+ Nouveau médicament</button>'
        : '<div class="empty-icon">' + ICON_PILL + '</div><p>Aucun médicament trouvé pour cette recherche</p>';
      emptyEl.style.display = '';
      return;
    }
    emptyEl.style.display = 'none';
    emptyEl.innerHTML = '';
    listEl.style.display = '';
    listEl.innerHTML = shown.map(_medCard).join('');
  }

  function _redrawMeds() {
    renderMeds(_medSearchText());
  }

  // The entry drawn at position i, when it is still in the catalogue.
  function _shownMed(i) {
    const m = _medsShown[Number(i)];
    return m !== undefined && MEDICAMENTS.includes(m) ? m : null;
  }

  function _fillMedForm(index, title, m) {
    Frame._byId('nm-edit-index').value = String(index);
    Frame._byId('addMedModalTitle').textContent = title;
    Frame._byId('nm-name').value = _medName(m);
    Frame._byId('nm-dosage').value = Helpers.asString(m && m.dosage);
    Frame._byId('nm-forme').value = Helpers.asString(m && m.forme);
  }

  function openAddMedModal() {
    _medEditing = null;
    _fillMedForm(-1, 'Nouveau médicament', null);
    Dialogs.openModal('addMedModal');
  }

  function editMed(i) {
    const m = _shownMed(i);
    if (!m) {
      _redrawMeds();
      return;
    }
    _medEditing = m;
    _fillMedForm(MEDICAMENTS.indexOf(m), 'Modifier le médicament', m);
    Dialogs.openModal('addMedModal');
  }

  function _emptyMedForm() {
    _medEditing = null;
    Frame._byId('nm-edit-index').value = '-1';
    for (const id of ['nm-name', 'nm-dosage', 'nm-forme']) Frame._byId(id).value = '';
  }

  function saveManualMed() {
    const name = Frame._byId('nm-name').value.trim();
    const dosage = Frame._byId('nm-dosage').value.trim();
    const forme = Frame._byId('nm-forme').value.trim();
    if (!name) {
      Frame.notify('Le nom est requis', 'error');
      return;
    }
    const entry = { name, dosage, forme };
    if (Number(Frame._byId('nm-edit-index').value) >= 0) {
      const old = _medEditing;
      const at = MEDICAMENTS.indexOf(old);
      if (at < 0) {
        // Removed meanwhile: writing it back would bring it back.
        Frame.notify("Ce médicament n'existe plus : modification non enregistrée.", 'error');
      } else {
        MEDICAMENTS[at] = entry;
        _commitMeds(name + ' modifié', () => {
          const now = MEDICAMENTS.indexOf(entry);
          if (now >= 0) MEDICAMENTS[now] = old;
        });
      }
    } else {
      MEDICAMENTS.push(entry);
      _commitMeds(name + ' ajouté', () => _removeMeds([entry]));
    }
    Dialogs.closeOverlay();
    _redrawMeds();
    _emptyMedForm();
  }

  function _removeMeds(entries) {
    const gone = new Set(entries);
    Frame._replaceContent(MEDICAMENTS, MEDICAMENTS.filter((m) => !gone.has(m)));
  }

  function deleteMed(i) {
    const m = _shownMed(i);
    if (!m) {
      _redrawMeds();
      return;
    }
    const at = MEDICAMENTS.indexOf(m);
    MEDICAMENTS.splice(at, 1);
    Frame._fire(_queueMedsSave().catch((err) => {
      if (!MEDICAMENTS.includes(m)) MEDICAMENTS.splice(Math.min(at, MEDICAMENTS.length), 0, m);
      renderMeds();
      throw err;
    }));
    _redrawMeds();
    // The next card's delete button now lies under the pointer.
    Dialogs.swallowSecondClick();
  }

  // ── File import ──
  function _joinedTexts(v) {
    return v.filter((x) => typeof x === 'string').join(', ');
  }

  function _importedDosage(item) {
    if (Array.isArray(item.dosage)) return _joinedTexts(item.dosage);
    return Helpers.asString(item.dosage);
  }

  function _importedForme(item) {
    if (Array.isArray(item.formes)) return _joinedTexts(item.formes);
    if (typeof item.forme === 'string') return item.forme;
    return Helpers.asString(item.formes);
  }

  // The entries of a read file that the catalogue does not hold by exact name, in file order.
  function _medsFromFile(list) {
    const names = new Set(MEDICAMENTS.map(_medName));
    const added = [];
    for (const item of list) {
      if (!_isMedEntry(item) || typeof item.name !== 'string') continue;
      const name = item.name.trim();
      if (name === '' || Array.from(name).length > MED_NAME_MAX || names.has(name)) continue;
      names.add(name);
      added.push({
        name,
        dosage: _cutCodePoints(_importedDosage(item), MED_FIELD_MAX),
        forme: _cutCodePoints(_importedForme(item), MED_FIELD_MAX),
      });
    }
    return added;
  }

  function _refuseMedFile(input, message) {
    Frame.notify(message, 'error');
    input.value = '';
  }

  async function loadMedFromFile(input) {
    const file = input.files && input.files[0];
    if (!file) return;
    if (!file.name.toLowerCase().endsWith('.json')) {
      _refuseMedFile(input, 'Le fichier doit avoir l\'extension .json');
      return;
    }
    if (file.size > MEDS_FILE_MAX_BYTES) {
      _refuseMedFile(input, 'Fichier trop volumineux (max 10 MB)');
      return;
    }
    let list;
    try {
      const data = JSON.parse(await file.text());
      list = _isMedEntry(data) && data.medicaments !== undefined && data.medicaments !== null ? data.medicaments : data;
    } catch (err) {
      list = null;
    }
    // Emptied in every case, so that the same file can be chosen again.
    input.value = '';
    if (!Array.isArray(list)) {
      Frame.notify('Fichier JSON invalide ou format inattendu', 'error');
      return;
    }
    const added = _medsFromFile(list);
    for (const m of added) MEDICAMENTS.push(m);
    _redrawMeds();
    const counted = added.length + ' médicament(s) importé(s)';
    try {
      await _queueMedsSave();
    } catch (err) {
      console.error('[Tarnovelle] Sauvegarde échouée :', err);
      Frame.notify('Erreur de sauvegarde : ' + Native._errorText(err), 'error');
      _removeMeds(added);
      _redrawMeds();
      return;
    }
    Frame.notify(counted, 'success');
    Frame._byId('med-file-label').textContent = file.name + ' · ' + counted;
  }

  // ── Handlers, attached as the script loads ──
  // The breadcrumb is a real link, so that the keyboard reaches it; it never navigates.
  Frame._byId('page-medicaments').querySelectorAll('[data-go]').forEach((a) => {
    a.addEventListener('click', (e) => {
      e.preventDefault();
      Frame.goPage(a.dataset.go);
    });
  });
  Frame._byId('btn-new-med').addEventListener('click', openAddMedModal);
  Frame._byId('btn-med-file').addEventListener('click', () => Frame._byId('med-file-input').click());
  Frame._byId('med-file-input').addEventListener('change', (e) => loadMedFromFile(e.target));
  Frame._byId('med-search').addEventListener('input', (e) => renderMeds(e.target.value));
  Frame._byId('med-list').addEventListener('click', (e) => {
    const edit = e.target.closest('[data-med-edit]');
    if (edit) {
      editMed(edit.dataset.medEdit);
      return;
    }
    const del = e.target.closest('[data-med-del]');
    if (del) deleteMed(del.dataset.medDel);
  });
  Frame._byId('med-empty').addEventListener('click', (e) => {
    if (e.target.closest('[data-action="new-med"]')) openAddMedModal();
  });
  Frame._byId('btn-cancel-med').addEventListener('click', Dialogs.closeOverlay);
  Frame._byId('btn-save-med').addEventListener('click', saveManualMed);

  // ── The screen, for the frame (frame/main.js) ──
  // The frame draws through the surface, as the page names the drawings.
  Frame.registerScreen({
    name: 'medicaments',
    draw: () => Meds.renderMeds(),
    clear: () => {
      MEDICAMENTS.length = 0;
    },
    fill: [{ label: 'renderMeds', run: () => Meds.renderMeds(), redraw: 4 }],
  });

  return {
    MEDS_DIR, MEDS_KEY, MEDICAMENTS, DEFAULT_MEDS, _medKey, saveMeds,
    fetchSpecialtyMeds, seedMedsForSpecialty, mergeSpecialtyMeds, replaceSpecialtyMeds, renderMeds,
    openAddMedModal, editMed, saveManualMed, deleteMed, loadMedFromFile,
  };
})();
