import assert from 'node:assert/strict';
import { test } from 'node:test';
import { folderCheck, overview, reading } from '../fixtures.js';
import { calls, count, emit, setAnswer, settle, sharedBrowser, started, text, until } from './harness.js';

const open = sharedBrowser();

async function settingsScreen(ov = {}, answers = {}, confirmAnswers = []) {
  const o = await open({
    answers: { overview: { ok: overview(ov) }, check_launcher_update: { ok: null }, ...answers },
    confirmAnswers,
  });
  await started(o.page);
  await settle(o.page);
  await o.page.click('[data-family="settings"]');
  return o;
}

const status = (page) => page.textContent('.status-line');
const disabled = (page) =>
  page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.panel.settings button')].map((b) => [b.textContent, b.disabled])));

test('what the panel shows and which controls are locked', async () => {
  const rows = [
    ['idle', {}, { Назад: false, 'Изменить…': false, Сохранить: false, 'Проверить файлы': false, Починить: false, 'Логи лаунчера': false, 'Логи игры': false, 'Удалить игру': false, 'Проверить обновление лаунчера': false }],
    ['game running', { game_running: true }, { Назад: false, 'Изменить…': true, Сохранить: true, 'Проверить файлы': true, Починить: true, 'Логи лаунчера': false, 'Логи игры': false, 'Удалить игру': true, 'Проверить обновление лаунчера': false }],
    ['busy', { busy: true }, { Назад: false, 'Изменить…': true, Сохранить: true, 'Проверить файлы': true, Починить: true, 'Логи лаунчера': false, 'Логи игры': false, 'Удалить игру': true, 'Проверить обновление лаунчера': false }],
    ['nothing installed', { installed_version: null }, { Назад: false, 'Изменить…': false, Сохранить: false, 'Проверить файлы': true, Починить: true, 'Логи лаунчера': false, 'Логи игры': false, 'Удалить игру': true, 'Проверить обновление лаунчера': false }],
  ];
  for (const [name, ov, want] of rows) {
    const { page, context } = await settingsScreen(ov);
    assert.deepEqual(await disabled(page), want, name);
    assert.deepEqual(await text(page, '.panel.settings .path'), ['C:\\Games\\Morvane']);
    assert.deepEqual(await text(page, '.panel.settings .muted.small'), ['', 'Версия лаунчера 0.3.2']);
    assert.equal(await page.evaluate(() => !!document.querySelector('.progress')), true);
    await context.close();
  }
});

test('save: the speed field and the language, then the screen in the new language', async () => {
  const rows = [
    ['', 0],
    ['abc', 0],
    ['-5', 0],
    ['12.7', 12],
    ['4096', 4096],
  ];
  for (const [typed, saved] of rows) {
    const { page, context } = await settingsScreen({}, { save_settings: { ok: null } });
    await page.evaluate((v) => {
      // a number input refuses text by typing; set the value as an edited field would hold it
      const input = document.querySelector('[data-field="speed"]');
      input.type = 'text';
      input.value = v;
    }, typed);
    await page.selectOption('[data-field="language"]', 'en');
    await setAnswer(page, 'overview', { ok: overview({ settings: { language: 'en', speed_limit_kbps: saved } }) });
    await page.click('text=Сохранить');
    await until(page, () => window.__fake.count('overview') === 2, null, 'refresh');
    await settle(page);
    assert.deepEqual((await calls(page, 'save_settings')).map((c) => c.args.new), [{ ...overview().settings, speed_limit_kbps: saved, language: 'en' }], typed);
    assert.equal(await page.textContent('.panel.settings h1'), 'Settings');
    assert.equal(await status(page), '');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    await page.click('text=Back');
    assert.equal(await page.getAttribute('#main-btn', 'data-family'), 'game');
    assert.equal(await page.getAttribute('#main-btn', 'aria-label'), 'Play');
    await context.close();
  }
});

test('a failed save returns the form to the saved settings and shows on the main screen', async () => {
  const { page, context } = await settingsScreen({}, { save_settings: { err: { code: 'E_IO', message: 'диск только для чтения' } } });
  await page.fill('[data-field="speed"]', '500');
  await page.click('text=Сохранить');
  await until(page, () => document.querySelector('[data-field="speed"]').value === '0', null, 'rebuilt form');
  await page.click('text=Назад');
  assert.deepEqual(await text(page, '.banner.red'), ['Не удалось: диск только для чтения (E_IO)']);
  await context.close();
});

