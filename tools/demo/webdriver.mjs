// A small W3C WebDriver client for WebKitWebDriver driving the launcher's own window.

import { spawn } from 'node:child_process';
import net from 'node:net';
import fs from 'node:fs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Driver {
  static async start({ launcher, args = [], env = process.env, log }) {
    const port = await freePort();
    const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env,
      stdio: ['ignore', log ?? 'ignore', log ?? 'ignore'],
    });
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; ; i++) {
      try {
        const r = await fetch(`${base}/status`);
        if (r.ok) break;
      } catch {}
      if (i > 100) throw new Error('WebKitWebDriver did not start');
      await sleep(100);
    }
    const d = new Driver(base, proc);
    const caps = {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: launcher, args } },
      },
    };
    const r = await d.call('POST', '/session', caps);
    d.session = r.sessionId;
    return d;
  }

  constructor(base, proc) {
    this.base = base;
    this.proc = proc;
  }

  async call(method, path, body) {
    const url = this.session && !path.startsWith('/session') ? `${this.base}/session/${this.session}${path}` : `${this.base}${path}`;
    const r = await fetch(url, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? (method === 'POST' ? '{}' : undefined) : JSON.stringify(body),
    });
    const j = await r.json().catch(() => ({}));
    if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${JSON.stringify(j.value ?? j)}`);
    return 'value' in j ? j.value : j;
  }

  script(fn, ...args) {
    return this.call('POST', '/execute/sync', { script: `return (${fn}).apply(null, arguments)`, args });
  }

  scriptAsync(fn, ...args) {
    return this.call('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
               Promise.resolve((${fn}).apply(null, Array.from(arguments).slice(0, -1))).then(done, (e) => done({ error: String(e) }));`,
      args,
    });
  }

  async find(css) {
    const v = await this.call('POST', '/element', { using: 'css selector', value: css });
    return v[ELEMENT];
  }

  async click(css) {
    const id = await this.find(css);
    await this.call('POST', `/element/${id}/click`);
  }

  // The driver's own pointer: press on the element's centre, hold, release there.
  async hold(css, ms) {
    const id = await this.find(css);
    const actions = [
      { type: 'pointerMove', duration: 0, origin: { [ELEMENT]: id }, x: 0, y: 0 },
      { type: 'pointerDown', button: 0 },
      { type: 'pause', duration: ms },
      { type: 'pointerUp', button: 0 },
    ];
    await this.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
    await this.call('DELETE', '/actions');
  }

  async type(css, text) {
    const id = await this.find(css);
    await this.call('POST', `/element/${id}/clear`);
    await this.call('POST', `/element/${id}/value`, { text });
  }

  // Polls `fn` in the page until it returns a truthy value; that value is the answer.
  async waitFor(what, fn, { timeout = 30000, args = [] } = {}) {
    const end = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        last = await this.script(fn, ...args);
        if (last) return last;
      } catch (e) {
        last = e.message;
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
      await sleep(200);
    }
  }

  async screenshot(file) {
    const b64 = await this.call('GET', '/screenshot');
    fs.writeFileSync(file, Buffer.from(b64, 'base64'));
  }

  async quit() {
    try {
      if (this.session) await this.call('DELETE', `/session/${this.session}`);
    } catch {}
    this.proc.kill();
  }
}
