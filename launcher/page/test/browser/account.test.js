import assert from 'node:assert/strict';
import { test } from 'node:test';
import { account, overview, reading } from '../fixtures.js';
import { calls, emit, setAnswer, settle, sharedBrowser, started, text, until } from './harness.js';

const open = sharedBrowser();

async function accountScreen(ov = { account: null }, answers = {}) {
  const o = await open({
    answers: { overview: { ok: overview(ov) }, check_launcher_update: { ok: null }, ...answers },
  });
  await started(o.page);
  await settle(o.page);
  await o.page.click('[data-family="acc"]');
  return o;
}

const errorLine = (page) => page.textContent('.acc-error');
const toRegister = (page) => page.click('text=Нет аккаунта? Регистрация');

test('the signed-in player', async () => {
  const rows = [
    [{ role: 'tester', can_play: true, window_until: '2026-12-31T20:00:00Z' }, 'Тестер — играет в любое время, пока сервер запущен', 'Можно играть: вы тестер.', 'warn ok'],
    [{ role: 'player', can_play: false, reason: '' }, 'Игрок — играет во время открытых тестов', 'Сейчас нет открытого теста.', 'warn'],
    [{ role: 'banned', can_play: false, reason: 'Аккаунт заблокирован' }, 'Доступ закрыт', 'Аккаунт заблокирован', 'warn'],
  ];
  for (const [acc, role, access, cls] of rows) {
    const { page, context } = await accountScreen({ account: account(acc) });
    assert.deepEqual(await text(page, '.acc-name'), ['Айвен']);
    const shown = await page.evaluate(() => {
      const p = document.querySelector('.panel.account');
      const warn = p.querySelector('.warn');
      return [warn.previousElementSibling.previousElementSibling.textContent, warn.textContent, warn.className];
    });
    assert.deepEqual(shown, [role, access, cls]);
    await context.close();
  }
});

test('signing out shows the login form once the overview has no account; a failure is ignored', async () => {
  for (const answer of [{ ok: null }, { err: { code: 'E_NET', message: 'нет сети' } }]) {
    const { page, context } = await accountScreen({}, { account_logout: answer });
    await setAnswer(page, 'overview', { ok: overview({ account: null }) });
    await page.click('text=Выйти');
    await until(page, () => !!document.querySelector('.acc-form'), null, 'login form');
    assert.deepEqual(await text(page, '.banner'), []);
    await context.close();
  }
});

test('registration checks, in order, before anything is sent', async () => {
  const { page, context } = await accountScreen();
  await toRegister(page);
  assert.equal(await page.textContent('.panel.account h1'), 'Регистрация');
  const rows = [
    [' a ', '0123456789', '0123456789', 'Ник — от 2 до 32 символов.'],
    ['ab', '012345678', '012345678', 'Пароль — не короче 10 символов.'],
    ['ab', '0123456789', '012345678x', 'Пароли не совпадают.'],
  ];
  for (const [nick, pass, pass2, want] of rows) {
    await page.fill('[data-k="nick"]', nick);
    await page.fill('[data-k="pass"]', pass);
    await page.fill('[data-k="pass2"]', pass2);
    await page.click('.acc-form button[type="submit"]');
    assert.equal(await errorLine(page), want);
  }
  assert.deepEqual(await calls(page, 'account_register'), []);
  assert.equal(await page.getAttribute('[data-k="nick"]', 'maxlength'), '32');
  await context.close();
});

