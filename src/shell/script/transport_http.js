// Transport of the test host: calls are HTTP requests under the secret base path; events
// arrive on a WebSocket. The host writes the base path, as a JSON string, in place of the
// marker below.
window.__TNV_TRANSPORT__ = (() => {
  const base = @BASE@;
  let opened = Promise.resolve();
  return {
    // Resolves with the answer, parsed.
    post: async (text) => {
      const r = await fetch(base + '_shell/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: text,
      });
      if (!r.ok) throw 'liaison avec l\'application refusée : HTTP ' + r.status;
      return r.json();
    },
    connect: (deliver) => {
      opened = new Promise((resolve) => {
        const ws = new WebSocket(`ws://${location.host}${base}_shell/events`);
        ws.onopen = resolve;
        ws.onerror = resolve;
        ws.onmessage = (m) => {
          const { event, payload } = JSON.parse(m.data);
          deliver(event, payload);
        };
      });
    },
    ready: () => opened,
  };
})();
