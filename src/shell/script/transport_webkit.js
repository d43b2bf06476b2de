// Transport of the desktop window: a call is posted to the web view's message handler as its
// number, a line feed and the message; the native side answers by calling
// window.__TNV_ANSWER__ with that number, and delivers events by calling window.__TNV_EVENT__.
// A number names this document (a random name) and its call, so an answer meant for the
// document this one replaced (the page reloads after an import) matches nothing here.
window.__TNV_TRANSPORT__ = (() => {
  const handler = window.webkit.messageHandlers.tnv;
  const documentName = crypto.randomUUID();
  const waiting = new Map();
  let count = 0;
  Object.defineProperty(window, '__TNV_ANSWER__', {
    value: (id, text) => {
      const resolve = waiting.get(id);
      if (!resolve) return;
      waiting.delete(id);
      resolve(text);
    },
  });
  return {
    post: (text) =>
      new Promise((resolve) => {
        const id = documentName + ':' + (++count).toString(16);
        waiting.set(id, resolve);
        handler.postMessage(id + '\n' + text);
      }),
    connect: (deliver) => {
      Object.defineProperty(window, '__TNV_EVENT__', { value: deliver });
    },
  };
})();
