// The security panel: changing the PIN, and the auto-lock switch stored in "halvexis_security".

const SecuritySettings = (() => {
  // The shared PIN messages, with a word of its own for a refusal that comes without a text.
  function _pinErrorMessageApp(err) {
    return PinMessages.pinPolicyMessage(Native._errorText(err)) || 'Erreur lors du changement de code PIN.';
  }

  // Set while a change is on its way: a second press would send the old PIN again, which the
  // native side, already holding the new one, refuses as incorrect.
  let _pinChangePending = false;

  async function changePassword() {
    if (_pinChangePending) return;
    const oldPin = SettingsCommon._fieldValue('sec-old');
    const newPin = SettingsCommon._fieldValue('sec-new');
    const confirmPin = SettingsCommon._fieldValue('sec-confirm');
    if (oldPin === '' || newPin === '' || confirmPin === '') {
      Frame.showMsg('sec-msg', 'Tous les champs sont requis.', 'error');
      return;
    }
    if (!/^[0-9]{6}$/.test(newPin)) {
      Frame.showMsg('sec-msg', 'Le nouveau code doit contenir exactement 6 chiffres.', 'error');
      return;
    }
    if (confirmPin !== newPin) {
      Frame.showMsg('sec-msg', 'La confirmation ne correspond pas.', 'error');
      return;
    }
    const button = Frame._byId('btn-sec-change');
    _pinChangePending = true;
    if (button) button.disabled = true;
    try {
      await Native.invoke('change_password', { oldPassword: oldPin, newPassword: newPin });
    } catch (err) {
      Frame.showMsg('sec-msg', _pinErrorMessageApp(err), 'error');
      return;
    } finally {
      _pinChangePending = false;
      if (button) button.disabled = false;
    }
    for (const id of ['sec-old', 'sec-new', 'sec-confirm']) SettingsCommon._setField(id, '');
    Frame.showMsg('sec-msg', 'Code PIN modifié avec succès.', 'success');
  }

  function saveSecuritySettings() {
    const enabled = SettingsCommon._switchOn('sec-autolock', true);
    Lock.setAutoLock(enabled);
    if (enabled) Lock.resetInactivityTimer();
    else Lock._stopInactivityTimer();
    Frame._fire(
      Frame.saveSettingQueued('halvexis_security', { autoLockEnabled: enabled }),
      enabled ? 'Verrouillage automatique activé' : 'Verrouillage automatique désactivé'
    );
  }

  function applySecuritySettings(data) {
    if (data && typeof data === 'object' && typeof data.autoLockEnabled === 'boolean') {
      Lock.setAutoLock(data.autoLockEnabled);
    }
    SettingsCommon._setSwitch('sec-autolock', Lock._autoLockEnabled);
    Lock.resetInactivityTimer();
  }

  // ── Handlers, attached as the script loads ──
  Frame._byId('btn-sec-change').addEventListener('click', changePassword);
  Frame._byId('sec-autolock').addEventListener('click', () => {
    SettingsCommon._flipSwitch('sec-autolock');
    saveSecuritySettings();
  });

  return {
    _pinErrorMessageApp, changePassword, saveSecuritySettings, applySecuritySettings,
  };
})();
