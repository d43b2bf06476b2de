// Transport of the desktop window: a call is posted to the web view's message handler as its
// number, a line feed and the message; the native side answers by calling
// window.__TNV_ANSWER__ with that number and the answer's text, and delivers events by calling
// window.__TNV_EVENT__. A big answer, as a script, would be parsed as source first: the
// window's module in this web process parses its text and hands over the value, through
// window.__TNV_ANSWER_VALUE__. Where it cannot, the answer comes as window.__TNV_ANSWER_AT__
// with the addresses, separated by spaces, that the parts of its text are fetched from, once
// each and side by side (the engine reads each response in small pieces, one per turn of the
// shell's loop). Their bytes are read in order into one body that the engine decodes and
// parses itself. Either way the whole text never becomes a string of the page's heap, where it
// would wait for a collection long after the start-up.
// A number names this document (a random name) and its call, so an answer meant for the
// document this one replaced (the page reloads after an import) matches nothing here.
window.__TNV_TRANSPORT__ = (() => {
  const handler = window.webkit.messageHandlers.tnv;
  // Taken before the page's own scripts run, which may wrap them.
  const fetchPart = window.fetch.bind(window);
  const Body = window.Response;
  const Stream = window.ReadableStream;
  const documentName = crypto.randomUUID();
  const waiting = new Map();
  let count = 0;
  // The call of that number, settled with what read gives (a throw of it rejects the call).
  const settle = (id, read) => {
    const call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    new Promise((resolve) => resolve(read())).then(call.resolve, call.reject);
  };
  async function readParts(addresses) {
    const responses = await Promise.all(addresses.map((a) => fetchPart(a, { cache: 'no-store' })));
    const refused = responses.find((r) => !r.ok);
    if (refused) throw new Error('réponse ' + refused.status);
    const readers = responses.map((r) => r.body.getReader());
    let at = 0;
    const whole = new Stream({
      async pull(controller) {
        for (; at < readers.length; at++) {
          const { done, value } = await readers[at].read();
          if (!done) {
            controller.enqueue(value);
            return;
          }
        }
        controller.close();
      },
    });
    return new Body(whole).json();
  }
  Object.defineProperty(window, '__TNV_ANSWER__', {
    value: (id, text) => settle(id, () => JSON.parse(text)),
  });
  Object.defineProperty(window, '__TNV_ANSWER_VALUE__', {
    value: (id, value) => settle(id, () => value),
  });
  Object.defineProperty(window, '__TNV_ANSWER_AT__', {
    value: (id, addresses) => settle(id, () => readParts(addresses.split(' '))),
  });
  return {
    // Resolves with the answer, parsed.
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
