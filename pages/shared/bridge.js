// A page's only road to the native side, and the text of a refusal that comes back by it.

const Native = (() => {
  function invoke(cmd, args) {
    const core = window.__SHELL__ && window.__SHELL__.core;
    if (core && typeof core.invoke === 'function') return core.invoke(cmd, args || {});
    return Promise.reject(new Error("Le pont de commandes de l'application n'est pas disponible."));
  }

  // A rejection as text: itself when it is a string, else its message, else its JSON text (its
  // string form when it has none), so a rejected object never shows as "[object Object]".
  function _errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    try {
      const json = JSON.stringify(err);
      return json === undefined ? String(err) : json;
    } catch (_) {
      return String(err);
    }
  }

  return {
    invoke, _errorText,
  };
})();
