// While an operation runs, readings arrive every 250 ms on the real clock, as the
// native emitter sends them, and the player goes on using the other screens: no press
// may be lost, no sign-in sent twice and no form text dropped.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { overview, reading } from '../fixtures.js';
import { count, emit, sharedBrowser, until } from './harness.js';

const open = sharedBrowser();

async function duringDownload(ov = {}, answers = {}) {
  const o = await open({
    realClock: true,
    answers: { overview: { ok: overview({ busy: true, ...ov }) }, check_launcher_update: { ok: null }, ...answers },
  });
  await until(o.page, () => !!document.querySelector('.stage'), null, 'first screen');
  await o.page.evaluate((r) => {
    window.__readings = 0;
    setInterval(() => {
      window.__readings += 1;
      window.__fake.emit('progress', { ...r, done: r.done + window.__readings * 1048576 });
    }, 250);
  }, reading());
  return o;
}

// Waits in real time until `n` more readings have arrived.
async function readings(page, n) {
  const from = await page.evaluate(() => window.__readings);
  await until(page, (want) => window.__readings >= want, from + n, `${n} readings`);
}

// Press, at least one reading, release: what a player's slow click meets.
async function heldPress(page, selector) {
  await page.hover(selector);
  await page.mouse.down();
  await readings(page, 1);
  await page.mouse.up();
}

const form = (page) =>
  page.evaluate(() => ({
    error: document.querySelector('.acc-error').textContent,
    disabled: document.querySelector('.acc-form button[type="submit"]').disabled,
  }));

// The operation ends while the call runs: its refresh renders the whole view.
async function operationEnds(page) {
  const before = await count(page, 'overview');
  await emit(page, 'task-done', { kind: 'install', ok: true, error: null, summary: 'файлов 3' });
  await until(page, (n) => window.__fake.count('overview') > n, before, 'the refresh after task-done');
}

test('a sign-in during a download: one call per submission, submit held until the answer, the failure kept', async () => {
  const { page, context } = await duringDownload({ account: null }, { account_login: { hold: true } });
  await page.click('[data-family="acc"]');
  await page.fill('[data-k="email"]', 'hero@example.com');
  await page.fill('[data-k="pass"]', 'неверный');
  await page.click('.acc-form button[type="submit"]');
  await readings(page, 3);
  assert.deepEqual(await form(page), { error: '', disabled: true });
  await page.click('.acc-form button[type="submit"]', { force: true });
  await page.press('[data-k="pass"]', 'Enter');
  await operationEnds(page);
  assert.deepEqual(await form(page), { error: '', disabled: true });
  assert.equal(await count(page, 'account_login'), 1);

  await page.evaluate(() => window.__fake.release('account_login', { err: { code: 'E_AUTH', message: 'Неверный e-mail или пароль' } }));
  await until(page, () => document.querySelector('.acc-error').textContent !== '', null, 'the failure');
  await readings(page, 4);
  await operationEnds(page);
  assert.deepEqual(await form(page), { error: 'Неверный e-mail или пароль', disabled: false });
  assert.equal(await page.inputValue('[data-k="pass"]'), 'неверный');

  // the next submission empties the line and sends once more
  await page.press('[data-k="pass"]', 'Enter');
  await until(page, () => window.__fake.count('account_login') === 2, null, 'the second sign-in');
  assert.deepEqual(await form(page), { error: '', disabled: true });
  await context.close();
});

test('a registration check text stays through readings and renders until the mode switch', async () => {
  const { page, context } = await duringDownload({ account: null });
  await page.click('[data-family="acc"]');
  await page.click('text=Нет аккаунта? Регистрация');
  await page.fill('[data-k="nick"]', ' a ');
  await page.click('.acc-form button[type="submit"]');
  await readings(page, 3);
  await operationEnds(page);
  assert.deepEqual(await form(page), { error: 'Ник — от 2 до 32 символов.', disabled: false });
  await page.click('text=Уже есть аккаунт? Войти');
  assert.deepEqual(await form(page), { error: '', disabled: false });
  assert.equal(await count(page, 'account_register'), 0);
  await context.close();
});

test('presses held across a reading act on the settings and account screens', async () => {
  const onScreen = () => {
    if (document.querySelector('.panel.settings')) return 'settings';
    if (document.querySelector('.panel.account')) return document.querySelector('.panel.account h1').textContent;
    return document.querySelector('.panel.news') ? 'main, news' : 'main';
  };
  const rows = [
    { from: 'settings', press: '[data-family="settings"]', want: 'main' },
    { from: 'settings', press: '[data-family="acc"]', want: 'Вход в аккаунт Morvane' },
    { from: 'settings', press: '[data-family="news"]', want: 'main, news' },
    { from: 'settings', press: '.panel.settings .btn.ghost', want: 'main' },
    { from: 'settings', press: 'text=Логи лаунчера', want: 'settings', sends: 'open_logs' },
    { from: 'acc', press: '[data-family="settings"]', want: 'settings' },
    { from: 'acc', press: '[data-family="acc"]', want: 'main' },
    { from: 'acc', press: '.panel.account .btn.ghost', want: 'main' },
    { from: 'acc', press: 'text=Нет аккаунта? Регистрация', want: 'Регистрация' },
  ];
  for (const row of rows) {
    const { page, context } = await duringDownload({ account: null }, { open_logs: { ok: null } });
    await page.click(`[data-family="${row.from}"]`);
    await heldPress(page, row.press);
    assert.equal(await page.evaluate(onScreen), row.want, `${row.from}: ${row.press}`);
    if (row.sends) assert.equal(await count(page, row.sends), 1, row.sends);
    await context.close();
  }
});
