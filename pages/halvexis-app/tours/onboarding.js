// When the guided tours run, and what they show. The progress is an encrypted setting, read
// once per page load; every change of it is saved whole, one save in flight at a time.

var TVOnboarding = (function () {
  const OB_KEY = 'halvexis_onboarding';
  const EXEMPLE_NAME = 'PATIENT EXEMPLE';
  const EXEMPLE_DOB = '1975-04-12';
  const TOUR2_VALUES = ['none', 'offered', 'done'];

  let state = null;
  let loading = null;
  // Whether the stored progress was read. After a failed read (a page being left aborts it, for
  // one) the defaults serve this page load but are never saved over the stored progress.
  let read = false;

  function _log(what, err) {
    console.error('[Tarnovelle] Tutoriel, ' + what + ' :', err);
  }

  function _defaults() {
    return { v: 1, done: false, step: 0, launches: 0, refused: false, tour2: 'none' };
  }

  // The stored object over the defaults; a field of the wrong shape counts as absent.
  function _merge(stored) {
    const s = Object.assign(_defaults(), stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {});
    const d = _defaults();
    if (typeof s.done !== 'boolean') s.done = d.done;
    if (typeof s.refused !== 'boolean') s.refused = d.refused;
    if (!Number.isInteger(s.step) || s.step < 0) s.step = d.step;
    if (!Number.isInteger(s.launches) || s.launches < 0) s.launches = d.launches;
    if (!TOUR2_VALUES.includes(s.tour2)) s.tour2 = d.tour2;
    s.v = 1;
    return s;
  }

  // Read once; a replay asked for before the start-up's read waits for that same read.
  function loadState() {
    if (!loading) {
      loading = Promise.resolve()
        .then(() => Native.invoke('get_setting', { keyName: OB_KEY }))
        .then(
          (stored) => {
            read = true;
            return _merge(stored);
          },
          (err) => {
            _log('lecture de la progression', err);
            return _defaults();
          }
        )
        .then((s) => {
          state = s;
          return s;
        });
    }
    return loading;
  }

  function saveState() {
    if (!state || !read) return;
    Frame.saveSettingQueued(OB_KEY, Object.assign({}, state)).catch((err) => _log('sauvegarde de la progression', err));
  }

  function closeAnyModal() {
    const overlay = document.getElementById('overlay');
    if (overlay && overlay.classList.contains('open') && typeof Dialogs.closeOverlay === 'function') Dialogs.closeOverlay();
  }

  function openConsultForTour() {
    if (typeof Dialogs._isDisplayed === 'function' && Dialogs._isDisplayed('newConsultModal')) return;
    if (typeof Dialogs.openModal === 'function') Dialogs.openModal('newConsultModal');
  }

  function docteurNom() {
    const p = typeof Frame.__profilCache !== 'undefined' && Frame.__profilCache && typeof Frame.__profilCache === 'object' ? Frame.__profilCache : {};
    return typeof p.nom === 'string' ? p.nom : '';
  }

  function tour1Steps() {
    const nom = docteurNom();
    return [
      {
        title: nom !== '' ? 'Bienvenue, Dr ' + nom : 'Bienvenue',
        text: '90 secondes pour voir l\'essentiel. Vous serez autonome juste après.',
        nextLabel: 'Commencer',
      },
      {
        page: 'dashboard', before: closeAnyModal, el: '#mainNav', padding: 8, radius: 14,
        title: 'L\'application tient en 2 boutons',
        text: 'Dashboard, c\'est votre journée. Cabinet, c\'est tout le reste : patients, agenda, consultations. Vous naviguez toujours par ici.',
      },
      {
        page: 'dashboard', el: '.rdv-card', padding: 10, radius: 22,
        title: 'Votre journée, en un écran',
        text: 'Les rendez-vous du jour sont ici. Vous cliquez sur un nom, son rendez-vous s\'ouvre directement.',
      },
      {
        page: 'cabinet', el: '.cab-grid', padding: 12, radius: 22,
        title: 'Le Cabinet, tout part d\'ici',
        text: 'Chaque carte ouvre un module. On regarde les 3 que vous utiliserez tous les jours.',
      },
      {
        page: 'patients', el: '#patSearch', padding: 6, radius: 12,
        title: 'Cabinet, puis Patients',
        text: 'Tapez les premières lettres du nom. Vous ouvrez son dossier, et toutes ses consultations précédentes sont dedans.',
      },
      {
        before: openConsultForTour, el: '#con-patient-search', padding: 8, radius: 12,
        title: 'Cabinet, puis Consultations',
        text: 'Vous cherchez le patient ici. S\'il est nouveau, le lien Nouveau patient juste au-dessus le crée sans quitter la consultation. C\'est comme ça que vous en créerez la plupart.',
      },
      {
        before: openConsultForTour, el: '#presc-search', padding: 6, radius: 12,
        title: 'L\'ordonnance s\'écrit toute seule',
        text: 'Vous choisissez les médicaments pendant la consultation. L\'ordonnance sort imprimée, parfaitement lisible, à votre en-tête.',
      },
      {
        before: openConsultForTour, el: '#con-hold-btn', padding: 6, radius: 12,
        title: 'Une interruption ?',
        text: 'Un appel, une urgence, un patient qui entre. Mettez la consultation en pause. Elle vous attend, vous la reprenez plus tard. Rien n\'est perdu.',
      },
      {
        page: 'medicaments', before: closeAnyModal, el: '#med-list', padding: 10, radius: 18,
        title: 'Vos médicaments sont déjà là',
        text: 'Le catalogue est pré-rempli pour votre spécialité. Vous ajoutez les vôtres quand vous voulez.',
      },
      {
        page: 'dashboard',
        title: 'Vous savez déjà tout faire',
        text: 'Vos données sont chiffrées sur votre ordinateur. Le tutoriel reste disponible dans Paramètres.',
      },
    ];
  }

  function _showPrintPanel() {
    if (typeof Frame.showSet === 'function') Frame.showSet('impression', document.querySelector('.set-nav-item[data-set="impression"]'));
  }

  function tour2Steps() {
    return [
      {
        title: '5 points rapides',
        text: 'L\'agenda, vos tâches, vos statistiques, le cabinet à 2 médecins et la sauvegarde. Vous pouvez arrêter quand vous voulez.',
        nextLabel: 'Commencer',
      },
      {
        page: 'agenda',
        title: 'L\'agenda, pour ce qui est prévu',
        text: 'À ne pas confondre avec la consultation. Ici, vous posez ce qui viendra plus tard : une opération, un contrôle, un patient à revoir.',
        nextLabel: 'Continuer',
      },
      {
        page: 'dashboard', el: '.tasks-card', padding: 10, radius: 22,
        title: 'Vos tâches et le récap de la veille',
        text: 'Notez ce que vous ne devez pas oublier. Juste à côté, le récap d\'hier vous rappelle qui est passé.',
      },
      {
        page: 'statistiques',
        title: '3 chiffres, rien à configurer',
        text: 'Activité du cabinet, pathologies fréquentes, revenus. Tout se calcule seul à partir de vos consultations. Cliquez sur une carte pour l\'agrandir.',
      },
      {
        page: 'parametres', before: _showPrintPanel, el: '#profil-twodoc', padding: 8, radius: 12,
        title: 'Un cabinet à 2 médecins ?',
        text: 'Activez cette option et les 2 noms apparaîtront ensemble sur vos ordonnances.',
      },
      {
        page: 'dashboard',
        title: 'Pensez à sauvegarder de temps en temps',
        text: 'Dans Paramètres, un bouton crée une copie de vos données. Gardez-la sur une clé USB, c\'est l\'affaire de 10 secondes.',
      },
      {
        title: 'Voilà, vous avez tout vu',
        text: 'Le tutoriel reste dans Paramètres, vous pouvez le revoir autant de fois que vous voulez.',
      },
    ];
  }

  function practiceSteps(id) {
    return [
      {
        page: 'patients', el: '.pat-row[data-pid="' + CSS.escape(String(id)) + '"]', padding: 6, radius: 12,
        clickable: true,
        advanceWhen: () => {
          const modal = document.getElementById('patientModal');
          return !!modal && modal.style.display === 'block';
        },
        title: 'À vous : ouvrez son dossier',
        text: 'PATIENT EXEMPLE est un faux dossier, créé pour l\'exercice. Cliquez sur sa ligne.',
      },
      {
        el: '#pm-visits', padding: 8, radius: 12,
        title: 'Voilà son historique',
        text: 'Il est vide pour l\'instant. Chaque consultation que vous ferez viendra s\'ajouter ici toute seule.',
        nextLabel: 'Terminer',
      },
    ];
  }

  // ── The exercise on the example patient ──
  // The id of the example this page's exercise worked on: the deletion removes that record.
  let exempleId = null;

  function findExemple() {
    return Frame.PATIENTS.find((p) => p && typeof p === 'object' && p.name === EXEMPLE_NAME) || null;
  }

  function _exempleAge(now) {
    if (typeof Patients !== 'undefined' && typeof Patients._ageInYears === 'function') return Patients._ageInYears(EXEMPLE_DOB, now);
    const [y, m, d] = EXEMPLE_DOB.split('-').map(Number);
    let age = now.getFullYear() - y;
    if (now.getMonth() + 1 < m || (now.getMonth() + 1 === m && now.getDate() < d)) age--;
    return age;
  }

  async function createExemple() {
    const found = findExemple();
    if (found) return found;
    const now = new Date();
    const record = await Patients.createPatient({
      name: EXEMPLE_NAME,
      rawDob: EXEMPLE_DOB,
      dob: '12/04/1975',
      age: _exempleAge(now),
      phone: '0550 00 00 00',
      address: '',
      initials: 'PE',
      color: '#7C3AED',
      antecedents: 'Dossier de démonstration, créé par le tutoriel.',
      pathologies: '',
      blood: '',
      notes: '',
    });
    // Another patient's creation on its way: the exercise does not start on a missing example.
    if (!record) throw new Error('un autre patient est en cours de création');
    return record;
  }

  async function startPractice() {
    TVTour.hold();
    let exemple;
    try {
      exemple = await createExemple();
    } catch (err) {
      _log('création du patient exemple', err);
      closeAnyModal();
      // The layer held for the exercise fades out: the page is usable again.
      TVTour.hideRoot();
      return;
    }
    exempleId = exemple.id;
    if (typeof Frame.goPage === 'function') Frame.goPage('patients');
    // A long list draws only the rows near the screen: the example's row is drawn first.
    if (typeof Patients !== 'undefined' && typeof Patients.showPatientRow === 'function') Patients.showPatientRow(exemple.id);
    setTimeout(() => {
      TVTour.start(practiceSteps(exemple.id), {
        onFinish: askDelete,
        // Stopping calls onFinish, which asks about the deletion.
        onSkip: () => TVTour.stop(false),
      });
    }, 250);
  }

  function askDelete() {
    TVTour.hold();
    closeAnyModal();
    setTimeout(() => {
      TVTour.ask({
        title: 'Vous savez tout faire',
        text: 'Voulez-vous supprimer le patient exemple ?',
        actions: [
          { label: 'Oui, le supprimer', kind: 'primary', fn: deleteExemple },
          { label: 'Le garder', kind: 'ghost', fn: closeAnyModal },
        ],
      });
    }, 250);
  }

  async function deleteExemple() {
    const id = exempleId;
    const p = id === null ? null : Frame.PATIENTS.find((x) => x && x.id === id);
    if (!p) return;
    try {
      await Frame._deleteRecord('patient', id);
    } catch (err) {
      _log('suppression du patient exemple', err);
      return;
    }
    const at = Frame.PATIENTS.indexOf(p);
    if (at >= 0) Frame.PATIENTS.splice(at, 1);
    exempleId = null;
    if (typeof Patients !== 'undefined' && typeof Patients.renderPatients === 'function') Patients.renderPatients('');
  }

  // ── The first tour ──
  function finishTour1() {
    state.done = true;
    state.step = 0;
    saveState();
  }

  function offerPractice() {
    TVTour.ask({
      title: 'Voulez-vous essayer ?',
      text: 'On peut faire un essai ensemble sur un patient exemple. 30 secondes, et vous êtes lancé.',
      actions: [
        { label: 'Essayer avec un patient exemple', kind: 'primary', fn: startPractice },
        { label: 'Je commence tout de suite', kind: 'ghost', fn: closeAnyModal },
      ],
    });
  }

  function askQuit(reached) {
    TVTour.stop(false);
    TVTour.hold();
    state.step = Number.isInteger(reached) && reached > 0 ? reached : 0;
    saveState();
    setTimeout(() => {
      TVTour.ask({
        title: 'Vous voulez arrêter ici ?',
        text: 'Vous pourrez reprendre au prochain démarrage, ou ne plus jamais voir ce tutoriel. Il restera dans Paramètres dans les 2 cas.',
        actions: [
          { label: 'Reprendre plus tard', kind: 'primary', fn: closeAnyModal },
          {
            label: 'Ne plus afficher',
            kind: 'ghost',
            fn: () => {
              state.refused = true;
              saveState();
              closeAnyModal();
            },
          },
        ],
      });
    }, 220);
  }

  function runTour1(fromStep) {
    TVTour.start(tour1Steps(), {
      onStep: (i) => {
        state.step = i;
        saveState();
      },
      onSkip: askQuit,
      onFinish: (finished) => {
        if (!finished) return;
        TVTour.hold();
        closeAnyModal();
        finishTour1();
        setTimeout(offerPractice, 250);
      },
    }, fromStep);
  }

  // ── The second tour ──
  function runTour2() {
    TVTour.hold();
    closeAnyModal();
    TVTour.start(tour2Steps(), {
      onSkip: () => {
        TVTour.stop(false);
        closeAnyModal();
      },
      onFinish: () => {
        state.tour2 = 'done';
        saveState();
        closeAnyModal();
      },
    });
  }

  function offerTour2() {
    TVTour.ask({
      title: 'Il reste quelques raccourcis à voir',
      text: 'L\'agenda, les tâches, les statistiques et la sauvegarde. 1 minute, quand vous voulez.',
      actions: [
        { label: 'D\'accord, montrez-moi', kind: 'primary', fn: runTour2 },
        {
          label: 'Non merci',
          kind: 'ghost',
          fn: () => {
            state.tour2 = 'done';
            saveState();
          },
        },
      ],
    });
  }

  // ── Entry points ──
  async function boot() {
    try {
      const s = await loadState();
      s.launches += 1;
      saveState();
      if (!s.done && !s.refused) {
        const from = s.step < tour1Steps().length ? s.step : 0;
        if (from > 0) {
          TVTour.ask({
            title: 'On reprend où vous en étiez ?',
            text: 'Vous vous étiez arrêté à l\'étape ' + (from + 1) + '.',
            actions: [
              { label: 'Reprendre', kind: 'primary', fn: () => { TVTour.hold(); runTour1(from); } },
              { label: 'Recommencer au début', kind: 'ghost', fn: () => { TVTour.hold(); runTour1(0); } },
            ],
          });
        } else {
          runTour1(0);
        }
        return;
      }
      if (s.done && s.tour2 === 'none' && s.launches >= 3) {
        s.tour2 = 'offered';
        saveState();
        offerTour2();
      }
    } catch (err) {
      _log('démarrage', err);
    }
  }

  async function replay() {
    TVTour.hold();
    closeAnyModal();
    // Before the start-up's read has answered, the replay waits for it: a run on the defaults
    // would save over the stored progress.
    await loadState();
    setTimeout(() => runTour1(0), 200);
  }

  return { boot, replay, runTour2, offerTour2 };
})();
