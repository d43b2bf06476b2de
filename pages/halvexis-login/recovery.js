// The recovery panel: a new PIN set with the recovery code.
'use strict';

// ── Recovery reset ─────────────────────────────────────────────────────────

async function doRecover() {
  Haptics.tick();
  const code = document.getElementById('rec-code').value.trim().toUpperCase();
  const newPin = document.getElementById('rec-new-pin').value.trim();
  if (!code || !newPin) {
    showMsg('recovery', 'Veuillez remplir tous les champs', 'error');
    return;
  }
  if (!/^\d{6}$/.test(newPin)) {
    showMsg('recovery', 'Le nouveau code doit contenir exactement 6 chiffres', 'error');
    return;
  }
  setBtn('recoverBtn', 'Vérification…', true);
  let ok;
  try {
    ok = await Native.invoke('reset_pin_with_recovery', { recoveryCode: code, newPin: newPin });
  } catch (err) {
    showMsg('recovery', _pinErrorMessage(err), 'error');
    setBtn('recoverBtn', 'Réinitialiser le code', false);
    return;
  }
  if (ok === true) {
    showMsg('recovery', 'Code réinitialisé. Ouverture…', 'success');
    Haptics.success();
    setTimeout(grantAccess, 700);
    return;
  }
  showMsg('recovery', 'Code de récupération incorrect.', 'error');
  setBtn('recoverBtn', 'Réinitialiser le code', false);
}
