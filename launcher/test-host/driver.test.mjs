// The driver against the real test host and Debian's chromium: the page under
// its policy, a command round trip, an event, a scripted confirmation, a refused
// operation.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { attachPage, startHost } from './driver.mjs';

let host;
let browser;
let page;

before(async () => {
  // Nothing the page asks for at start leaves the machine.
  host = await startHost({ env: { MORVANE_BASE_URL: 'http://127.0.0.1:9/launcher/' } });
  // Root needs chromium's own sandbox off; the page is our own and loopback only.
  browser = await chromium.launch({
    executablePath: execFileSync('sh', ['-c', 'command -v chromium']).toString().trim(),
    args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
  });
  page = await browser.newPage({ viewport: { width: 1200, height: 678 } });
  await attachPage(page, host);
  await page.goto(host.url + '/');
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

test('the page runs its module under the policy and inline scripts are refused', async () => {
  assert.equal(await page.evaluate(() => typeof window.__morvane.invoke), 'function');
  const blocked = await page.evaluate(async () => {
    const seen = new Promise((r) => document.addEventListener('securitypolicyviolation', (e) => r(e.effectiveDirective), { once: true }));
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true';
    document.head.appendChild(s);
    return [await seen, window.inlineRan === undefined];
  });
  assert.deepEqual(blocked, ['script-src-elem', true]);
});

test('a command goes to the dispatcher and back', async () => {
  assert.equal(await page.evaluate(() => window.__morvane.invoke('path_is_ascii', { path: 'abc' })), true);
  assert.equal(await page.evaluate(() => window.__morvane.invoke('path_is_ascii', { path: 'Игры' })), false);
  assert.equal(await page.evaluate(() => window.__morvane.invoke('nope').catch((e) => e)), 'command nope not found');
  const err = await page.evaluate(() => window.__morvane.invoke('uninstall_game', { withSaves: true }).catch((e) => e));
  assert.equal(err.code, 'E_NO_DIR');
});

test('an event reaches its listener', async () => {
  await page.evaluate(async () => {
    window.got = [];
    await window.__morvane.listen('task-done', (p) => window.got.push(p));
  });
  await host.emit('task-done', { kind: 'install', ok: true, error: null, summary: 'готово' });
  await page.waitForFunction(() => window.got.length === 1);
  assert.deepEqual(await page.evaluate(() => window.got[0]), { kind: 'install', ok: true, error: null, summary: 'готово' });
});

test('confirmations answer as scripted; window operations are recorded or refused', async () => {
  await host.scriptConfirm(true);
  assert.equal(await page.evaluate(() => window.__morvane.dialog.confirm('Удалить?', { kind: 'warning' })), true);
  assert.equal(await page.evaluate(() => window.__morvane.dialog.confirm('Удалить?')), false);
  await page.evaluate(() => window.__morvane.window.minimize());
  const refused = await page.evaluate(() =>
    window.__morvaneHost(JSON.stringify({ kind: 'operation', name: 'window.set_title', args: '{}' })),
  );
  assert.deepEqual(JSON.parse(refused), { ok: false, error: 'window.set_title not allowed' });
  const rec = await host.record();
  assert.equal(rec.dialogs.length, 2);
  assert.deepEqual(rec.windows, ['minimize']);
});
