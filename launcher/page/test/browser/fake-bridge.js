// A scripted stand-in for the shell's bridge, installed before the page's own script.
// Each command answers from `answers`: {ok: value}, {err: value}, {hold: true} (waits
// for release) or {seq: [answer, ...]} (one per call, the last one repeating).
// Every call is recorded in order; confirmations answer from a queue.
export function installFakeBridge(cfg) {
  const calls = [];
  const listeners = {};
  const held = {};
  let nextId = 1;
  const fake = {
    calls,
    answers: cfg.answers || {},
    confirmAnswers: cfg.confirmAnswers || [],
    emit(event, payload) {
      for (const h of listeners[event] || []) h(payload);
    },
    // Answers the oldest held call, or the one at `index` (-1: the newest).
    release(cmd, answer, index = 0) {
      const waiting = held[cmd] || [];
      const [one] = waiting.splice(index < 0 ? waiting.length + index : index, 1);
      if (!one) throw new Error(`nothing held for ${cmd}`);
      if ('err' in answer) one.reject(answer.err);
      else one.resolve(answer.ok);
    },
    heldCount: (cmd) => (held[cmd] || []).length,
    count: (cmd) => calls.filter((c) => c.cmd === cmd).length,
  };
  function answerFor(cmd) {
    let a = fake.answers[cmd];
    if (a && a.seq) a = a.seq.length > 1 ? a.seq.shift() : a.seq[0];
    return a;
  }
  const record = (cmd, args) => calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
  window.__fake = fake;
  window.__morvane = Object.freeze({
    invoke(cmd, args) {
      record(cmd, args);
      const a = answerFor(cmd);
      if (a === undefined) return Promise.reject(`command ${cmd} not found`);
      if (a.hold) return new Promise((resolve, reject) => (held[cmd] ||= []).push({ resolve, reject }));
      if (a.never) return new Promise(() => {});
      return 'err' in a ? Promise.reject(a.err) : Promise.resolve(structuredClone(a.ok));
    },
    listen(event, handler) {
      record('listen', { event });
      (listeners[event] ||= []).push(handler);
      return Promise.resolve(nextId++);
    },
    unlisten(event) {
      record('unlisten', { event });
      return Promise.resolve();
    },
    window: Object.freeze({
      minimize: () => (record('window.minimize'), Promise.resolve()),
      close: () => (record('window.close'), Promise.resolve()),
      startDragging: () => (record('window.startDragging'), Promise.resolve()),
    }),
    dialog: Object.freeze({
      message: (text, opts) => (record('dialog.message', { text, ...opts }), Promise.resolve()),
      confirm: (text, opts) => {
        record('dialog.confirm', { text, ...opts });
        return Promise.resolve(fake.confirmAnswers.length ? fake.confirmAnswers.shift() : false);
      },
    }),
  });
  // The shell's drag region: a primary press on the marked element itself.
  document.addEventListener('mousedown', (e) => {
    if (e.button === 0 && e.target instanceof Element && e.target.hasAttribute('data-morvane-drag-region')) {
      window.__morvane.window.startDragging();
    }
  });
}
