// Drives the launcher's real window through WebKitWebDriver, as a player would.
//
//   node tools/demo/drive.mjs --launcher BIN --base-url URL --game-dir DIR \
//        --screenshots DIR [--scenario demo|e2e] [--control URL]
//
// "demo" chooses the default folder, installs, signs in and starts the sample game once.
// "e2e" goes the whole way: first run, install with progress, pause and resume, the
// settings screen and a sign-in (a wrong password first) during the install, verify,
// damage and repair, sign out and in, update to 1.1.0, play, uninstall keeping the saves;
// it fails (exit 1) at the first step that does not do what it should.
// A screenshot is written after every step.

import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { Driver, sleep } from './webdriver.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : dflt;
};
const launcher = opt('--launcher');
const baseUrl = opt('--base-url');
const gameDir = opt('--game-dir');
const shots = opt('--screenshots');
const scenario = opt('--scenario', 'demo');
const control = new URL('/', baseUrl).href;
fs.mkdirSync(shots, { recursive: true });

const EMAIL = 'demo@morvane.test';
const PASSWORD = 'demo';

let d;
let shot = 0;
function log(msg) {
  console.log(`[${new Date().toISOString().slice(11, 19)}] ${msg}`);
}
async function snap(name) {
  const file = path.join(shots, `${String(++shot).padStart(2, '0')}-${name}.png`);
  await d.screenshot(file);
  log(`screenshot ${file}`);
}
function check(cond, what) {
  if (!cond) throw new Error(`check failed: ${what}`);
}
function sha256(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}
async function counters() {
  return (await fetch(new URL('demo/requests', control))).json();
}

// Page probes, run inside the window.
const probe = {
  mainButton: () => {
    const b = document.getElementById('main-btn');
    return b && { text: b.textContent.trim(), disabled: b.disabled, picture: b.textContent.trim() === '' && !b.disabled };
  },
  progress: () => {
    const p = document.querySelector('.progress');
    return p && p.textContent;
  },
  banners: () => Array.from(document.querySelectorAll('.banners .banner')).map((b) => b.textContent.trim()),
};

// The banner that a finished operation leaves, such as "Проверка завершена: …".
async function bannerSays(what, prefix, timeout = 120000) {
  return d.waitFor(what, `() => (${probe.banners})().find((t) => t.startsWith(${JSON.stringify(prefix)}))`, { timeout });
}

async function mainButtonIs(what, pred, timeout = 60000) {
  return d.waitFor(what, `() => { const b = (${probe.mainButton})(); return b && (${pred})(b) ? b : null; }`, { timeout });
}

async function sideButton(index) {
  // The stage's image buttons come first, top to bottom: acc, shop, settings, forum, support, news.
  await d.scriptAsync(`(i) => { document.querySelectorAll('.imgbtn')[i].click(); }`, index);
}

async function firstRun() {
  await d.waitFor('the first-run screen', () => !!document.querySelector('.first-run'));
  await d.waitFor('the folder check', () => {
    const c = document.querySelector('.first-run .btn.primary.big');
    return c && !c.disabled;
  });
  await snap('first-run');
  await d.click('.first-run .btn.primary.big');
  await mainButtonIs('the install button', '(b) => !b.disabled');
  await snap('main-before-install');
}

// The main button's captions in the page's default language.
const BTN = { install: 'Установить', resume: 'Продолжить', pause: 'Пауза', login: 'Войти', running: 'Игра запущена' };

// Records, from inside the window, each percent that the progress block shows and how
// many readings came: each puts in a new progress block of its own, while a render puts
// in a whole stage, which is not counted.
function watchProgress() {
  window.__percents = [];
  window.__blocks = 0;
  new MutationObserver((changes) => {
    for (const c of changes) for (const n of c.addedNodes) if (n.classList?.contains('progress')) window.__blocks += 1;
  }).observe(document.body, { childList: true, subtree: true });
  setInterval(() => {
    const t = document.querySelector('.progress .pct')?.textContent;
    const v = t ? parseFloat(t) : NaN;
    if (!Number.isNaN(v) && v !== window.__percents[window.__percents.length - 1]) window.__percents.push(v);
  }, 50);
}
const percents = () => d.script(() => window.__percents);
const blocks = () => d.script(() => window.__blocks);

// A press of the driver's own pointer held over readings (600 ms, more than two), as a
// player's slow click meets them.
async function heldPress(css) {
  const before = await blocks();
  await d.hold(css, 600);
  check((await blocks()) > before, `a reading arrived while ${css} was held`);
}

