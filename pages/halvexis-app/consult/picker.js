// Two parts of the consultation dialog: the diagnosis picker and the links to examination files
// that stay where they are on the PC (its patient search: consult/patient-search.js); and what
// the frame calls on the dialog (its registerScreen entry).

const ConsultPicker = (() => {
  const PATHOLOGIES_KEY = 'halvexis_pathologies';
  const PATHOLOGIES = [
    'Lombalgie aiguë', 'Lombalgie chronique', 'Hypertension artérielle', 'Diabète type 2', 'Diabète type 1',
    'Rhinopharyngite', 'Bronchite aiguë', 'Asthme bronchique', 'Sinusite aiguë', 'Otite moyenne', 'Gastrite',
    'Reflux gastro-œsophagien', 'Colopathie fonctionnelle', 'Constipation chronique', 'Anxiété généralisée',
    'Dépression', 'Insomnie', 'Migraine', 'Céphalée de tension', 'Arthrose', 'Tendinite', 'Entorse', 'Fracture',
    'Anémie ferriprive', 'Hypothyroïdie', 'Hyperthyroïdie', 'Infection urinaire', 'Dermatite', 'Eczéma', 'Psoriasis',
  ];
  const EXAMEN_MAX = 20;
  const EXAMEN_LABEL_MAX = 80;

  const _consultExamens = [];
  let _activeExamenPath = null;

  // ── Diagnosis ──
  // Lower case without accents: "Hélène" and "helene" read alike.
  function _foldText(s) {
    return s.toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '');
  }

  function savePathologies() {
    const list = PATHOLOGIES.slice();
    Frame._fire(Frame._laneSave('setting:' + PATHOLOGIES_KEY, () => Native.invoke('save_setting', { keyName: PATHOLOGIES_KEY, value: list })));
  }

  // The diagnoses of past consultations, each chosen name once in order of first appearance in
  // CONSULTS, with the words the search compares. Read again only when a consultation was added,
  // removed or moved, or its diagnosis changed, since the last reading: the diagnosis of every
  // consultation as then read is kept to tell.
  let _diagSeen = [];
  let _diagProposals = [];

  function _diagOf(c) {
    return c ? c.diag : undefined;
  }

  function _diagUnchanged() {
    if (_diagSeen.length !== Frame.CONSULTS.length) return false;
    for (let i = 0; i < Frame.CONSULTS.length; i++) if (_diagOf(Frame.CONSULTS[i]) !== _diagSeen[i]) return false;
    return true;
  }

  // The chosen name of a stored diagnosis, or null; `known` keeps those already split.
  function _chosenName(diag, known) {
    if (typeof diag !== 'string') return null;
    let name = known.get(diag);
    if (name === undefined) {
      const d = ConsultForm._splitDiag(diag);
      name = d && d.name.trim() !== '' ? d.name.trim() : null;
      known.set(diag, name);
    }
    return name;
  }

  function _pastDiagnoses() {
    if (_diagUnchanged()) return _diagProposals;
    const seen = new Set();
    const known = new Map();
    const out = [];
    _diagSeen = Frame.CONSULTS.map(_diagOf);
    for (const diag of _diagSeen) {
      const name = _chosenName(diag, known);
      if (name !== null && !seen.has(name)) {
        seen.add(name);
        out.push({ name, words: _foldText(name).split(/\s+/).filter((w) => w !== '') });
      }
    }
    _diagProposals = out;
    return out;
  }

  function filterDiag(q) {
    const dd = Frame._byId('diag-dd');
    const query = _foldText(Helpers.asString(q).trim());
    const names = _pastDiagnoses().filter((d) => query === '' || d.words.some((w) => w.startsWith(query))).map((d) => d.name);
    if (names.length === 0 && query === '') {
      ConsultForm._hideDd('diag-dd');
      return;
    }
    dd.innerHTML = (names.length === 0
      ? '<div class="con-dd-hint">Aucun diagnostic précédent</div>'
      : names.map((n) => '<div class="con-dd-item" data-diag="' + Html.escAttr(n) + '">' + Html.esc(n) + '</div>').join('')) +
      '<div class="con-dd-item con-dd-add" data-diag-add="1">+ Ajouter une pathologie</div>';
    ConsultForm._show('diag-dd', true);
  }

  function selectDiag(name) {
    const n = Helpers.asString(name);
    ConsultForm._setVal('diag-pathologie', n);
    Frame._byId('diag-selected-label').textContent = n;
    ConsultForm._show('diag-selected', true, 'flex');
    ConsultForm._setVal('diag-search', '');
    ConsultForm._hideDd('diag-dd');
    ConsultForm._show('diag-search-wrap', false);
  }

  function addPathology() {
    const name = ConsultForm._val('diag-search').trim();
    if (name === '') return;
    if (!PATHOLOGIES.includes(name)) {
      PATHOLOGIES.push(name);
      savePathologies();
    }
    selectDiag(name);
  }

  // quiet: the form is being emptied or filled, so the search does not take the focus.
  function clearDiag(quiet) {
    ConsultForm._setVal('diag-pathologie', '');
    ConsultForm._setVal('diag-detail', '');
    Frame._byId('diag-selected-label').textContent = '';
    ConsultForm._show('diag-selected', false);
    ConsultForm._show('diag-search-wrap', true);
    ConsultForm._setVal('diag-search', '');
    if (quiet !== true) Frame._byId('diag-search').focus();
  }

  // ── Examination links ──
  function _fileName(path) {
    const base = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
    const dot = base.lastIndexOf('.');
    return dot > 0 ? base.slice(0, dot) : base;
  }

  function _parentFolder(path) {
    return path.slice(0, Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')));
  }

  function toggleConsultExamenForm() {
    if (ConsultForm._shown('con-examen-form')) {
      cancelConsultExamenForm();
      return;
    }
    ConsultForm._show('con-examen-form', true);
    Frame._byId('exam-label').focus();
  }

  function cancelConsultExamenForm() {
    ConsultForm._show('con-examen-form', false);
    const type = Frame._byId('exam-type');
    if (type) type.selectedIndex = 0;
    ConsultForm._setVal('exam-label', '');
    ConsultForm._setVal('exam-path', '');
    Frame._byId('exam-path-display').textContent = '';
  }

  async function pickConsultExamenFile() {
    const dialog = window.__SHELL__ && window.__SHELL__.dialog;
    if (!dialog || typeof dialog.open !== 'function') {
      Frame.notify('Sélection de fichier indisponible hors de l\'application.', 'error');
      return;
    }
    let answer;
    try {
      answer = await dialog.open({ title: 'Choisir un fichier d\'examen', multiple: false, directory: false });
    } catch (err) {
      console.error('[Tarnovelle] Sélection de fichier impossible :', err);
      Frame.notify('Erreur lors de la sélection du fichier.', 'error');
      return;
    }
    const path = typeof answer === 'string' ? answer : answer && typeof answer.path === 'string' ? answer.path : '';
    if (path === '') return;
    ConsultForm._setVal('exam-path', path);
    const chars = Array.from(path);
    Frame._byId('exam-path-display').textContent = chars.length > 80 ? '…' + chars.slice(-80).join('') : path;
    if (ConsultForm._val('exam-label').trim() === '') ConsultForm._setVal('exam-label', ConsultForm._cut(_fileName(path), EXAMEN_LABEL_MAX));
  }

  function addConsultExamen() {
    const path = ConsultForm._val('exam-path').trim();
    if (path === '') {
      Frame.notify('Sélectionnez d\'abord un fichier.', 'error');
      return;
    }
    if (_consultExamens.length >= EXAMEN_MAX) {
      Frame.notify('Maximum 20 examens par consultation.', 'error');
      return;
    }
    _consultExamens.push({ type: ConsultForm._val('exam-type'), label: ConsultForm._cut(ConsultForm._val('exam-label').trim(), EXAMEN_LABEL_MAX), date: '', path });
    renderConsultExamens();
    cancelConsultExamenForm();
  }

  function removeConsultExamen(idx) {
    if (!Number.isInteger(idx) || idx < 0 || idx >= _consultExamens.length) return;
    _consultExamens.splice(idx, 1);
    renderConsultExamens();
  }

  const ICON_FILE = '<svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><path d="M14 2v6h6"/></svg>';

  function _examenText(e) {
    const label = Helpers.asString(e.label);
    const date = Helpers.asString(e.date);
    return (label ? ' · ' + label : '') + (date ? ' · ' + Helpers.displayDate(date) : '');
  }

  function renderConsultExamens() {
    const box = Frame._byId('con-examens-chips');
    if (!box) return;
    box.innerHTML = _consultExamens.map((e, i) =>
      '<span class="exam-chip" tabindex="0" role="button" data-exam="' + i + '" title="' + Html.escAttr(Helpers.asString(e.path)) + '">' +
      ICON_FILE + '<span class="exam-chip-text"><b>' + Html.esc(Helpers.asString(e.type)) + '</b>' + Html.esc(_examenText(e)) + '</span>' +
      '<button type="button" class="con-x" title="Retirer ce raccourci" aria-label="Retirer ce raccourci" data-exam-del="' + i + '">×</button></span>'
    ).join('');
  }

  function openConsultExamen(idx) {
    const e = _consultExamens[idx];
    if (e) _showExamenPopover(e);
  }

  function _showExamenPopover(e) {
    if (!e || typeof e !== 'object') return;
    _activeExamenPath = Helpers.asString(e.path) || null;
    const orDash = (v) => (v === '' ? '—' : v);
    Frame._byId('exp-type').textContent = orDash(Helpers.asString(e.type));
    Frame._byId('exp-label').textContent = orDash(Helpers.asString(e.label));
    Frame._byId('exp-date').textContent = orDash(Helpers.displayDate(Helpers.asString(e.date)));
    Frame._byId('exp-path').textContent = Helpers.asString(e.path);
    ConsultForm._show('examen-popover-overlay', true);
    ConsultForm._show('examen-popover', true);
    Frame._byId('btn-exp-reveal').focus();
  }

  function closeExamenPopover() {
    ConsultForm._show('examen-popover-overlay', false);
    ConsultForm._show('examen-popover', false);
    _activeExamenPath = null;
  }

  // Only the folder is ever shown: a stored path is never opened, so a link can never run a file.
  async function examenPopoverRevealFolder() {
    const path = _activeExamenPath;
    if (!path) return;
    const opener = window.__SHELL__ && window.__SHELL__.opener;
    if (!opener) {
      Frame.notify('Action indisponible hors de l\'application.', 'error');
      return;
    }
    try {
      if (typeof opener.revealItemInDir === 'function') {
        await opener.revealItemInDir(path);
      } else {
        const folder = _parentFolder(path);
        if (folder === '' || typeof opener.openPath !== 'function') throw 'dossier introuvable';
        await opener.openPath(folder);
      }
      closeExamenPopover();
    } catch (err) {
      Frame.notify('Impossible d\'ouvrir le dossier : ' + Native._errorText(err), 'error');
    }
  }

  // ── Handlers, attached as the script loads ──
  (function attachPicker() {
    if (!Frame._byId('newConsultModal')) return;
    const diag = Frame._byId('diag-search');
    diag.addEventListener('focus', () => filterDiag(diag.value));
    diag.addEventListener('input', () => filterDiag(diag.value));
    diag.addEventListener('keydown', (e) => ConsultForm._ddKey(e, 'diag-dd'));
    Frame._byId('diag-dd').addEventListener('mousedown', (e) => {
      const item = e.target.closest('[data-diag], [data-diag-add]');
      if (!item) return;
      e.preventDefault();
      if (item.dataset.diagAdd) addPathology();
      else selectDiag(item.dataset.diag);
    });
    Frame._byId('btn-diag-clear').addEventListener('click', () => clearDiag());

    Frame._byId('con-examen-add-btn').addEventListener('click', toggleConsultExamenForm);
    Frame._byId('btn-exam-pick').addEventListener('click', pickConsultExamenFile);
    Frame._byId('btn-exam-add').addEventListener('click', addConsultExamen);
    Frame._byId('btn-exam-cancel').addEventListener('click', cancelConsultExamenForm);
    const chips = Frame._byId('con-examens-chips');
    chips.addEventListener('click', (e) => {
      const del = e.target.closest('[data-exam-del]');
      if (del) {
        removeConsultExamen(Number(del.dataset.examDel));
        return;
      }
      const chip = e.target.closest('[data-exam]');
      if (chip) openConsultExamen(Number(chip.dataset.exam));
    });
    chips.addEventListener('keydown', (e) => {
      if ((e.key === 'Enter' || e.key === ' ') && e.target.matches('[data-exam]')) {
        e.preventDefault();
        openConsultExamen(Number(e.target.dataset.exam));
      }
    });
    // The popover lies further down the page than this script.
    document.addEventListener('DOMContentLoaded', () => {
      Frame._byId('examen-popover-overlay').addEventListener('click', closeExamenPopover);
      Frame._byId('btn-exp-close').addEventListener('click', closeExamenPopover);
      Frame._byId('btn-exp-reveal').addEventListener('click', examenPopoverRevealFolder);
    });
  })();

  // The diagnoses learnt from the practice, those read from its consultations and the patients'
  // search keys kept by position go with it when the lock or the reset empties the page.
  Frame.registerScreen({
    name: 'consult',
    clear: () => {
      PATHOLOGIES.length = 0;
      _diagSeen = [];
      _diagProposals = [];
      ConsultPatients._forgetKeys();
    },
    dialogs: {
      newConsultModal: {
        // An empty form is a new consultation with a fresh timer; a loaded one keeps its own.
        opening: () => {
          const conId = Frame._byId('con-id');
          if (!conId || conId.value === '') {
            ConsultForm.resetConsultForm();
            ConsultHold.resetNewConsultTimer();
            ConsultHold.bindTimer('new', { autoStart: true });
          } else {
            ConsultHold.bindTimer(conId.value);
          }
          ConsultHold.refreshConsultHoldSidebar();
        },
        closing: () => {
          Frame.discardDraft();
          ConsultForm.resetConsultForm();
          const sidebar = Frame._byId('con-hold-sidebar');
          if (sidebar) sidebar.style.display = 'none';
        },
        // The rows and examination links are not all fields: the form compares what it holds.
        inUse: () => ConsultForm._formSignature() !== ConsultForm._consultLoadedSig,
      },
    },
    overlayClosed: () => ConsultHold.unbindTimer(),
    escapeLayers: [
      { id: 'examen-popover', rank: 3, close: () => closeExamenPopover() },
      { id: 'holdOverlay', rank: 4, close: () => ConsultHold.toggleHoldPanel() },
    ],
    shortcuts: [
      { key: 's', when: 'newConsultModal', run: () => ConsultSave.saveConsult() },
      { key: 'h', when: 'newConsultModal', run: () => ConsultHold.saveConsultHold() },
      {
        key: 'i',
        when: 'newConsultModal',
        run: () => {
          const taken = ConsultForm._takeConsultPrescription();
          ConsultSave.saveConsult();
          setTimeout(() => {
            OrdonnancePreview.printOrdonnance(taken);
          }, 100);
        },
      },
      // Taken from the browser over an open consultation too, where it does nothing.
      {
        key: 'n',
        run: () => {
          if (!Dialogs._isDisplayed('newConsultModal')) Dialogs.openModal('newConsultModal');
        },
      },
    ],
  });

  return {
    PATHOLOGIES_KEY, PATHOLOGIES, _consultExamens,
    savePathologies, selectDiag, clearDiag, toggleConsultExamenForm, cancelConsultExamenForm,
    pickConsultExamenFile, addConsultExamen, removeConsultExamen, renderConsultExamens,
    _showExamenPopover, closeExamenPopover, examenPopoverRevealFolder, _foldText,
  };
})();
