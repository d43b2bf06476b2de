// Creating the account: the registration form, the PIN meter, specialty suggestions, recovery code.
'use strict';

const Register = (() => {
  // ── Registration ─────────────────────────────────────────────────────────

  // A leading "Dr", "Dr." or "dr " is dropped: the title is added when the name is printed.
  function _stripTitle(name) {
    return name.replace(/^dr(?:\.|\s|$)\s*/i, '').trim();
  }

  async function doRegister() {
    Login.Haptics.tick();
    const val = (id) => document.getElementById(id).value.trim();
    let first = val('reg-firstname');
    let last = val('reg-lastname');
    const cab = val('reg-cab');
    const spec = val('reg-spec');
    const pin = val('reg-pin');
    if (!first || !last || !cab || !spec || !pin) {
      Login.showMsg('register', 'Tous les champs sont requis', 'error');
      return;
    }
    if (!/^\d{6}$/.test(pin)) {
      Login.showMsg('register', 'Le code doit contenir exactement 6 chiffres', 'error');
      return;
    }
    first = _stripTitle(first);
    last = _stripTitle(last);
    const fullName = (first + ' ' + last).trim();

    Login.setBtn('regBtn', 'Création en cours…', true);
    let code;
    try {
      code = await Native.invoke('create_account', { password: pin });
    } catch (err) {
      Login.showMsg('register', Login._pinErrorMessage(err), 'error');
      Login.setBtn('regBtn', 'Créer le compte', false);
      return;
    }
    try {
      await Native.invoke('save_setting', {
        keyName: 'halvexis_profil',
        value: { nom: fullName, cabinet: cab, specialite: spec }
      });
      await Native.invoke('save_setting', {
        keyName: 'halvexis_cabinet',
        value: { nom: cab, specialite: spec }
      });
    } catch (err) {
      // The account exists and the session is open; the settings panels can fill these later.
      console.error('[Tarnovelle] enregistrement du profil après création du compte :', Native._errorText(err));
    }
    Login.Haptics.success();
    showRecoveryModal(code);
  }

  function updatePinMeter(val) {
    const n = Math.min(String(val).replace(/\D/g, '').length, 6);
    document.querySelectorAll('#pin-meter .pm-dot').forEach((dot, i) => {
      dot.classList.toggle('filled', n < 6 && i < n);
      dot.classList.toggle('complete', n === 6);
    });
    const counter = document.getElementById('pin-counter');
    counter.textContent = n + '/6';
    counter.style.color = n === 6 ? 'var(--green)' : n > 0 ? 'var(--accent)' : 'var(--text-3)';
    const hint = document.getElementById('pin-hint');
    if (n === 0) {
      hint.textContent = 'Ce code vous sera demandé à chaque ouverture. Choisissez 6 chiffres dont vous vous souviendrez.';
    } else if (n < 6) {
      const left = 6 - n;
      hint.textContent = 'Encore ' + left + ' chiffre' + (left > 1 ? 's' : '') + '…';
    } else {
      hint.textContent = '✓ Code complet — vous pouvez créer votre compte.';
    }
  }

  // ── Specialty suggestions ────────────────────────────────────────────────

  function _hideSpec() {
    const list = document.getElementById('spec-suggestions');
    list.innerHTML = '';
    list.style.display = 'none';
    const field = document.getElementById('reg-spec');
    field.setAttribute('aria-expanded', 'false');
    field.removeAttribute('aria-activedescendant');
  }

  // The suggestion that Enter takes: moved by the arrow keys, none after each new filtering.
  function _moveSpecActive(step) {
    const items = Array.from(document.querySelectorAll('#spec-suggestions .spec-item'));
    if (items.length === 0) return;
    const at = items.findIndex((el) => el.classList.contains('active'));
    const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : Math.min(Math.max(at + step, 0), items.length - 1);
    items.forEach((el, i) => {
      el.classList.toggle('active', i === next);
      el.setAttribute('aria-selected', String(i === next));
    });
    items[next].scrollIntoView({ block: 'nearest' });
    document.getElementById('reg-spec').setAttribute('aria-activedescendant', items[next].id);
  }

  function _specKeydown(e) {
    const list = document.getElementById('spec-suggestions');
    const open = list.style.display === 'block';
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!open) filterSpec(e.target.value);
      _moveSpecActive(e.key === 'ArrowDown' ? 1 : -1);
    } else if (e.key === 'Enter' && open) {
      const active = list.querySelector('.spec-item.active');
      if (active) {
        e.preventDefault();
        pickSpec(active.dataset.spec);
      }
    } else if (e.key === 'Escape' && open) {
      e.preventDefault();
      _hideSpec();
    }
  }

  function filterSpec(q) {
    q = String(q).trim();
    if (!q) {
      _hideSpec();
      return;
    }
    const lq = q.toLowerCase();
    const hits = Login.SPECIALITES.filter((s) => s.toLowerCase().includes(lq));
    if (hits.length === 0) {
      _hideSpec();
      return;
    }
    // The typed text is only ever a search pattern, escaped for it; what goes into the markup
    // is the escaped name itself, cut around the matches.
    const re = new RegExp(Html.escRegExp(q), 'gi');
    const list = document.getElementById('spec-suggestions');
    list.innerHTML = hits.map((name, i) =>
      '<div class="spec-item" role="option" aria-selected="false" id="spec-opt-' + i + '" data-spec="' +
        Html.escAttr(name) + '">' + Html.boldMatches(name, re) + '</div>'
    ).join('');
    list.style.display = 'block';
    const field = document.getElementById('reg-spec');
    field.setAttribute('aria-expanded', 'true');
    field.removeAttribute('aria-activedescendant');
  }

  function pickSpec(name) {
    document.getElementById('reg-spec').value = name;
    _hideSpec();
  }

  // ── Recovery-code modal ──────────────────────────────────────────────────

  // The modal holds the focus while it is shown: it takes it, keeps Tab inside and gives it back.
  let _focusBeforeRecoveryModal = null;

  function _recoveryModalTab(e) {
    if (e.key !== 'Tab') return;
    const items = Array.from(document.querySelectorAll('#recoveryCodeModal input, #recoveryCodeModal button'))
      .filter((el) => !el.disabled);
    const at = items.indexOf(document.activeElement);
    e.preventDefault();
    const next = at < 0 ? 0 : (at + (e.shiftKey ? items.length - 1 : 1)) % items.length;
    items[next].focus();
  }

  function showRecoveryModal(code) {
    document.getElementById('recoveryCodeDisplay').textContent = code;
    const modal = document.getElementById('recoveryCodeModal');
    modal.style.display = 'flex';
    _focusBeforeRecoveryModal = document.activeElement;
    modal.addEventListener('keydown', _recoveryModalTab);
    document.getElementById('recovery-confirm-check').focus();
  }

  function toggleRecoveryBtn() {
    const checked = document.getElementById('recovery-confirm-check').checked;
    const btn = document.getElementById('recovery-confirm-btn');
    btn.disabled = !checked;
    btn.style.opacity = checked ? '1' : '0.45';
    btn.style.cursor = checked ? 'pointer' : 'not-allowed';
  }

  function closeRecoveryModal() {
    const modal = document.getElementById('recoveryCodeModal');
    modal.style.display = 'none';
    modal.removeEventListener('keydown', _recoveryModalTab);
    if (_focusBeforeRecoveryModal && _focusBeforeRecoveryModal.isConnected) _focusBeforeRecoveryModal.focus();
    _focusBeforeRecoveryModal = null;
    document.getElementById('recoveryCodeDisplay').textContent = '';
    document.getElementById('recovery-confirm-check').checked = false;
    toggleRecoveryBtn();
    LoginStart.grantAccess();
  }

  return {
    doRegister, updatePinMeter, _hideSpec, _specKeydown, filterSpec, pickSpec,
    showRecoveryModal, toggleRecoveryBtn, closeRecoveryModal,
  };
})();
