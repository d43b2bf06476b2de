// Transport of the desktop window: a call is posted to the web view's message handler as its
// number, a line feed and the message; the native side answers by calling
// window.__TNV_ANSWER__ with that number and the answer's text, and delivers events by calling
// window.__TNV_EVENT__. A big answer comes as window.__TNV_ANSWER_AT__ with the addresses,
// separated by spaces, that the parts of the answer's text are fetched from, once each and side
// by side (the engine reads each response in small pieces, one per turn of the shell's loop):
// as a script it would be parsed as source first.
// A number names this document (a random name) and its call, so an answer meant for the
// document this one replaced (the page reloads after an import) matches nothing here.
window.__TNV_TRANSPORT__ = (() => {
  const handler = window.webkit.messageHandlers.tnv;
  // Taken before the page's own scripts run, which may wrap it.
  const fetchText = window.fetch.bind(window);
  const documentName = crypto.randomUUID();
  const waiting = new Map();
  let count = 0;
  const settle = (id) => {
    const call = waiting.get(id);
    waiting.delete(id);
    return call;
  };
  Object.defineProperty(window, '__TNV_ANSWER__', {
    value: (id, text) => settle(id)?.resolve(text),
  });
  Object.defineProperty(window, '__TNV_ANSWER_AT__', {
    value: (id, addresses) => {
      const call = settle(id);
      if (!call) return;
      const part = (address) =>
        fetchText(address, { cache: 'no-store' }).then((response) => {
          if (!response.ok) throw new Error('réponse ' + response.status);
          return response.text();
        });
      Promise.all(addresses.split(' ').map(part))
        .then((parts) => parts.join(''))
        .then(call.resolve, call.reject);
    },
  });
  return {
    post: (text) =>
      new Promise((resolve, reject) => {
        const id = documentName + ':' + (++count).toString(16);
        waiting.set(id, { resolve, reject });
        handler.postMessage(id + '\n' + text);
      }),
    connect: (deliver) => {
      Object.defineProperty(window, '__TNV_EVENT__', { value: deliver });
    },
  };
})();
