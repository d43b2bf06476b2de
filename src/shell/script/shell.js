// The shell's script object. It is put into our own pages before their scripts run; a
// transport, set just before it in window.__TNV_TRANSPORT__, carries the calls to the native
// side and brings its events back.
(() => {
  'use strict';
  const transport = window.__TNV_TRANSPORT__;
  delete window.__TNV_TRANSPORT__;
  if (!transport || window.__SHELL__) return;

  // Event name -> (listener number -> handler).
  const listeners = new Map();

  function deliver(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        console.error('[Tarnovelle] event handler failed :', e);
      }
    }
  }
  transport.connect(deliver);

  // Resolves with the answer value, or rejects with the error text itself (a string).
  async function send(message) {
    let answer;
    try {
      answer = await transport.post(JSON.stringify(message));
    } catch (e) {
      throw typeof e === 'string' ? e : 'liaison avec l\'application interrompue : ' + String(e);
    }
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  const invoke = (cmd, args = {}) => send({ cmd, args });
  const call = (plugin, cmd, args = {}) => send({ plugin, cmd, args });

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'event.listen : une fonction est attendue';
    const id = await call('event', 'listen', { event });
    if (transport.ready) await transport.ready();
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      listeners.get(event)?.delete(id);
      call('event', 'unlisten', { event, eventId: id }).catch(() => {});
    };
  }

  // The answer of updater.check when a newer version exists: what it offers, its installation
  // (download progress reaches onEvent as { event: 'Started' | 'Progress' | 'Finished', data })
  // and its release.
  function updateObject(info) {
    const rid = info.rid;
    return Object.freeze({
      rid,
      version: info.version,
      currentVersion: info.currentVersion,
      body: info.body,
      async downloadAndInstall(onEvent) {
        const stop = await listen('update-progress', ({ payload }) => {
          if (payload && payload.rid === rid && typeof onEvent === 'function') {
            onEvent({ event: payload.event, data: payload.data });
          }
        });
        try {
          await call('updater', 'download_and_install', { rid });
        } finally {
          stop();
        }
      },
      close: () => call('resources', 'close', { rid }),
    });
  }

  async function checkForUpdate(options = {}) {
    const info = await call('updater', 'check', options);
    return info ? updateObject(info) : null;
  }

  const shell = {
    core: { invoke, call },
    event: { listen },
    dialog: {
      ask: (message, options = {}) => call('dialog', 'ask', { kind: 'warning', ...options, message }),
      open: (options = {}) => call('dialog', 'open', options),
      save: (options = {}) => call('dialog', 'save', options),
    },
    opener: {
      openUrl: (url) => call('opener', 'open_url', { url }),
      openPath: (path) => call('opener', 'open_path', { path }),
      revealItemInDir: (path) => call('opener', 'reveal_item_in_dir', { path }),
    },
    updater: { check: checkForUpdate },
    process: { relaunch: () => call('process', 'restart') },
    app: { getVersion: () => call('app', 'version') },
    path: { appDataDir: () => call('path', 'resolve_directory', { directory: 'appData' }) },
    resources: { close: (rid) => call('resources', 'close', { rid }) },
    print: { setup: (layout) => call('print', 'setup', { layout }) },
  };
  for (const part of Object.values(shell)) Object.freeze(part);
  Object.defineProperty(window, '__SHELL__', { value: Object.freeze(shell), enumerable: true });

  // A link that would open a new browsing window goes to the system's browser instead.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!a) return;
    const newWindow = a.target.toLowerCase() === '_blank' || e.ctrlKey || e.metaKey || e.shiftKey;
    if (!newWindow || !/^(mailto:|tel:|https?:\/\/)/.test(a.href)) return;
    e.preventDefault();
    shell.opener.openUrl(a.href).catch((err) => console.error('[Tarnovelle] open_url failed :', err));
  });
})();
