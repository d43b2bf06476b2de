// The recovery panel: a new PIN set with the recovery code.
'use strict';

const Recovery = (() => {
  // ── Recovery reset ───────────────────────────────────────────────────────

  async function doRecover() {
    Login.Haptics.tick();
    const code = document.getElementById('rec-code').value.trim().toUpperCase();
    const newPin = document.getElementById('rec-new-pin').value.trim();
    if (!code || !newPin) {
      Login.showMsg('recovery', 'Veuillez remplir tous les champs', 'error');
      return;
    }
    if (!/^\d{6}$/.test(newPin)) {
      Login.showMsg('recovery', 'Le nouveau code doit contenir exactement 6 chiffres', 'error');
      return;
    }
    Login.setBtn('recoverBtn', 'Vérification…', true);
    let ok;
    try {
      ok = await Native.invoke('reset_pin_with_recovery', { recoveryCode: code, newPin: newPin });
    } catch (err) {
      Login.showMsg('recovery', Login._pinErrorMessage(err), 'error');
      Login.setBtn('recoverBtn', 'Réinitialiser le code', false);
      return;
    }
    if (ok === true) {
      Login.showMsg('recovery', 'Code réinitialisé. Ouverture…', 'success');
      Login.Haptics.success();
      setTimeout(LoginStart.grantAccess, 700);
      return;
    }
    Login.showMsg('recovery', 'Code de récupération incorrect.', 'error');
    Login.setBtn('recoverBtn', 'Réinitialiser le code', false);
  }

  return {
    doRecover,
  };
})();
