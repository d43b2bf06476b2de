// Transport of the desktop window: calls go through the web view's message handler with
// reply; the native side delivers events by calling window.__TNV_EVENT__.
window.__TNV_TRANSPORT__ = (() => {
  const handler = window.webkit.messageHandlers.tnv;
  return {
    post: (text) => handler.postMessage(text),
    connect: (deliver) => {
      Object.defineProperty(window, '__TNV_EVENT__', { value: deliver });
    },
  };
})();