async function install({ pauseOnce, whileRunning }) {
  const before = await counters();
  await d.click('#main-btn');
  await mainButtonIs('the pause button', `(b) => b.text === '${BTN.pause}'`);
  await d.script(watchProgress);
  await d.waitFor('download progress', `() => { const t = (${probe.progress})(); return t && /[1-9]\\d*\\.\\d%|0\\.[1-9]%/.test(t) ? t : null; }`);
  await snap('installing');
  if (pauseOnce) {
    await d.click('#main-btn');
    await mainButtonIs('the resume button after the pause', `(b) => b.text === '${BTN.resume}'`);
    await snap('paused');
    await d.click('#main-btn');
    await mainButtonIs('the pause button again', `(b) => b.text === '${BTN.pause}'`);
    await snap('resumed');
  }
  if (whileRunning) await whileRunning();
  await mainButtonIs('the installed game', `(b) => b.picture || b.text === '${BTN.login}'`, 180000);
  const after = await counters();
  const seen = await percents();
  const growths = seen.filter((v, i) => i > 0 && v > seen[i - 1]).length;
  log(`percents seen: ${seen.join(' ')}`);
  check(growths >= 3, `the install's percent grew at least three times (${growths})`);
  await snap('installed');
  return after.chunk_bytes - before.chunk_bytes;
}

async function signIn() {
  await d.click('#main-btn');  // "sign in" while signed out
  await d.waitFor('the login form', () => !!document.querySelector('.acc-form'));
  await d.type('.acc-form input[data-k="email"]', EMAIL);
  await d.type('.acc-form input[data-k="pass"]', PASSWORD);
  await snap('login-form');
  await d.click('.acc-form .btn.primary.big');
  await mainButtonIs('the play button', '(b) => b.picture');
  await snap('signed-in');
}

// While the install runs: the settings screen and back through the side bar, then a
// sign-in, first with a wrong password whose message must stay.
async function duringInstall() {
  const logins = (await counters()).logins;
  await heldPress('.imgbtn[data-family="settings"]');
  await d.waitFor('the settings screen during the install', () => !!document.querySelector('.panel.settings'), { timeout: 5000 });
  await snap('settings-during-install');
  await heldPress('.imgbtn[data-family="settings"]');
  await d.waitFor('the main screen again', () => !!document.getElementById('main-btn'), { timeout: 5000 });
  await heldPress('.imgbtn[data-family="acc"]');
  await d.waitFor('the login form during the install', () => !!document.querySelector('.acc-form'), { timeout: 5000 });
  await d.type('.acc-form input[data-k="email"]', EMAIL);
  await d.type('.acc-form input[data-k="pass"]', 'not-the-password');
  await d.click('.acc-form .btn.primary.big');
  const error = () => document.querySelector('.acc-error')?.textContent || null;
  const msg = await d.waitFor("the wrong password's message", error, { timeout: 10000 });
  const readings = await blocks();
  await sleep(2000);
  check((await d.script(error)) === msg, `the message "${msg}" is still shown 2 s later`);
  check((await blocks()) > readings, 'readings arrived meanwhile');
  await snap('wrong-password-during-install');
  await d.type('.acc-form input[data-k="pass"]', PASSWORD);
  await d.click('.acc-form .btn.primary.big');
  await d.waitFor('the main screen after signing in', () => !!document.querySelector('.acc-line'), { timeout: 10000 });
  check(!!(await d.script(() => document.querySelector('.progress .pct'))), 'the install still runs after signing in');
  check((await counters()).logins - logins === 2, 'one sign-in request for each of the two submissions');
  await snap('signed-in-during-install');
}

async function main() {
  log(`starting ${launcher}`);
  d = await Driver.start({ launcher, log: 'inherit' });
  await firstRun();
  if (scenario === 'e2e') {
    const firstBytes = await install({ pauseOnce: true, whileRunning: duringInstall });
    await e2eRest(firstBytes);
  } else {
    await install({ pauseOnce: false });
    await signIn();
    await play();
  }
  log('done');
}

