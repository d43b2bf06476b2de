// ESLint over the page scripts, run by tests/lint/lint-pages.mjs (the lint.pages test; alone:
// npm run lint).
//
// A page's scripts are classic scripts sharing one global scope. Each page below lists, for each
// of its scripts, the names that script defines at its top level for the others: the page's
// other scripts and the page tests (which call them through page.evaluate). A
// screen's script defines one namespace and gives the page its surface through
// `exposeSurface` (frame/surface.js): its list is the namespace and the surface's names. Every
// script is linted with the names the page's other scripts list as its globals, so
//   no-undef       finds a name that no script of the page defines,
//   no-redeclare   finds a top-level name defined by two scripts (the later one would replace it),
//   no-unused-vars finds a name nothing uses, at the top level too: a script's own listed names
//                  are the only top-level names it may leave unused,
//   page-globals-defined (tests/lint/rules/) finds a listed name the script no longer defines.
// A name a script starts or stops sharing is added to or taken from its list here; a new script
// gets an entry of its own (without one, every name the others define is undefined for it).
'use strict';

// Names defined by the third-party libraries the pages load before their own scripts.
const LIBRARIES = ['html2canvas'];

// The pieces both pages list (pages/shared/), with the names either page takes from them: a
// piece of two pages is linted once, with the names of both pages' other scripts as its globals.
const SHARED = {
  'pages/shared/bridge.js': ['invoke', '_errorText'],
  'pages/shared/sounds.js': ['_soundSwitchOn', 'makeSounds'],
  'pages/shared/escape.js': ['escAttr', 'esc', 'escRegExp', 'boldMatches'],
  'pages/shared/pin-messages.js': ['pinPolicyMessage'],
};

// The application page: the served scripts its head loads (ordonnance-*.js, each joined from the
// pieces of pages/<name>/), then its pieces (parts.txt order).
const APP = {
  'pages/ordonnance-settings/panel.js': ['queueProfilSave'],
  'pages/ordonnance-settings/sheet.js': [],
  'pages/ordonnance-settings/printing.js': [
    'OrdonnanceSettings', 'saveImpression', 'toggleSecondDoctor',
  ],
  'ui/arabic-keyboard.js': [
    'ArabicKeyboard',
  ],
  'ui/ordonnance-names.js': [
    'OrdonnanceNames',
  ],
  'pages/ordonnance-translation/documents.js': [],
  'pages/ordonnance-translation/dialog.js': [],
  'pages/ordonnance-translation/modes.js': [
    'OrdonnanceTranslation',
  ],
  ...SHARED,
  'pages/halvexis-app/frame/bridge.js': [
    '_leavingForLogin', '_toLogin', 'Haptics',
  ],
  'pages/halvexis-app/frame/helpers.js': [
    'ISO_DATE_RE', 'FR_DATE_RE', 'asText', 'asString', 'firstChar', 'initialOf',
    'calendarDate', 'weekStart', 'pad2', 'fmtDate', 'fmtDateInput', 'toIso', 'displayDate', 'getTodayFr',
    'minToTime', 'fmtDobDisplay', 'cap',
  ],
  'pages/halvexis-app/frame/main.js': [
    '_byId', 'PATIENTS', 'CONSULTS', 'APPTS', '__ordCache', '__profilCache', '__cabinetCache',
    'activeModal', '_replaceContent', '_fire', 'afterPaint', 'afterSaved', 'pageShown', '_saveLanes', '_laneSave',
    'registerScreen', 'screenDrawings', 'screenLoads', 'screensDo', 'clearScreens', 'screensDeclared', 'screenDialog',
    '_deleteRecord', 'recordCommand', '_sendConsult', '_sendAppt', '_sendPatient',
    '_deleteConsultQueued', 'creating', 'createOnce', 'saveSettingQueued', 'newPatientRecord', 'loadClinicData', 'goPage',
    'showSet', 'notify', 'showMsg', 'showDraftBanner', 'discardDraft', 'applyTheme', 'updateThemeBtn',
  ],
  'pages/halvexis-app/frame/dialogs.js': [
    'swallowSecondClick', '_hideAllModals', '_isDisplayed', '_noteDialogOpened', '_dialogInUse',
    'openModal', 'closeOverlay', '_focusSearchField', '_ask',
  ],
  'pages/halvexis-app/frame/keyboard.js': [
    '_modalTakeFocus', '_focusFieldSoon', '_hideListOnBlur', '_modalGiveBackFocus',
  ],
  'pages/halvexis-app/frame/window-list.js': ['WindowList'],
  'pages/halvexis-app/patients/patients.js': ['Patients'],
  'pages/halvexis-app/patients/record.js': ['PatientRecord'],
  'pages/halvexis-app/patients/form.js': ['PatientForm'],
  'pages/halvexis-app/agenda/agenda.js': ['Agenda'],
  'pages/halvexis-app/agenda/appointments.js': ['Appointments'],
  'pages/halvexis-app/agenda/operations.js': ['Operations'],
  'pages/halvexis-app/agenda/handlers.js': [],
  'pages/halvexis-app/consultations/consultations.js': ['Consultations'],
  'pages/halvexis-app/consultations/search.js': ['ConsultSearch'],
  'pages/halvexis-app/consultations/panel.js': ['ConsultPanel'],
  'pages/halvexis-app/consult/form.js': ['ConsultForm'],
  'pages/halvexis-app/consult/form-save.js': ['ConsultSave'],
  'pages/halvexis-app/consult/hold.js': ['ConsultHold'],
  'pages/halvexis-app/consult/picker.js': ['ConsultPicker'],
  'pages/halvexis-app/lock/lock.js': ['Lock'],
  'pages/halvexis-app/settings/common.js': ['SettingsCommon'],
  'pages/halvexis-app/settings/security.js': ['SecuritySettings'],
  'pages/halvexis-app/settings/data.js': ['DataSettings'],
  'pages/halvexis-app/settings/profile.js': ['ProfileSettings'],
  'pages/halvexis-app/medicaments/meds.js': ['Meds'],
  'pages/halvexis-app/dashboard/dashboard.js': ['Dashboard'],
  'pages/halvexis-app/statistiques/figures.js': ['StatsFigures'],
  'pages/halvexis-app/statistiques/stats.js': ['Stats'],
  'pages/halvexis-app/statistiques/report.js': ['StatsReport'],
  'pages/halvexis-app/ordonnances/ordonnances.js': ['Ordonnances'],
  'pages/halvexis-app/ordonnances/overlay.js': ['OrdonnancePreview'],
  'pages/halvexis-app/reminders/reminders.js': ['Reminders'],
  'pages/halvexis-app/update/update.js': ['Updates'],
  'pages/halvexis-app/frame/startup.js': [],
  'pages/halvexis-app/tours/layout.js': [
    'TVTourLayout',
  ],
  'pages/halvexis-app/tours/tour.js': [
    'TVTour',
  ],
  'pages/halvexis-app/tours/onboarding.js': [
    'TVOnboarding',
  ],
};

