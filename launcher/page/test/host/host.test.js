// One short run against the test host, the real native side over loopback: the first
// run with a real folder check and save, then the main screen with the channel failure
// of a loopback content service that has nothing, and a progress reading carried by the
// real bridge. Skipped when the host is not built (it comes with the launcher's tests).
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launch, shot } from '../browser/harness.js';

const repo = new URL('../../../..', import.meta.url).pathname;
const executable = process.env.MORVANE_TEST_HOST || join(repo, 'build/test/launcher/test-host/morvane-test-host');
const driverPath = join(repo, 'launcher/test-host/driver.mjs');
const ready = existsSync(executable) && existsSync(driverPath);
const skip = ready ? false : 'the test host is not built (build/test, with the launcher tests)';

let browser;
let host;
let content;
let requests = [];
let folder;

before(async () => {
  if (!ready) return;
  // The content service: loopback only, and it has no channel to give.
  content = createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('no such file');
  });
  await new Promise((r) => content.listen(0, '127.0.0.1', r));
  const { startHost } = await import(driverPath);
  host = await startHost({ executable, env: { MORVANE_BASE_URL: `http://127.0.0.1:${content.address().port}/launcher/` } });
  browser = await launch();
  folder = join(mkdtempSync(join(tmpdir(), 'morvane-page-host-')), 'Игры', 'Morvane');
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await new Promise((r) => (content ? content.close(r) : r()));
  if (folder) rmSync(join(folder, '../..'), { recursive: true, force: true });
});

const until = async (page, fn, what) => {
  try {
    await page.waitForFunction(fn, null, { timeout: 10000 });
  } catch {
    throw new Error(`timed out waiting for ${what}`);
  }
};

test('first run, then the main screen, against the real native side', { skip }, async () => {
  const { attachPage } = await import(driverPath);
  const page = await browser.newPage({ viewport: { width: 1200, height: 678 } });
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  await attachPage(page, host);
  await page.goto(`${host.url}/`);

  await until(page, () => document.querySelector('.first-run'), 'the first-run screen');
  await until(page, () => !document.querySelector('.folder-info').textContent.includes('…'), 'the default folder check');
  assert.match(await page.textContent('.folder-info'), /нужно 3\.3 ГБ/);

  // Another folder, through the scripted folder picker; the real check creates it.
  await host.scriptFolder(folder);
  await page.click('text=Другая папка…');
  await until(page, () => document.querySelector('.folder-info .warn'), 'the check of the picked folder');
  assert.equal(await page.textContent('.first-run .path'), folder);
  assert.ok(statSync(folder).isDirectory());
  const lines = await page.evaluate(() => [...document.querySelectorAll('.folder-info > div')].map((d) => d.className));
  assert.deepEqual(lines, ['warn', 'muted']);
  await shot(page, 'host-first-run');

  await page.click('.first-run .btn.primary');
  await until(page, () => document.querySelector('#main-btn'), 'the main screen');
  // the loopback service has no channel: the failure is the first banner, the button retries
  assert.match(await page.textContent('.banner.red'), /^Ошибка: .+ \(E_[A-Z_]+\)$/);
  assert.equal(await page.textContent('#main-btn'), 'Повторить');
  assert.ok(requests.some((u) => u.startsWith('/launcher/channels/test.json')), requests.join());

  // A reading travels through the real bridge into the progress block.
  await host.emit('progress', { stage: 'downloading', done: 1048576, total: 4194304, speed_bps: 524288, eta_secs: 6, item: 'VARGA_FIELD/Content/Paks/base.pak' });
  await until(page, () => document.querySelector('.bar-text.top .pct'), 'the reading');
  assert.equal(await page.textContent('.bar-text.top .pct'), '25.0%');
  assert.equal(await page.textContent('.bar-text.bottom .item'), 'VARGA_FIELD/Content/Paks/base.pak');
  await shot(page, 'host-main');
  assert.deepEqual(problems, []);
  await page.close();
});