test('change folder: refusals stay in the status line, a good folder waits for Save', async () => {
  const { page, context } = await settingsScreen({}, {
    pick_folder: { seq: [{ ok: 'X:\\ro' }, { ok: 'Y:\\small' }, { ok: 'D:\\Игры' }, { ok: null }] },
    check_folder: {
      seq: [
        { ok: folderCheck({ writable: false, error: 'Отказано в доступе' }) },
        { ok: folderCheck({ enough_space: false, free: 10 * 1024 ** 2 }) },
        { ok: folderCheck({ non_ascii: true }) },
      ],
    },
    save_settings: { ok: null },
  }, [true, false]);
  await page.click('text=Изменить…');
  await until(page, () => document.querySelector('.status-line').textContent !== '', null, 'first status');
  assert.equal(await status(page), 'Нет прав на запись в эту папку: Отказано в доступе');
  await page.click('text=Изменить…');
  await until(page, () => document.querySelector('.status-line').textContent.startsWith('Мало'), null, 'second status');
  assert.equal(await status(page), 'Мало места: нужно 3.3 ГБ, свободно 10.0 МБ.');
  assert.deepEqual(await text(page, '.panel.settings .path'), ['C:\\Games\\Morvane']);
  await page.click('text=Изменить…');
  await until(page, () => document.querySelector('.status-line').textContent.startsWith('В пути'), null, 'third status');
  assert.deepEqual(await text(page, '.panel.settings .path'), ['D:\\Игры']);
  // a cancelled picker changes nothing
  await page.click('text=Изменить…');
  await settle(page);
  assert.deepEqual(await text(page, '.panel.settings .path'), ['D:\\Игры']);
  assert.equal(await count(page, 'check_folder'), 3);
  // the removal question still names the saved folder
  await setAnswer(page, 'uninstall_game', { hold: true });
  await page.click('text=Удалить игру');
  await until(page, () => window.__fake.count('uninstall_game') === 1, null, 'uninstall');
  const asked = (await calls(page, 'dialog.confirm')).map((c) => c.args.text);
  assert.deepEqual(asked, ['Удалить игру из C:\\Games\\Morvane?', 'Удалить также сохранения (VARGA_FIELD\\Saved)?']);
  await context.close();
});

test('uninstall: the two questions decide', async () => {
  const rows = [
    ['cancel at the first question', [false], null],
    ['cancel at the second keeps the saves', [true, false], false],
    ['ok twice removes the saves too', [true, true], true],
  ];
  for (const [name, answers, withSaves] of rows) {
    const { page, context } = await settingsScreen({}, { uninstall_game: { ok: 5 * 1024 ** 3 } }, answers);
    await page.click('text=Удалить игру');
    await until(page, (n) => window.__fake.count('dialog.confirm') === n, answers.length, 'questions');
    await settle(page);
    const sent = (await calls(page, 'uninstall_game')).map((c) => c.args);
    assert.deepEqual(sent, withSaves === null ? [] : [{ withSaves }], name);
    if (withSaves !== null) {
      await until(page, () => window.__fake.count('overview') === 2, null, 'quiet refresh');
      await settle(page);
      assert.equal(await status(page), 'Игра удалена (5.0 ГБ).');
    }
    await context.close();
  }
});

test('uninstall refused: the failure shows on the main screen', async () => {
  const { page, context } = await settingsScreen({}, { uninstall_game: { err: { code: 'E_BUSY', message: 'игра запущена или идёт операция' } } }, [true, true]);
  await page.click('text=Удалить игру');
  await until(page, () => window.__fake.count('uninstall_game') === 1, null, 'uninstall');
  await settle(page);
  await page.click('text=Назад');
  assert.deepEqual(await text(page, '.banner.red'), ['Не удалось: игра запущена или идёт операция (E_BUSY)']);
  await context.close();
});

test('verify and repair start from the main screen; logs are not waited for; the update check is announced', async () => {
  const { page, context } = await settingsScreen({}, {
    start_task: { ok: null },
    open_logs: { never: true },
    open_game_logs: { never: true },
    check_launcher_update: { seq: [{ ok: null }, { ok: { version: '0.4.0', notes: null } }, { ok: null }, { err: { code: 'E_UPDATE', message: 'лента недоступна' } }] },
  });
  await page.click('text=Логи лаунчера');
  await page.click('text=Логи игры');
  assert.equal(await count(page, 'open_logs'), 1);
  assert.equal(await count(page, 'open_game_logs'), 1);
  for (const want of ['Доступна новая версия лаунчера 0.4.0', 'Установлена последняя версия лаунчера.', 'Обновление лаунчера не удалось: лента недоступна']) {
    await page.click('text=Проверить обновление лаунчера');
    await settle(page);
    await page.click('[data-family="settings"]');
    assert.equal((await text(page, '.banner')).at(-1), want);
    await page.click('[data-family="settings"]');
  }
  // a known update stays as its own banner after a later check found none
  await page.click('text=Проверить файлы');
  await until(page, () => window.__fake.count('start_task') === 1, null, 'verify');
  assert.equal(await page.evaluate(() => !!document.querySelector('#main-btn')), true);
  await emit(page, 'task-done', { kind: 'verify', ok: true, error: null, summary: 'проверено 3, повреждено 0' });
  await until(page, () => window.__fake.count('overview') === 2, null, 'refresh');
  await page.click('[data-family="settings"]');
  await page.click('text=Починить');
  await until(page, () => window.__fake.count('start_task') === 2, null, 'repair');
  assert.deepEqual((await calls(page, 'start_task')).map((c) => c.args.kind), ['verify', 'repair']);
  await context.close();
});

test('a reading on the settings screen keeps the working copy; the locks follow the end of the operation', async () => {
  const { page, context } = await settingsScreen({ busy: true });
  await page.fill('[data-field="speed"]', '777');
  await emit(page, 'progress', reading());
  assert.equal(await page.inputValue('[data-field="speed"]'), '777');
  assert.deepEqual(await text(page, '.bar-text.top .pct'), ['25.0%']);
  assert.equal((await disabled(page))['Сохранить'], true);
  await setAnswer(page, 'overview', { ok: overview() });
  await emit(page, 'task-done', { kind: 'install', ok: true, error: null, summary: 'файлов 3' });
  await until(page, () => window.__fake.count('overview') === 2, null, 'refresh');
  await settle(page);
  assert.equal((await disabled(page))['Сохранить'], false);
  await context.close();
});