// The login page: its pieces in parts.txt order.
const LOGIN = {
  'pages/halvexis-login/theme.js': ['_readPrefs'],
  ...SHARED,
  'pages/halvexis-login/login.js': [
    'SPECIALITES', 'APP_PAGE', 'PREFS_KEY', 'LEGACY_KEYS', '_pinFailCount', '_pinPending',
    '_lockTimer', '_pinErrorMessage', 'Haptics', '_doSwitch', 'showMsg', 'setBtn',
  ],
  'pages/halvexis-login/pin.js': ['initPinBoxes', 'doPin'],
  'pages/halvexis-login/register.js': [
    'doRegister', 'updatePinMeter', '_hideSpec', '_specKeydown', 'filterSpec', 'pickSpec',
    'toggleRecoveryBtn', 'closeRecoveryModal',
  ],
  'pages/halvexis-login/recovery.js': ['doRecover'],
  'pages/halvexis-login/start.js': ['grantAccess'],
};

const PAGES = [APP, LOGIN];

const escape = (name) => name.replace(/\$/g, '\\$');

module.exports = {
  root: true,
  env: { browser: true, es2022: true },
  parserOptions: { ecmaVersion: 2022, sourceType: 'script' },
  globals: Object.fromEntries(LIBRARIES.map((name) => [name, 'readonly'])),
  rules: {
    'no-undef': 'error',
    'no-redeclare': 'error',
    'no-unused-vars': ['error', { vars: 'all', args: 'after-used' }],
  },
  overrides: PAGES.flatMap((page) =>
    Object.entries(page).map(([file, own]) => ({
      files: [file],
      globals: Object.fromEntries(
        Object.entries(page)
          .filter(([other]) => other !== file)
          .flatMap(([, names]) => names.map((name) => [name, 'writable'])),
      ),
      rules: {
        'page-globals-defined': ['error', own],
        'no-unused-vars': ['error', {
          vars: 'all',
          args: 'after-used',
          ...(own.length ? { varsIgnorePattern: '^(?:' + own.map(escape).join('|') + ')$' } : {}),
        }],
      },
    })),
  ),
};
