// The profile panel (the doctor, the tour replay, appearance, reminders) and the practice panel.
// __profilCache and __cabinetCache are the working values; the panels fill from them and save
// them back.

const ProfileSettings = (() => {
  const SPECIALITES_LIST = ['Médecin généraliste', 'Urgentiste', 'Anesthésiste-réanimateur', 'Cardiologue',
    'Chirurgien cardiaque', 'Chirurgien général', 'Chirurgien orthopédiste', 'Chirurgien pédiatrique',
    'Chirurgien plasticien', 'Chirurgien thoracique', 'Chirurgien vasculaire', 'Dermatologue', 'Endocrinologue',
    'Gastro-entérologue', 'Gériatre', 'Gynécologue-obstétricien', 'Hématologue', 'Infectiologue', 'Interniste',
    'Médecin du sport', 'Médecin légiste', 'Médecin nucléaire', 'Médecin physique et réadaptation', 'Néphrologue',
    'Neurochirurgien', 'Neurologue', 'Oncologiste', 'Ophtalmologue', 'ORL (Oto-rhino-laryngologue)', 'Orthopédiste',
    'Pédiatre', 'Pneumologue', 'Psychiatre', 'Psychologue clinicien', 'Radiologue', 'Rhumatologue', 'Stomatologue',
    'Urologue', 'Allergologue', 'Immunologue', 'Proctologue', 'Sexologue', 'Chirurgien maxillo-facial',
    'Médecin de famille', 'Médecin du travail', 'Médecin scolaire', 'Géronto-psychiatre'];

  // A leading title: "dr" in any case, then a dot, a blank or the end, and the blanks after it.
  // "Drissi" keeps its letters.
  const DOCTOR_TITLE_RE = /^\s*dr(?:\.|\s|$)\s*/i;

  // The specialty as last stored: a change is offered a new catalogue only against this, never
  // against a value a failed save left in the working copy.
  let _storedSpecialite = '';

  function _textMember(obj, key) {
    return obj && typeof obj[key] === 'string' ? obj[key] : '';
  }

  function _profilValue() {
    return Frame.__profilCache && typeof Frame.__profilCache === 'object' && !Array.isArray(Frame.__profilCache) ? Frame.__profilCache : {};
  }

  function applyProfil(nom) {
    const words = String(nom === null || nom === undefined ? '' : nom).trim().split(/\s+/).filter((w) => w !== '');
    const initials = Array.from(words.map((w) => Array.from(w)[0]).join('')).slice(0, 2).join('').toUpperCase();
    const avatar = Frame._byId('profil-avatar');
    if (avatar) avatar.textContent = initials;
    const display = Frame._byId('profil-display-name');
    if (display) display.textContent = 'Dr. ' + nom;
  }

  // A member comes from its control when the control is on the page, else it stays as stored:
  // the second doctor's controls belong to the print-settings panel.
  function _fromField(id, stored) {
    return Frame._byId(id) ? SettingsCommon._fieldValue(id).trim() : stored;
  }

  function _fromSwitch(id, stored) {
    return Frame._byId(id) ? SettingsCommon._switchOn(id, false) : stored;
  }

  async function saveProfil() {
    const nom = SettingsCommon._fieldValue('profil-nom').trim().replace(DOCTOR_TITLE_RE, '').trim();
    if (nom === '') {
      Frame.showMsg('profil-msg', 'Le nom est requis.', 'error');
      return;
    }
    const stored = _profilValue();
    // The doctor's members and the second doctor's, whose controls lie in the print-settings
    // panel: what was typed there is saved by either button. The second doctor's fields are taken
    // also with the switch off, so that they are not lost. Every other member stays as stored.
    const own = {
      nom,
      specialite: _fromField('profil-specialite', stored.specialite),
      tel: _fromField('profil-tel', stored.tel),
      email: _fromField('profil-email', stored.email),
      noco: _fromField('profil-noco', stored.noco),
      twoDoctors: _fromSwitch('profil-twodoc', stored.twoDoctors),
      nom2: _fromField('profil-nom-2', stored.nom2),
      titre2: _fromField('profil-titre-2', stored.titre2),
      noco2: _fromField('profil-noco-2', stored.noco2),
    };
    for (const key of Object.keys(own)) if (own[key] === undefined) delete own[key];
    const next = { ...stored, ...own };
    const specialite = typeof next.specialite === 'string' ? next.specialite : '';
    Frame.setProfilCache(next);

    const saved = SettingsCommon.saveProfilSetting(own);
    SettingsCommon._setField('profil-nom', nom);
    applyProfil(nom);
    try {
      await saved;
    } catch (err) {
      console.error('[Tarnovelle] Profil non enregistré :', err);
      Frame.showMsg('profil-msg', "Erreur d'enregistrement : " + Native._errorText(err), 'error');
      return;
    }
    const changed = specialite !== '' && specialite !== _storedSpecialite;
    _storedSpecialite = specialite;
    Frame.showMsg('profil-msg', 'Profil enregistré.', 'success');
    if (changed) proposerCatalogueSpecialite(specialite);
  }

  async function _runCatalogueChoice(action, toastOf) {
    try {
      const n = await action();
      Meds.renderMeds();
      Frame.notify(toastOf(n), 'success');
    } catch (err) {
      console.error('[Tarnovelle] Catalogue non modifié :', err);
      Frame.notify('Erreur de sauvegarde : ' + Native._errorText(err), 'error');
    }
  }

  async function proposerCatalogueSpecialite(specialite) {
    if (typeof Meds.fetchSpecialtyMeds !== 'function') return;
    let list;
    try {
      list = await Meds.fetchSpecialtyMeds(specialite);
    } catch (err) {
      console.error('[Tarnovelle] Liste de la spécialité illisible :', err);
      return;
    }
    if (!Array.isArray(list) || list.length === 0) return;
    if (typeof TVTour === 'undefined' || !TVTour || typeof TVTour.ask !== 'function') return;
    TVTour.ask({
      title: 'Nouveau catalogue disponible',
      text: 'Une liste de ' + list.length + ' médicaments existe pour ' + specialite +
        '. Vos médicaments personnels sont conservés dans les 2 cas.',
      actions: [
        {
          label: "Remplacer l'ancienne liste",
          kind: 'primary',
          fn: () => _runCatalogueChoice(() => Meds.replaceSpecialtyMeds(list), (n) => 'Catalogue remplacé : ' + n + ' médicaments'),
        },
        {
          label: 'Ajouter à la liste actuelle',
          kind: 'ghost',
          fn: () => _runCatalogueChoice(() => Meds.mergeSpecialtyMeds(list),
            (n) => (n > 0 ? n + ' médicaments ajoutés' : 'Aucun nouveau médicament')),
        },
        { label: 'Ne rien changer', kind: 'ghost', fn: () => {} },
      ],
    });
  }

  function loadProfil() {
    const p = _profilValue();
    const nom = _textMember(p, 'nom');
    _storedSpecialite = _textMember(p, 'specialite');
    SettingsCommon._setField('profil-nom', nom);
    SettingsCommon._setField('profil-specialite', _storedSpecialite);
    SettingsCommon._setField('profil-tel', p.tel);
    SettingsCommon._setField('profil-email', p.email);
    // Older profiles kept the registration number as the fourth header line.
    let noco = _textMember(p, 'noco');
    if (noco === '' && Array.isArray(p.headerLines) && typeof p.headerLines[3] === 'string') noco = p.headerLines[3];
    SettingsCommon._setField('profil-noco', noco);
    const two = p.twoDoctors === true;
    SettingsCommon._setSwitch('profil-twodoc', two);
    const doc2 = Frame._byId('profil-doc2');
    if (doc2) doc2.style.display = two ? '' : 'none';
    SettingsCommon._setField('profil-nom-2', p.nom2);
    SettingsCommon._setField('profil-titre-2', p.titre2);
    SettingsCommon._setField('profil-noco-2', p.noco2);
    applyProfil(nom);
  }

  // ── Specialty suggestions ──
  function filterSpecialite(q) {
    const list = Frame._byId('spec-dd');
    if (!list) return;
    const typed = String(q === null || q === undefined ? '' : q).trim();
    const lower = typed.toLowerCase();
    const found = typed === '' ? [] : SPECIALITES_LIST.filter((s) => s.toLowerCase().includes(lower));
    if (found.length === 0) {
      list.style.display = 'none';
      list.innerHTML = '';
      return;
    }
    const pattern = new RegExp(Html.escRegExp(typed), 'gi');
    list.innerHTML = found.map((label) =>
      '<div class="dd-item" role="option" data-spec="' + Html.escAttr(label) + '">' + Html.boldMatches(label, pattern) + '</div>'
    ).join('');
    list.style.display = 'block';
  }

  function selectSpecialite(sp) {
    SettingsCommon._setField('profil-specialite', sp);
    const list = Frame._byId('spec-dd');
    if (list) list.style.display = 'none';
  }

  // ── Practice ──
  const CABINET_FIELDS = [
    ['cab-nom', 'nom'], ['cab-adresse', 'adresse'], ['cab-tel-fixe', 'telFixe'], ['cab-mobile', 'mobile'],
    ['cab-services', 'services'], ['cab-ouverture', 'ouverture'], ['cab-fermeture', 'fermeture'], ['cab-duree', 'duree'],
  ];

  function _syncAgenda() {
    Lock._safely('syncAgendaHours', Agenda.syncAgendaHours);
  }

  function saveCabinet() {
    const nom = SettingsCommon._fieldValue('cab-nom').trim();
    if (nom === '') {
      Frame.notify('Le nom du cabinet est requis', 'error');
      return;
    }
    const value = {
      nom,
      adresse: SettingsCommon._fieldValue('cab-adresse').trim(),
      telFixe: SettingsCommon._fieldValue('cab-tel-fixe').trim(),
      mobile: SettingsCommon._fieldValue('cab-mobile').trim(),
      services: SettingsCommon._fieldValue('cab-services').trim(),
      ouverture: SettingsCommon._fieldValue('cab-ouverture'),
      fermeture: SettingsCommon._fieldValue('cab-fermeture'),
      duree: SettingsCommon._fieldValue('cab-duree'),
    };
    Frame.setCabinetCache(value);
    _syncAgenda();
    Frame._fire(Frame.saveSettingQueued('halvexis_cabinet', value), 'Paramètres du cabinet enregistrés');
  }

  function loadCabinet() {
    const c = Frame.__cabinetCache && typeof Frame.__cabinetCache === 'object' && !Array.isArray(Frame.__cabinetCache) ? Frame.__cabinetCache : {};
    for (const [id, key] of CABINET_FIELDS) SettingsCommon._setField(id, c[key]);
    _syncAgenda();
  }

  // ── Reminders and preferences ──
  function saveNotifications() {
    Frame._fire(Frame.saveSettingQueued('halvexis_notifications', { rdv: SettingsCommon._switchOn('notif-rdv', false) }), 'Notifications enregistrées');
  }

  async function loadNotifications() {
    let value;
    try {
      value = await Native.invoke('get_setting', { keyName: 'halvexis_notifications' });
    } catch (err) {
      console.error('[Tarnovelle] Réglage des rappels illisible :', err);
      return;
    }
    if (value === null || value === undefined) return;
    SettingsCommon._setSwitch('notif-rdv', !(value && value.rdv === false));
  }

  function savePreferences() {
    const checked = document.querySelector('input[type="radio"][name="theme"]:checked');
    const theme = checked ? checked.value : 'clair';
    const sound = SettingsCommon._switchOn('pref-sound', true);
    Frame._fire(Frame.saveSettingQueued('halvexis_prefs', { theme, sound }), 'Préférences enregistrées');
    try {
      localStorage.setItem('halvexis_sound', sound ? 'true' : 'false');
    } catch (err) {
      console.error('[Tarnovelle] Réglage des sons non gardé :', err);
    }
    Frame.applyTheme(theme);
  }

  // ── Handlers, attached as the script loads ──
  Frame._byId('btn-save-profil').addEventListener('click', saveProfil);
  Frame._byId('btn-save-cabinet').addEventListener('click', saveCabinet);
  Frame._byId('btn-save-prefs').addEventListener('click', savePreferences);
  Frame._byId('btn-replay-tour').addEventListener('click', () => {
    if (typeof TVOnboarding !== 'undefined' && TVOnboarding && typeof TVOnboarding.replay === 'function') {
      TVOnboarding.replay();
    }
  });
  Frame._byId('pref-sound').addEventListener('click', () => {
    SettingsCommon._flipSwitch('pref-sound');
    savePreferences();
  });
  Frame._byId('notif-rdv').addEventListener('click', () => {
    SettingsCommon._flipSwitch('notif-rdv');
    saveNotifications();
  });
  const _specField = Frame._byId('profil-specialite');
  _specField.addEventListener('input', () => filterSpecialite(_specField.value));
  _specField.addEventListener('focus', () => {
    if (_specField.value !== '') filterSpecialite(_specField.value);
  });
  // On mouse press, so the choice is taken before the field loses focus and hides the list.
  Frame._byId('spec-dd').addEventListener('mousedown', (e) => {
    const item = e.target.closest('.dd-item');
    if (item) selectSpecialite(item.dataset.spec);
  });

  // The settings page's panels, filled from the stored settings by the start-up and after the
  // reset of all data; the notifications' panel answers once its setting is read.
  Frame.registerScreen({
    name: 'parametres',
    load: [
      { label: 'loadProfil', run: () => ProfileSettings.loadProfil() },
      { label: 'loadCabinet', run: () => ProfileSettings.loadCabinet() },
      { label: 'loadNotifications', run: () => ProfileSettings.loadNotifications() },
    ],
  });

  return {
    SPECIALITES_LIST, applyProfil, saveProfil, proposerCatalogueSpecialite, loadProfil,
    filterSpecialite, selectSpecialite, saveCabinet, loadCabinet, saveNotifications,
    loadNotifications, savePreferences,
  };
})();
