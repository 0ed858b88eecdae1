// The page's side of the native bridge: one frozen global, quorBridge. Every call travels
// as JSON text over the "quor" message handler and comes back as {ok, value | error}.
(function (startCalls) {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quor;
  if (!channel) return;
  // Taken now, before any script of the page runs and could replace it.
  const post = channel.postMessage.bind(channel);

  function call(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return post(message).then(
      (text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw String(reply.error);
      },
      (e) => {
        throw String(e && e.message ? e.message : e);
      });
  }

  // The calls every start of the page makes first go out now, while the document is still loading;
  // the page's first such call, without arguments, takes the answer.
  const started = new Map();
  for (const cmd of startCalls) {
    const answer = call(cmd, {});
    answer.catch(() => {}); // a page that never asks leaves it unread
    started.set(cmd, answer);
  }
  function invoke(command, args) {
    const answer = started.get(command);
    const bare = args === undefined || args === null || (typeof args === 'object' && Object.keys(args).length === 0);
    if (answer === undefined || !bare) return call(command, args);
    started.delete(command);
    return answer;
  }

  // Listeners of native events, by id; the native side only counts them.
  const listeners = new Map();
  let nextId = 1;

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const id = nextId++;
    const name = String(event);
    listeners.set(id, { event: name, handler });
    return call('plugin:event|listen', { event: name, handler: id }).then(
      () => () => {
        if (!listeners.delete(id)) return Promise.resolve();
        return call('plugin:event|unlisten', { event: name, eventId: id });
      },
      (error) => {
        listeners.delete(id);
        throw error;
      });
  }

  function deliver(event, payloadText) {
    let payload = null;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      return;
    }
    for (const [id, entry] of listeners) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const bridge = Object.freeze({
    invoke,
    listen,
    appVersion: () => call('plugin:app|version', {}),
  });
  Object.defineProperty(window, 'quorBridge', { value: bridge, enumerable: true });
  // The native side delivers events through this hook.
  Object.defineProperty(window, '__quorBridgeDeliver', { value: deliver });
})(/* start calls */ []);