test('a bad e-mail stops at the web view check; an empty one passes', async () => {
  const { page, context } = await accountScreen({ account: null }, { account_login: { err: { code: 'E_AUTH', message: 'неверный пароль' } } });
  await page.fill('[data-k="email"]', 'not-an-address');
  await page.click('.acc-form button[type="submit"]');
  await settle(page);
  assert.deepEqual(await calls(page, 'account_login'), []);
  await page.fill('[data-k="email"]', '');
  await page.press('[data-k="pass"]', 'Enter');
  await until(page, () => window.__fake.count('account_login') === 1, null, 'login');
  // login mode tests nothing and sends what was typed
  assert.deepEqual((await calls(page, 'account_login')).map((c) => c.args), [{ email: '', password: '' }]);
  await until(page, () => document.querySelector('.acc-error').textContent !== '', null, 'error line');
  assert.equal(await errorLine(page), 'неверный пароль');
  assert.equal(await page.isDisabled('.acc-form button[type="submit"]'), false);
  await context.close();
});

test('registering sends the values untrimmed, empties the form and leads to the main screen', async () => {
  const { page, context } = await accountScreen({ account: null }, { account_register: { hold: true } });
  await toRegister(page);
  await page.fill('[data-k="nick"]', '  Ар  ');
  await page.fill('[data-k="email"]', ' hero@example.com ');
  await page.fill('[data-k="pass"]', 'пароль 1234');
  await page.fill('[data-k="pass2"]', 'пароль 1234');
  await page.click('.acc-form button[type="submit"]');
  await until(page, () => window.__fake.heldCount('account_register') === 1, null, 'register');
  assert.equal(await page.isDisabled('.acc-form button[type="submit"]'), true);
  // the e-mail input's own value sanitising drops its outer blanks; the page trims nothing
  assert.deepEqual((await calls(page, 'account_register')).map((c) => c.args), [{ email: 'hero@example.com', password: 'пароль 1234', displayName: '  Ар  ' }]);
  await setAnswer(page, 'overview', { ok: overview() });
  await page.evaluate((v) => window.__fake.release('account_register', { ok: v }), account());
  await until(page, () => !!document.querySelector('#main-btn'), null, 'main screen');
  await page.click('[data-family="acc"]');
  assert.equal(await page.evaluate(() => !!document.querySelector('.acc-name')), true);
  // the form was emptied: signing out shows empty fields
  await setAnswer(page, 'overview', { ok: overview({ account: null }) });
  await setAnswer(page, 'account_logout', { ok: null });
  await page.click('text=Выйти');
  await until(page, () => !!document.querySelector('.acc-form'), null, 'form');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-k]')].map((i) => i.value)), ['', '', '', '']);
  await context.close();
});

test('typed text, focus and caret survive progress readings and the mode switch', async () => {
  const { page, context } = await accountScreen({ account: null, busy: true });
  await toRegister(page);
  await page.fill('[data-k="nick"]', 'Грифон');
  await page.fill('[data-k="pass"]', 'секрет-пароль');
  await page.focus('[data-k="nick"]');
  await page.evaluate(() => document.querySelector('[data-k="nick"]').setSelectionRange(3, 3));
  await emit(page, 'progress', reading());
  await emit(page, 'progress', reading({ done: 600 * 1048576 }));
  const state = await page.evaluate(() => {
    const a = document.activeElement;
    return [a.dataset.k, a.value, a.selectionStart, document.querySelector('[data-k="pass"]').value];
  });
  assert.deepEqual(state, ['nick', 'Грифон', 3, 'секрет-пароль']);
  assert.deepEqual(await text(page, '.bar-text.top .pct'), ['50.0%']);
  await page.click('text=Уже есть аккаунт? Войти');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-k]')].map((i) => [i.dataset.k, i.value, i.type, i.autocomplete])), [
    ['email', '', 'email', 'email'],
    ['pass', 'секрет-пароль', 'password', 'current-password'],
  ]);
  await toRegister(page);
  assert.equal(await page.inputValue('[data-k="nick"]'), 'Грифон');
  // focus on the e-mail input, which has no caret to set, survives a reading too
  await page.focus('[data-k="email"]');
  await emit(page, 'progress', reading());
  assert.equal(await page.evaluate(() => document.activeElement.dataset.k), 'email');
  await context.close();
});
