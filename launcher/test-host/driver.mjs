// Carries the page's bridge between a Playwright page and the launcher's test
// host, the real native side over loopback HTTP. The page keeps its exact
// content security policy and never fetches anything itself: the bridge script
// of the window is installed with a binding as its transport, and events are
// handed to it by the driver.
//
//   import { startHost, attachPage } from '<repo>/launcher/test-host/driver.mjs';
//   const host = await startHost();            // spawns morvane-test-host
//   await attachPage(page, host);              // before page.goto
//   await page.goto(host.url + '/');
//   await host.scriptConfirm(true);            // the next confirmation answers OK
//   await host.emit('progress', {stage: 'downloading', ...});
//   const { dialogs, windows, opened } = await host.record();
//   await host.stop();
//
// The host's program: MORVANE_TEST_HOST, else build/test/launcher/test-host/morvane-test-host.
// Its data folder (settings, sign-in, logs) is a fresh temporary folder unless
// `env` gives XDG_DATA_HOME; `env` is added to the host's environment
// (MORVANE_BASE_URL, MORVANE_CHANNEL for a loopback content service).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const bridgeScript = readFileSync(join(here, '../shell/src/bridge.js'), 'utf8');
const defaultHost = join(here, '../../build/test/launcher/test-host/morvane-test-host');

export async function startHost({ executable = process.env.MORVANE_TEST_HOST || defaultHost, env = {} } = {}) {
  const data = env.XDG_DATA_HOME ? null : mkdtempSync(join(tmpdir(), 'morvane-host-'));
  const child = spawn(executable, [], {
    env: { ...process.env, ...(data ? { XDG_DATA_HOME: data, HOME: data } : {}), ...env },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const first = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`test host ended with ${code}`)));
    createInterface({ input: child.stdout }).once('line', resolve);
  });
  const { url, token } = JSON.parse(first);
  const call = async (path, { method = 'GET', body, headers = {} } = {}) => {
    const r = await fetch(url + path, { method, body, headers: { 'x-morvane-token': token, ...headers } });
    const text = await r.text();
    if (!r.ok) throw new Error(`test host ${path}: ${r.status} ${text}`);
    return text;
  };
  const pumps = new Set();
  return {
    url,
    token,
    call,
    pumps,
    // One bridge message as the page would send it; the answer envelope.
    bridge: (message, origin = url) =>
      call('/bridge', { method: 'POST', body: message, headers: { 'x-morvane-page-origin': origin } }),
    emit: (event, payload) =>
      call(`/emit?event=${encodeURIComponent(event)}`, { method: 'POST', body: JSON.stringify(payload) }),
    scriptConfirm: (ok) => call('/script/confirm', { method: 'POST', body: ok ? 'true' : 'false' }),
    scriptFolder: (path) => call('/script/folder', { method: 'POST', body: path ?? '' }),
    record: async () => JSON.parse(await call('/record')),
    async stop() {
      for (const stopPump of pumps) stopPump();
      child.stdin.end();
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
      if (data) rmSync(data, { recursive: true, force: true });
    },
  };
}

// Gives `page` the bridge of the window, carried to `host`. Call before the
// page is loaded; it holds for every later navigation of the page.
export async function attachPage(page, host) {
  await page.exposeBinding('__morvaneHost', async (source, text) => {
    // Only the page's own top frame speaks for the window.
    const main = source.frame === source.page.mainFrame();
    return host.bridge(String(text), main ? new URL(source.frame.url()).origin : 'null');
  });
  await page.addInitScript({ content: bridgeScript });

  let stopped = false;
  const stop = () => {
    stopped = true;
  };
  host.pumps.add(stop);
  page.once('close', stop);
  (async () => {
    let seq = 0;
    while (!stopped) {
      let events;
      try {
        events = JSON.parse(await host.call(`/events?after=${seq}`));
      } catch (e) {
        if (!stopped) console.error('test host events:', e.message);
        return;
      }
      for (const e of events) {
        seq = e.seq;
        if (stopped) return;
        await page
          .evaluate(([event, payload]) => window.__morvaneEvent && window.__morvaneEvent(event, payload), [e.event, e.payload])
          .catch(() => {});
      }
    }
  })();
}
