// The login page's theme from its stored preferences, set before the rest of the body is parsed.
// The local key holds this page's own preferences; only `theme` is ours, other fields are kept.
const LoginTheme = (() => {
  function _readPrefs() {
    try {
      const raw = localStorage.getItem('halvexis_prefs');
      if (raw === null) return {};
      const parsed = JSON.parse(raw);
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) return parsed;
      console.warn('[Tarnovelle] halvexis_prefs illisible, ignoré');
    } catch (e) {
      console.warn('[Tarnovelle] halvexis_prefs illisible, ignoré :', e);
    }
    return {};
  }

  let theme = _readPrefs().theme;
  if (theme === undefined || theme === null) {
    const dark = window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches;
    theme = dark ? 'sombre' : 'clair';
  }
  if (theme === 'sombre') document.body.classList.add('dark');

  return { _readPrefs };
})();
