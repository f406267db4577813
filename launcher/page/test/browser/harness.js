// Serves the built page under the shell's content security policy and opens it in
// Debian's chromium with the fake bridge installed and the clock under the test's hand.
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { installFakeBridge } from './fake-bridge.js';

const pageDir = new URL('../..', import.meta.url).pathname;
const dist = join(pageDir, 'dist');
export const shotDir = join(pageDir, '../../build/page-screenshots');

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.webp': 'image/webp' };

export function scriptHash() {
  const js = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.js'));
  if (js.length !== 1) throw new Error(`expected one script module, found ${js.length}`);
  const digest = createHash('sha256').update(readFileSync(join(dist, 'assets', js[0]))).digest('base64');
  return `'sha256-${digest}'`;
}

export function policy() {
  return (
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; " +
    `connect-src morvane-ipc: http://ipc.localhost; script-src 'self' ${scriptHash()}`
  );
}

// Unknown paths fall back to the page itself, as the shell does.
export function serve() {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('build the page first (npm run build)');
  const csp = policy();
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(dist, path);
    if (!file.startsWith(dist) || !existsSync(file) || path.endsWith('/')) file = join(dist, 'index.html');
    const headers = { 'content-type': types[extname(file)] || 'application/octet-stream' };
    if (file.endsWith('.html')) headers['content-security-policy'] = csp;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export function chromiumPath() {
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

export function launch() {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

// Opens the page with the fake bridge. `time` starts the faked clock (local time);
// `realClock` leaves the page's timers on the real one.
export async function open(browser, url, { answers, confirmAnswers, time = '2026-11-02T12:00:00', reducedMotion, install = true, realClock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 678 }, reducedMotion: reducedMotion ? 'reduce' : 'no-preference' });
  const page = await context.newPage();
  const problems = [];
  const requests = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('request', (r) => {
    requests.push(r.url());
    if (!r.url().startsWith(url)) problems.push(`request outside the page: ${r.url()}`);
  });
  if (!realClock) {
    await page.clock.install({ time: new Date(time) });
    // The installed clock runs until paused; the margin keeps the pause in its future.
    await page.clock.pauseAt(new Date(new Date(time).getTime() + 5000));
  }
  if (install) await page.addInitScript(installFakeBridge, { answers, confirmAnswers });
  await page.goto(url);
  return { page, context, problems, requests };
}

// One server and one browser for all the tests of a file; returns `open` bound to both.
export function sharedBrowser() {
  let server;
  let browser;
  before(async () => {
    server = await serve();
    browser = await launch();
  });
  after(async () => {
    await browser.close();
    await server.close();
  });
  return (options) => open(browser, server.url, options);
}

// Polls in real time: the page's own timers run on the faked clock.
export async function until(page, fn, arg, what = 'condition') {
  const deadline = Date.now() + 5000;
  for (;;) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 15));
  }
}

export const calls = (page, cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd);
export const count = (page, cmd) => page.evaluate((c) => window.__fake.count(c), cmd);
export const setAnswer = (page, cmd, answer) => page.evaluate(([c, a]) => { window.__fake.answers[c] = a; }, [cmd, answer]);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
export const text = (page, sel) => page.evaluate((s) => [...document.querySelectorAll(s)].map((n) => n.textContent), sel);

// Lets pending promise callbacks run; the faked clock does not move.
export const settle = (page) => page.evaluate(() => new Promise((r) => queueMicrotask(r))).then(() => page.evaluate(() => 0));

// Runs the start-up to the first screen: the overview answers, the splash minimum passes.
export async function started(page) {
  await until(page, () => window.__fake.count('overview') > 0, null, 'overview');
  await settle(page);
  await page.clock.runFor(1000);
  await until(page, () => !!document.querySelector('.stage'), null, 'first screen');
}

export async function shot(page, name) {
  mkdirSync(shotDir, { recursive: true });
  await page.screenshot({ path: join(shotDir, `${name}.png`) });
}
