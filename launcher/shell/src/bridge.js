// The page's only way to the native side, injected before any script of the page.
// The transport is taken once, here: the window's script message handler, or in
// browser tests the binding of the test host's driver.
(() => {
  'use strict';
  if (window.__morvane) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.morvane;
  let post;
  if (handler) {
    const postMessage = handler.postMessage;
    post = (text) => postMessage.call(handler, text);
  } else if (typeof window.__morvaneHost === 'function') {
    const host = window.__morvaneHost;
    post = (text) => host(text);
  } else {
    return;
  }

  const send = (kind, name, args) =>
    Promise.resolve(post(JSON.stringify({ kind, name, args: JSON.stringify(args === undefined ? {} : args) })))
      .then((answer) => {
        const a = JSON.parse(answer);
        if (a.ok) return a.value;
        throw a.error;
      });

  const listeners = new Map();
  const deliver = (event, payloadText) => {
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (_) {
      return;
    }
    for (const l of Array.from(listeners.values())) {
      if (l.event !== event) continue;
      try {
        l.handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };
  Object.defineProperty(window, '__morvaneEvent', { value: deliver });

  const none = () => undefined;
  const op = (name, args) => send('operation', name, args);
  const dialogArgs = (text, options, confirm) => {
    const o = options || {};
    return { text: String(text), title: o.title == null ? null : String(o.title), kind: o.kind == null ? null : String(o.kind), confirm };
  };

  const bridge = Object.freeze({
    invoke: (cmd, args) => send('command', String(cmd), args === undefined || args === null ? {} : args),
    listen: (event, handler) =>
      op('event.listen', { event: String(event) }).then((id) => {
        listeners.set(id, { event: String(event), handler });
        return id;
      }),
    unlisten: (event, id) =>
      op('event.unlisten', { event: String(event), id }).then(() => {
        listeners.delete(id);
      }),
    window: Object.freeze({
      minimize: () => op('window.minimize').then(none),
      close: () => op('window.close').then(none),
      startDragging: () => op('window.start_dragging').then(none),
    }),
    dialog: Object.freeze({
      message: (text, options) => op('dialog.message', dialogArgs(text, options, false)).then(none),
      confirm: (text, options) => op('dialog.message', dialogArgs(text, options, true)).then((ok) => ok === true),
    }),
  });
  Object.defineProperty(window, '__morvane', { value: bridge, enumerable: true });

  // A press of the primary button on a drag region itself, not on a child of it, moves the window.
  window.addEventListener(
    'mousedown',
    (e) => {
      if (e.button !== 0 || !(e.target instanceof Element)) return;
      if (!e.target.hasAttribute('data-morvane-drag-region')) return;
      e.preventDefault();
      bridge.window.startDragging().catch(() => {});
    },
    true,
  );
})();
