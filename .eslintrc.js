// ESLint over the page scripts, run by tests/lint/lint-pages.mjs (the lint.pages test; alone:
// npm run lint).
//
// A page's scripts are classic scripts sharing one global scope. Each script gives the page at
// most one name, its namespace (`const Patients = (() => { …; return { … }; })();`); the page's
// other scripts and the page tests (through page.evaluate) reach everything else as its members
// (`Patients.renderPatients()`). Each page below gives, for each of its scripts, that name (null:
// none). Every script is linted with the names of the page's other scripts as its read-only
// globals, so
//   no-undef         finds a name that no script of the page defines,
//   no-redeclare     finds a top-level name defined by two scripts (the later one would replace it),
//   no-global-assign finds a script assigning another script's name,
//   no-unused-vars   finds a name nothing uses, at the top level too: a script's own name is the
//                    only top-level name it may leave unused,
//   page-globals-defined (tests/lint/rules/) finds a name given here that the script no longer
//                    defines,
//   one-page-name (tests/lint/rules/) finds a second name a script gives the page,
//   max-lines        finds a script over 600 lines.
// A new script gets an entry of its own (without one, every name the others define is undefined
// for it).
'use strict';

// Names defined by the third-party libraries the pages load before their own scripts.
const LIBRARIES = ['html2canvas'];

// The pieces both pages list (pages/shared/), with the names either page takes from them: a
// piece of two pages is linted once, with the names of both pages' other scripts as its globals.
const SHARED = {
  'pages/shared/bridge.js': 'Native',
  'pages/shared/sounds.js': 'Sounds',
  'pages/shared/escape.js': 'Html',
  'pages/shared/pin-messages.js': 'PinMessages',
};

// The application page: the served scripts its head loads (ordonnance-*.js, each joined from the
// pieces of pages/<name>/), then its pieces (parts.txt order).
const APP = {
  'pages/ordonnance-settings/panel.js': null,
  'pages/ordonnance-settings/sheet.js': null,
  'pages/ordonnance-settings/printing.js': 'OrdonnanceSettings',
  'ui/arabic-keyboard.js': 'ArabicKeyboard',
  'ui/ordonnance-names.js': 'OrdonnanceNames',
  'pages/ordonnance-translation/documents.js': null,
  'pages/ordonnance-translation/dialog.js': null,
  'pages/ordonnance-translation/modes.js': 'OrdonnanceTranslation',
  ...SHARED,
  'pages/halvexis-app/frame/bridge.js': 'Session',
  'pages/halvexis-app/frame/helpers.js': 'Helpers',
  'pages/halvexis-app/frame/main.js': 'Frame',
  'pages/halvexis-app/frame/dialogs.js': 'Dialogs',
  'pages/halvexis-app/frame/keyboard.js': 'Keyboard',
  'pages/halvexis-app/frame/window-list.js': 'WindowList',
  'pages/halvexis-app/patients/patients.js': 'Patients',
  'pages/halvexis-app/patients/record.js': 'PatientRecord',
  'pages/halvexis-app/patients/form.js': 'PatientForm',
  'pages/halvexis-app/agenda/agenda.js': 'Agenda',
  'pages/halvexis-app/agenda/appointments.js': 'Appointments',
  'pages/halvexis-app/agenda/operations.js': 'Operations',
  'pages/halvexis-app/agenda/handlers.js': null,
  'pages/halvexis-app/consultations/consultations.js': 'Consultations',
  'pages/halvexis-app/consultations/search.js': 'ConsultSearch',
  'pages/halvexis-app/consultations/panel.js': 'ConsultPanel',
  'pages/halvexis-app/consult/form.js': 'ConsultForm',
  'pages/halvexis-app/consult/form-save.js': 'ConsultSave',
  'pages/halvexis-app/consult/hold.js': 'ConsultHold',
  'pages/halvexis-app/consult/picker.js': 'ConsultPicker',
  'pages/halvexis-app/consult/patient-search.js': 'ConsultPatients',
  'pages/halvexis-app/lock/lock.js': 'Lock',
  'pages/halvexis-app/settings/common.js': 'SettingsCommon',
  'pages/halvexis-app/settings/security.js': 'SecuritySettings',
  'pages/halvexis-app/settings/data.js': 'DataSettings',
  'pages/halvexis-app/settings/profile.js': 'ProfileSettings',
  'pages/halvexis-app/medicaments/meds.js': 'Meds',
  'pages/halvexis-app/dashboard/dashboard.js': 'Dashboard',
  'pages/halvexis-app/statistiques/figures.js': 'StatsFigures',
  'pages/halvexis-app/statistiques/stats.js': 'Stats',
  'pages/halvexis-app/statistiques/report.js': 'StatsReport',
  'pages/halvexis-app/ordonnances/ordonnances.js': 'Ordonnances',
  'pages/halvexis-app/ordonnances/overlay.js': 'OrdonnancePreview',
  'pages/halvexis-app/reminders/reminders.js': 'Reminders',
  'pages/halvexis-app/update/update.js': 'Updates',
  'pages/halvexis-app/startup/startup.js': null,
  'pages/halvexis-app/tours/layout.js': 'TVTourLayout',
  'pages/halvexis-app/tours/tour.js': 'TVTour',
  'pages/halvexis-app/tours/onboarding.js': 'TVOnboarding',
};

// The login page: its pieces in parts.txt order.
const LOGIN = {
  'pages/halvexis-login/theme.js': 'LoginTheme',
  ...SHARED,
  'pages/halvexis-login/login.js': 'Login',
  'pages/halvexis-login/pin.js': 'LoginPin',
  'pages/halvexis-login/register.js': 'Register',
  'pages/halvexis-login/recovery.js': 'Recovery',
  'pages/halvexis-login/start.js': 'LoginStart',
};

const PAGES = [APP, LOGIN];

// The names an entry gives: its one name or none.
const namesOf = (entry) => (entry === null ? [] : [entry]);

const escape = (name) => name.replace(/\$/g, '\\$');

module.exports = {
  root: true,
  env: { browser: true, es2022: true },
  parserOptions: { ecmaVersion: 2022, sourceType: 'script' },
  globals: Object.fromEntries(LIBRARIES.map((name) => [name, 'readonly'])),
  rules: {
    'no-undef': 'error',
    'no-redeclare': 'error',
    'no-global-assign': 'error',
    'no-unused-vars': ['error', { vars: 'all', args: 'after-used' }],
    // A script of more than this is split along a seam into scripts of their own.
    'max-lines': ['error', { max: 600, skipBlankLines: false, skipComments: false }],
  },
  overrides: PAGES.flatMap((page) =>
    Object.entries(page).map(([file, entry]) => {
      const own = namesOf(entry);
      return {
        files: [file],
        globals: Object.fromEntries(
          Object.entries(page)
            .filter(([other]) => other !== file)
            .flatMap(([, names]) => namesOf(names).map((name) => [name, 'readonly'])),
        ),
        rules: {
          'page-globals-defined': ['error', own],
          'one-page-name': 'error',
          'no-unused-vars': ['error', {
            vars: 'all',
            args: 'after-used',
            ...(own.length ? { varsIgnorePattern: '^(?:' + own.map(escape).join('|') + ')$' } : {}),
          }],
        },
      };
    }),
  ),
};
