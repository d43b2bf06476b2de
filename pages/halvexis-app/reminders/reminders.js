// Appointment reminders (a blue toast five minutes ahead and when due) and the backup banner.
// Both read only the working copy and local storage; neither sends a command.

const Reminders = (() => {
  // ── Appointment reminders ──
  const RDV_CHECK_MS = 60 * 1000;
  const RDV_TOAST_MS = 30 * 1000;

  // Reminders already shown since the page loaded. The key holds the date and the start as well as
  // the id, so an appointment moved to another time is announced again.
  const _rdvNotified = new Set();
  let _rdvReminderInterval = null;

  function _rdvKey(a, when) {
    return a.id + ':' + a.date + ':' + a.start + ':' + when;
  }

  function _playRdvSound() {
    try {
      Session.Haptics.play(400, 'sine', 0.12, 0.25);
    } catch (_) {
      // A sound that cannot be played is no reason to miss the toast.
    }
  }

  function _announceRdv(a, when, prefix) {
    const key = _rdvKey(a, when);
    if (_rdvNotified.has(key)) return;
    _rdvNotified.add(key);
    _playRdvSound();
    notifyRdv(prefix + String(a.patient ?? '') + ' à ' + Helpers.minToTime(a.start));
  }

  function checkUpcomingRdv() {
    const sw = Frame._byId('notif-rdv');
    if (sw && !sw.classList.contains('on')) return;
    const now = new Date();
    const today = Helpers.fmtDate(now);
    const minute = now.getHours() * 60 + now.getMinutes();
    for (const a of Frame.APPTS) {
      if (!a || typeof a !== 'object' || a.date !== today) continue;
      if (typeof a.start !== 'number' || !Number.isFinite(a.start)) continue;
      // Two-minute windows: a check every minute that drifts off the minute still falls in them.
      const diff = a.start - minute;
      if (diff >= 4 && diff <= 5) _announceRdv(a, '5', 'RDV dans 5 min — ');
      if (diff >= 0 && diff <= 1) _announceRdv(a, '0', "C'est l'heure — ");
    }
  }

  function notifyRdv(msg) {
    const container = Frame._byId('toast-container');
    if (!container) return;
    const toast = document.createElement('div');
    toast.className = 'toast info rdv-toast';
    toast.setAttribute('role', 'status');
    toast.innerHTML =
      '<span class="toast-icon" aria-hidden="true">📅</span><span class="rdv-msg">' + Html.esc(msg) + '</span>' +
      '<button type="button" class="rdv-close" title="Fermer" aria-label="Fermer">×</button>';
    toast.querySelector('.rdv-close').addEventListener('click', () => toast.remove());
    container.appendChild(toast);
    Session.Haptics.tick();
    setTimeout(() => toast.remove(), RDV_TOAST_MS);
  }

  function stopRdvReminder() {
    if (_rdvReminderInterval !== null) clearInterval(_rdvReminderInterval);
    _rdvReminderInterval = null;
  }

  function startRdvReminder() {
    checkUpcomingRdv();
    stopRdvReminder();
    _rdvReminderInterval = setInterval(checkUpcomingRdv, RDV_CHECK_MS);
  }

  // ── Backup banner ──
  const DAY_MS = 24 * 60 * 60 * 1000;
  const BACKUP_AFTER_MS = 30 * DAY_MS;
  const SNOOZE_LABELS = { 30: '30 jours', 90: '3 mois', 180: '6 mois', 365: '1 an' };

  // A stored time that is missing, unreadable or not all digits counts as never.
  function _storedTime(key) {
    let text = null;
    try {
      text = localStorage.getItem(key);
    } catch (_) {
      text = null;
    }
    if (typeof text !== 'string' || !/^\d+$/.test(text)) return 0;
    const n = Number(text);
    return Number.isFinite(n) ? n : 0;
  }

  function _backupText(lastExport, now) {
    if (lastExport === 0) return 'Pensez à exporter vos données régulièrement pour garder une copie de sauvegarde.';
    const n = Math.floor((now - lastExport) / DAY_MS);
    return 'Vous n\'avez pas sauvegardé depuis ' + n + ' jour' + (n > 1 ? 's' : '') + '. Pensez à exporter vos données.';
  }

  function checkBackupReminder() {
    if (Frame.PATIENTS.length === 0 && Frame.CONSULTS.length === 0) return;
    const now = Date.now();
    if (now < _storedTime('backup_snooze_until')) return;
    const lastExport = _storedTime('last_export_date');
    if (now - lastExport < BACKUP_AFTER_MS) return;
    const banner = Frame._byId('backup-banner');
    const text = Frame._byId('backup-banner-text');
    if (!banner || !text) return;
    text.textContent = _backupText(lastExport, now);
    banner.hidden = false;
    document.body.classList.add('has-backup-banner');
  }

  function hideBackupBanner() {
    const banner = Frame._byId('backup-banner');
    if (banner) banner.hidden = true;
    document.body.classList.remove('has-backup-banner');
  }

  function applyBackupSnooze(days) {
    if (days === '' || days === null || days === undefined) return;
    const n = Number(days);
    if (!Number.isFinite(n)) return;
    try {
      localStorage.setItem('backup_snooze_until', String(Date.now() + n * DAY_MS));
    } catch (err) {
      console.error('[Tarnovelle] Rappel de sauvegarde non enregistré :', err);
    }
    hideBackupBanner();
    Frame.notify('Rappel de sauvegarde désactivé pendant ' + (SNOOZE_LABELS[days] || days + ' jours') + '.', 'info');
  }

  function exportDataFromBanner() {
    return DataSettings.exportData();
  }

  Frame._byId('bb-save').addEventListener('click', exportDataFromBanner);
  Frame._byId('backup-banner').querySelector('.bb-close').addEventListener('click', hideBackupBanner);
  Frame._byId('backup-banner').querySelector('.bb-snooze').addEventListener('change', (e) => {
    const value = e.target.value;
    e.target.value = '';
    applyBackupSnooze(value);
  });

  return {
    _rdvNotified,
    get _rdvReminderInterval() { return _rdvReminderInterval; },
    checkUpcomingRdv, notifyRdv, stopRdvReminder, startRdvReminder, checkBackupReminder,
    hideBackupBanner, applyBackupSnooze, exportDataFromBanner,
  };
})();
