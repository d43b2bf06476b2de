// Pieces the settings panels share: one save queue per settings key, and the on/off switches.

const SettingsCommon = (() => {
  // The doctor's profile is written by the profile panel and by the print-settings panel: both go
  // through the print settings' one queue, and each merges only its own members into the profile
  // as it stands when its save leaves, so neither undoes the other.
  function saveProfilSetting(members) {
    return OrdonnanceSettings.queueProfilSave((profil) => Object.assign(profil, members));
  }

  // A switch is a button with role "switch"; its class "on" and aria-checked always agree.
  function _switchOn(id, fallback) {
    const el = Frame._byId(id);
    return el ? el.classList.contains('on') : fallback;
  }

  function _setSwitch(id, on) {
    const el = Frame._byId(id);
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
    const el = Frame._byId(id);
    return el ? String(el.value) : '';
  }

  // Stored values may have any shape: anything but a text fills the field with nothing.
  function _setField(id, value) {
    const el = Frame._byId(id);
    if (el) el.value = typeof value === 'string' ? value : '';
  }

  return {
    saveProfilSetting, _switchOn, _setSwitch, _flipSwitch, _fieldValue, _setField,
  };
})();
