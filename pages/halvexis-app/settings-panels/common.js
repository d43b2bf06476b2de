// Pieces the settings panels share: one save queue per settings key, and the on/off switches.

// Two saves of one key sent one after the other may be served in either order, so the older
// value could end up stored. Per key, one save is in flight at a time; while it runs only the
// latest value waits, and it is sent once the first has answered. Each caller's promise settles
// with the save that carried its value, or, for a value replaced while it waited, with the save
// of the value that replaced it.
const _settingQueues = new Map();

function saveSettingQueued(keyName, value) {
  let q = _settingQueues.get(keyName);
  if (!q) {
    q = { inFlight: false, next: null };
    _settingQueues.set(keyName, q);
  }
  return new Promise((resolve, reject) => {
    if (q.next) q.next.waiters.push({ resolve, reject });
    else q.next = { waiters: [{ resolve, reject }] };
    q.next.value = value;
    if (!q.inFlight) _sendNextSetting(keyName, q);
  });
}

function _sendNextSetting(keyName, q) {
  const job = q.next;
  q.next = null;
  if (!job) {
    q.inFlight = false;
    return;
  }
  q.inFlight = true;
  invoke('save_setting', { keyName, value: job.value }).then(
    (answer) => {
      for (const w of job.waiters) w.resolve(answer);
      _sendNextSetting(keyName, q);
    },
    (err) => {
      for (const w of job.waiters) w.reject(err);
      _sendNextSetting(keyName, q);
    }
  );
}

// The doctor's profile is written by the profile panel and by the print-settings panel: both go
// through this one queue.
function saveProfilSetting(value) {
  return saveSettingQueued('halvexis_profil', value);
}

// A switch is a button with role "switch"; its class "on" and aria-checked always agree.
function _switchOn(id, fallback) {
  const el = _byId(id);
  return el ? el.classList.contains('on') : fallback;
}

function _setSwitch(id, on) {
  const el = _byId(id);
  if (!el) return;
  el.classList.toggle('on', on);
  el.setAttribute('aria-checked', on ? 'true' : 'false');
}

function _flipSwitch(id) {
  _setSwitch(id, !_switchOn(id, false));
}

// Other scripts (the start-up applying the stored preferences) set the class alone.
const _switchAria = new MutationObserver((records) => {
  for (const r of records) r.target.setAttribute('aria-checked', r.target.classList.contains('on') ? 'true' : 'false');
});
document.querySelectorAll('button.toggle[role="switch"]').forEach((el) => {
  _switchAria.observe(el, { attributes: true, attributeFilter: ['class'] });
});

// A field's text, or the empty text when the field is not on the page.
function _fieldValue(id) {
  const el = _byId(id);
  return el ? String(el.value) : '';
}

// Stored values may have any shape: anything but a text fills the field with nothing.
function _setField(id, value) {
  const el = _byId(id);
  if (el) el.value = typeof value === 'string' ? value : '';
}