async function play() {
  const gameLog = path.join(gameDir, 'VARGA_FIELD/Saved/Logs/game.log');
  const sizeBefore = fs.existsSync(gameLog) ? fs.statSync(gameLog).size : 0;
  await d.click('#main-btn');
  await mainButtonIs('the running game', `(b) => b.text === '${BTN.running}'`);
  await snap('game-running');
  for (let i = 0; i < 100 && !(fs.existsSync(gameLog) && fs.statSync(gameLog).size > sizeBefore); i++) await sleep(100);
  const text = fs.readFileSync(gameLog).subarray(sizeBefore).toString('utf8');
  log(`the game ${text.trim()}`);
  check(/-server=127\.0\.0\.1:7777/.test(text), 'the game got the server address');
  check(/-token=\*\*\*/.test(text), 'the game got a token');
  await mainButtonIs('the play button after the game exits', '(b) => b.picture', 120000);
  await snap('game-exited');
}

async function e2eRest(firstBytes) {
  const pak = path.join(gameDir, 'VARGA_FIELD/Content/Paks/world.pak');
  const good = sha256(pak);

  // Verify from the settings screen.
  await sideButton(2);
  await d.waitFor('the settings screen', () => !!document.querySelector('.panel.settings'));
  await snap('settings');
  const settingsButton = async (n) =>
    d.scriptAsync(`(n) => { document.querySelectorAll('.panel.settings .row.wrap .btn')[n].click(); }`, n);
  await settingsButton(0);  // verify
  log(await bannerSays('the end of the verification', 'Проверка завершена: '));
  await mainButtonIs('the play button', '(b) => b.picture');
  await snap('verified');

  // Damage a file, then repair.
  const fd = fs.openSync(pak, 'r+');
  fs.writeSync(fd, Buffer.from('damaged by the end-to-end test'), 0, 30, 4096);
  fs.closeSync(fd);
  check(sha256(pak) !== good, 'the file is damaged');
  await sideButton(2);
  await d.waitFor('the settings screen', () => !!document.querySelector('.panel.settings'));
  await settingsButton(1);  // repair
  log(await bannerSays('the end of the repair', 'Починка завершена: '));
  await mainButtonIs('the play button', '(b) => b.picture');
  check(sha256(pak) === good, 'repair restored the damaged file');
  await snap('repaired');

  // Sign out and in again.
  await sideButton(0);
  await d.waitFor('the account screen', () => !!document.querySelector('.panel.account'));
  await snap('account');
  await d.click('.panel.account .btn:not(.ghost)');
  await d.waitFor('the login form', () => !!document.querySelector('.acc-form'));
  await d.type('.acc-form input[data-k="email"]', EMAIL);
  await d.type('.acc-form input[data-k="pass"]', PASSWORD);
  await d.click('.acc-form .btn.primary.big');
  await mainButtonIs('the play button', '(b) => b.picture');

  await play();

  // Update to 1.1.0: fewer bytes than the first install.
  const r = await fetch(new URL('demo/publish?dir=release-1.1.0', control), { method: 'POST' });
  check(r.ok, 'the demo service publishes 1.1.0');
  await d.call('POST', '/refresh');
  await mainButtonIs('the update button', '(b) => /1\\.1\\.0/.test(b.text)');
  await snap('update-offered');
  const before = await counters();
  await d.click('#main-btn');
  log(await bannerSays('the end of the update', 'Готово: ', 180000));
  await mainButtonIs('the updated game', '(b) => b.picture');
  const updateBytes = (await counters()).chunk_bytes - before.chunk_bytes;
  log(`first install downloaded ${firstBytes} bytes, the update ${updateBytes}`);
  check(updateBytes > 0 && updateBytes < firstBytes, 'the update downloads fewer bytes than the first install');
  await snap('updated');

  // Uninstall keeping the saves (the dialogs answer OK, then Cancel: keep the saves).
  await sideButton(2);
  await d.waitFor('the settings screen', () => !!document.querySelector('.panel.settings'));
  await d.scriptAsync(() => { document.querySelector('.panel.settings .btn.danger').click(); });
  await d.waitFor('the removal', () => /\d/.test(document.querySelector('.panel.settings .status-line')?.textContent ?? ''), { timeout: 60000 });
  await snap('uninstalled');
  check(!fs.existsSync(pak), 'the game files are gone');
  check(fs.existsSync(path.join(gameDir, 'VARGA_FIELD/Saved/Logs/game.log')), 'the saves stay');
}

main()
  .then(() => d.quit())
  .catch(async (e) => {
    console.error(`drive: ${e.message}`);
    try {
      await snap('failure');
    } catch {}
    if (d) await d.quit();
    process.exit(1);
  });
