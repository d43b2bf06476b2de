// The dashboard: greeting, the day's counts, today's appointments, the task list and the recap
// of yesterday. It reads the working copy and stores nothing but the task list.
//
// Ids and names never go into inline handler code: rows carry them in data-* attributes and
// delegated listeners read them.

const Dashboard = (() => {
  const TASKS_KEY = 'halvexis_tasks';
  const TASKS = [];
  let tasksAccOpen = false;

  const DAY_NAMES = ['Dimanche', 'Lundi', 'Mardi', 'Mercredi', 'Jeudi', 'Vendredi', 'Samedi'];
  const MONTH_NAMES = ['Janvier', 'Février', 'Mars', 'Avril', 'Mai', 'Juin', 'Juillet', 'Août', 'Septembre',
    'Octobre', 'Novembre', 'Décembre'];

  const DASH_APPT_TYPES = {
    consultation: { label: 'Consultation', badge: 'badge-blue' },
    controle: { label: 'Contrôle', badge: 'badge-green' },
    urgence: { label: 'Urgence', badge: 'badge-red' },
    operation: { label: 'Opération', badge: 'badge-orange' },
  };

  const ICON_CALENDAR_EMPTY = '<svg width="34" height="34" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"><rect x="3" y="4" width="18" height="18" rx="2"/><path d="M16 2v4M8 2v4M3 10h18"/></svg>';
  const ICON_TICK = '<svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"><path d="M20 6L9 17l-5-5"/></svg>';
  const ICON_CROSS = '<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"><path d="M18 6L6 18M6 6l12 12"/></svg>';

  // ── Reading records ── (stored values may have any shape)
  function _dashStart(a) {
    const n = Number(a && a.start);
    return Number.isFinite(n) && n >= 0 ? Math.floor(n) : 0;
  }

  // Appointments of one local day, by start time; equal starts keep their order in APPTS
  // (Array.prototype.sort is stable).
  function _apptsOn(day, keep) {
    return Frame.APPTS.filter((a) => a && typeof a === 'object' && a.date === day && keep(a))
      .sort((x, y) => _dashStart(x) - _dashStart(y));
  }

  function _apptRowHtml(a, types, dataAttr, value) {
    const type = Helpers.asText(a.type);
    const known = Object.prototype.hasOwnProperty.call(types, type) ? types[type] : null;
    const label = known ? known.label : type;
    const badge = known ? known.badge : 'badge-gray';
    return '<button type="button" class="rdv-item" ' + dataAttr + '="' + Html.escAttr(value) + '">' +
      '<span class="rdv-time">' + Helpers.minToTime(_dashStart(a)) + '</span>' +
      '<span class="rdv-who"><span class="rdv-name">' + Html.esc(Helpers.asText(a.patient)) + '</span>' +
      '<span class="rdv-type">' + Html.esc(label) + '</span></span>' +
      '<span class="badge ' + badge + '">' + Html.esc(label) + '</span></button>';
  }

  function _setText(id, value) {
    const el = Frame._byId(id);
    if (el) el.textContent = String(value);
  }

  // ── Greeting ──
  function _longDate(d, months) {
    return DAY_NAMES[d.getDay()] + ' ' + d.getDate() + ' ' + months[d.getMonth()] + ' ' + d.getFullYear();
  }

  function dashDateText(d) {
    return _longDate(d, MONTH_NAMES);
  }

  // A leading "Dr", "dr." or "DR " is the title, already written by the greeting; "Drissa" is a name.
  function _greetingFor(nom) {
    const rest = Helpers.asText(nom).replace(/^\s*dr(?:\.|\s|$)\s*/i, '').trim();
    return rest === '' ? 'Bonjour' : 'Bonjour, Dr. ' + rest;
  }

  let _greetTimer = null;

  function typeGreeting(text) {
    const el = Frame._byId('greeting-name');
    if (!el) return;
    // One greeting at a time: a redraw while one is typed replaces it.
    clearInterval(_greetTimer);
    _greetTimer = null;
    let shown = false;
    try {
      shown = sessionStorage.getItem('greetingShown') !== null;
      if (!shown) sessionStorage.setItem('greetingShown', '1');
    } catch (_) {
      shown = false;
    }
    // Letters by code point, so an emoji of a name is never cut in half.
    const letters = Array.from(text);
    if (shown || letters.length === 0) {
      el.textContent = text;
      return;
    }
    let n = 1;
    el.textContent = letters[0];
    if (n >= letters.length) return;
    _greetTimer = setInterval(() => {
      n++;
      el.textContent = letters.slice(0, n).join('');
      if (n >= letters.length) {
        clearInterval(_greetTimer);
        _greetTimer = null;
      }
    }, 45);
  }

  // ── The dashboard ──
  // createdAt is written from the UTC clock by every writer, so it is compared with the UTC day.
  function _todayUtc() {
    return new Date().toISOString().slice(0, 10);
  }

  function renderDashboard() {
    const now = new Date();
    const today = Helpers.toIso(now);
    _setText('dash-today-date', dashDateText(now));
    try {
      const profil = Frame.__profilCache && typeof Frame.__profilCache === 'object' ? Frame.__profilCache : {};
      typeGreeting(_greetingFor(typeof profil.nom === 'string' ? profil.nom : ''));
    } catch (err) {
      console.error('[Tarnovelle] Salutation impossible :', err);
    }
    const todayUtc = _todayUtc();
    _setText('dash-stat-rdv', Frame.APPTS.filter((a) => a && a.date === today).length);
    _setText('dash-stat-consults', Frame.CONSULTS.filter((c) => c && c.date === today).length);
    _setText('dash-stat-patients', Frame.PATIENTS.filter((p) => p && p.createdAt === todayUtc).length);
    _drawTodayAppts(today);
  }

  function _drawTodayAppts(today) {
    const list = Frame._byId('dash-rdv-list');
    const addBtn = Frame._byId('dash-rdv-add-btn');
    if (!list) return;
    const rows = _apptsOn(today, () => true);
    if (rows.length === 0) {
      if (addBtn) addBtn.style.display = 'none';
      list.innerHTML = '<div class="dash-empty"><span class="dash-empty-ico">' + ICON_CALENDAR_EMPTY + '</span>' +
        '<div>Votre journée est libre. Planifiez un rendez-vous ?</span>' +
        '<button type="button" class="btn btn-primary btn-sm" data-dash-plan="1">+ Planifier un RDV</button></div>';
      return;
    }
    if (addBtn) addBtn.style.display = '';
    list.innerHTML = rows.map((a) => _apptRowHtml(a, DASH_APPT_TYPES, 'data-appt', Helpers.asText(a.id))).join('');
  }

  function _planAppointment() {
    Frame.goPage('agenda');
    setTimeout(() => {
      Appointments.openRdvModal(null);
    }, 100);
  }

  function openDashRdv(id) {
    const entry = Frame.APPTS.find((a) => a && a.id !== null && a.id !== undefined && String(a.id) === id);
    Frame.goPage('agenda');
    Agenda.goToday();
    if (!entry) return;
    setTimeout(() => {
      if (entry.type === 'operation') {
        Operations.openOperationDetail(entry.id);
      } else {
        Appointments.openRdvModal(entry);
      }
    }, 120);
  }

  // ── Recap of yesterday ──
  const RECAP_TYPES = {
    consultation: DASH_APPT_TYPES.consultation,
    controle: DASH_APPT_TYPES.controle,
    urgence: DASH_APPT_TYPES.urgence,
  };
  const MONTH_NAMES_LOWER = MONTH_NAMES.map((m) => m.toLowerCase());

  function renderRecap() {
    const day = new Date();
    day.setDate(day.getDate() - 1);
    const key = Helpers.toIso(day);
    _setText('recap-modal-title', "Récap d'hier · " + _longDate(day, MONTH_NAMES_LOWER));
    const rows = _apptsOn(key, (a) => a.type !== 'operation');
    _setText('recap-stat-total', rows.length);
    _setText('recap-stat-consult', rows.filter((a) => a.type === 'consultation').length);
    _setText('recap-stat-controle', rows.filter((a) => a.type === 'controle').length);
    const list = Frame._byId('recap-list');
    if (!list) return;
    list.innerHTML = rows.length === 0
      ? '<div class="dash-empty">Aucun rendez-vous hier</div>'
      : rows.map((a) => _apptRowHtml(a, RECAP_TYPES, 'data-pat', Helpers.asText(a.patient))).join('');
  }

  function openRecapEntry(patientName) {
    Dialogs.closeOverlay();
    const consult = Frame.CONSULTS.find((c) => c && c.patient === patientName);
    if (consult) {
      Frame.goPage('consultations');
      setTimeout(() => {
        ConsultPanel.openConsultPanel(consult.id);
      }, 60);
      return;
    }
    const patient = Frame.PATIENTS.find((p) => p && p.name === patientName);
    if (patient) {
      Frame.goPage('patients');
      setTimeout(() => {
        PatientRecord.openPatient(patient.id);
      }, 60);
      return;
    }
    Frame.goPage('consultations');
  }

  // ── Tasks ──
  function _taskId(t) {
    return t && t.id !== null && t.id !== undefined ? String(t.id) : '';
  }

  function makeTaskEl(t) {
    const row = document.createElement('div');
    row.className = 'task-item';
    const done = t.done === true;
    const check = document.createElement('button');
    check.type = 'button';
    check.className = 'task-check' + (done ? ' done' : '');
    check.dataset.taskToggle = _taskId(t);
    check.setAttribute('role', 'checkbox');
    check.setAttribute('aria-checked', done ? 'true' : 'false');
    check.setAttribute('aria-label', done ? 'Marquer comme à faire' : 'Marquer comme terminée');
    check.innerHTML = ICON_TICK;
    const text = document.createElement('span');
    text.className = 'task-text' + (done ? ' done' : '');
    text.textContent = Helpers.asText(t.text);
    const del = document.createElement('button');
    del.type = 'button';
    del.className = 'task-delete';
    del.title = 'Supprimer';
    del.setAttribute('aria-label', 'Supprimer');
    del.dataset.taskDelete = _taskId(t);
    del.innerHTML = ICON_CROSS;
    row.append(check, text, del);
    return row;
  }

  function renderTasks() {
    const list = Frame._byId('tasksList');
    const addBtn = Frame._byId('dash-task-add-btn');
    if (!list) return;
    const tasks = TASKS.filter((t) => t && typeof t === 'object');
    const pending = tasks.filter((t) => t.done !== true);
    const completed = tasks.filter((t) => t.done === true);
    list.textContent = '';
    if (pending.length === 0 && completed.length === 0) {
      if (addBtn) addBtn.style.display = 'none';
      list.innerHTML = '<div class="dash-empty"><div>Rien à suivre pour l\'instant.</span>' +
        '<button type="button" class="btn btn-secondary btn-sm" data-task-first="1">+ Ajouter votre première tâche</button></div>';
      return;
    }
    if (addBtn) addBtn.style.display = '';
    for (const t of pending) list.appendChild(makeTaskEl(t));
    if (completed.length > 0) {
      const sep = document.createElement('button');
      sep.type = 'button';
      sep.className = 'task-sep';
      sep.dataset.taskSep = '1';
      sep.setAttribute('aria-expanded', tasksAccOpen ? 'true' : 'false');
      sep.textContent = 'Terminées (' + completed.length + ') ' + (tasksAccOpen ? '▴' : '▾');
      list.appendChild(sep);
      if (tasksAccOpen) for (const t of completed) list.appendChild(makeTaskEl(t));
    }
  }

  // Through the frame's settings queue: one save of the list in flight at a time, the latest list
  // sent when it answers, and a success text shown once the save that carried the change answered.
  function _sendTasks(successMsg) {
    Frame._fire(Frame.saveSettingQueued(TASKS_KEY, TASKS.slice()), successMsg);
  }

  function saveTasks() {
    _sendTasks();
  }

  function toggleTask(id) {
    const task = TASKS.find((t) => _taskId(t) === id && typeof t === 'object');
    if (!task) return;
    task.done = task.done !== true;
    if (task.done) Session.Haptics.done();
    saveTasks();
    renderTasks();
  }

  function deleteTask(id) {
    for (let i = TASKS.length - 1; i >= 0; i--) if (_taskId(TASKS[i]) === id) TASKS.splice(i, 1);
    saveTasks();
    renderTasks();
    // The next task's delete button now lies under the pointer.
    Dialogs.swallowSecondClick();
  }

  function showTaskInput() {
    const row = Frame._byId('taskInputRow');
    if (row) row.style.display = 'flex';
    const input = Frame._byId('taskInput');
    if (input) input.focus();
  }

  function hideTaskInput() {
    const row = Frame._byId('taskInputRow');
    if (row) row.style.display = 'none';
    const input = Frame._byId('taskInput');
    if (input) input.value = '';
  }

  function saveTask() {
    const input = Frame._byId('taskInput');
    const text = input ? input.value.trim() : '';
    if (text === '') return;
    TASKS.push({ id: crypto.randomUUID(), text, done: false });
    _sendTasks('Tâche ajoutée');
    renderTasks();
    hideTaskInput();
  }

  // ── Handlers ──
  Frame._byId('dash-rdv-add-btn').addEventListener('click', _planAppointment);
  Frame._byId('dash-rdv-list').addEventListener('click', (e) => {
    const row = e.target.closest('[data-appt]');
    if (row) {
      openDashRdv(row.dataset.appt);
      return;
    }
    if (e.target.closest('[data-dash-plan]')) _planAppointment();
  });
  Frame._byId('dash-task-add-btn').addEventListener('click', showTaskInput);
  Frame._byId('tasksList').addEventListener('click', (e) => {
    const toggle = e.target.closest('[data-task-toggle]');
    if (toggle) {
      toggleTask(toggle.dataset.taskToggle);
      return;
    }
    const del = e.target.closest('[data-task-delete]');
    if (del) {
      deleteTask(del.dataset.taskDelete);
      return;
    }
    if (e.target.closest('[data-task-sep]')) {
      tasksAccOpen = !tasksAccOpen;
      renderTasks();
      return;
    }
    if (e.target.closest('[data-task-first]')) showTaskInput();
  });
  Frame._byId('btn-task-ok').addEventListener('click', saveTask);
  Frame._byId('btn-task-cancel').addEventListener('click', hideTaskInput);
  Frame._byId('taskInput').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      saveTask();
    }
  });
  Frame._byId('btn-recap').addEventListener('click', () => {
    renderRecap();
    Dialogs.openModal('recapModal');
  });
  Frame._byId('recap-list').addEventListener('click', (e) => {
    const row = e.target.closest('[data-pat]');
    if (row) openRecapEntry(row.dataset.pat);
  });

  // ── The screen, for the frame (frame/main.js) ──
  // The frame draws through the surface, as the page names the drawings.
  Frame.registerScreen({
    name: 'dashboard',
    draw: () => Dashboard.renderDashboard(),
    clear: () => {
      TASKS.length = 0;
    },
    fill: [
      { label: 'renderTasks', run: () => Dashboard.renderTasks(), startup: 1, redraw: 5 },
      { label: 'renderDashboard', run: () => Dashboard.renderDashboard(), startup: 7, redraw: 7 },
    ],
  });

  return {
    TASKS_KEY, TASKS,
    dashDateText, _greetingFor, typeGreeting, renderDashboard, openDashRdv, renderRecap,
    openRecapEntry, makeTaskEl, renderTasks, saveTasks, showTaskInput, hideTaskInput, saveTask,
  };
})();
