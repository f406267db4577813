import assert from 'node:assert/strict';
import { test } from 'node:test';
import { folderCheck, overview } from '../fixtures.js';
import { calls, setAnswer, settle, sharedBrowser, started, text, until } from './harness.js';

const open = sharedBrowser();

const fresh = (over = {}) =>
  overview({ settings: { install_dir: null, install_dirs: [] }, channel_version: null, installed_version: null, phase: null, play: null, status: null, profiles: [], ...over });

async function firstRun(answers) {
  const o = await open({
    answers: { overview: { ok: fresh() }, check_launcher_update: { ok: null }, check_folder: { ok: folderCheck() }, ...answers },
  });
  await started(o.page);
  // the end of the update check at start renders the screen again, which checks again
  await until(o.page, () => window.__fake.count('check_folder') === 2, null, 'second check');
  await until(o.page, () => !document.querySelector('.folder-info').textContent.includes('…'), null, 'check lines');
  await settle(o.page);
  return o;
}

const lines = (page) => page.evaluate(() => [...document.querySelectorAll('.folder-info > div')].map((d) => [d.className, d.textContent]));
const continueDisabled = (page) => page.isDisabled('.first-run .btn.primary');

test('checks the default folder at once, the panel only; the side bar keeps three buttons inactive', async () => {
  const { page, problems, context } = await firstRun({});
  const asked = [{ path: fresh().default_dir }];
  assert.deepEqual((await calls(page, 'check_folder')).map((c) => c.args), [...asked, ...asked]);
  assert.deepEqual(await text(page, '.first-run .path'), [fresh().default_dir]);
  assert.deepEqual(await lines(page), [['muted', 'Свободно 120.0 ГБ, нужно 3.3 ГБ.']]);
  assert.equal(await continueDisabled(page), false);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.banner, #main-btn, .progress').length), 0);
  const inactive = await page.evaluate(() => [...document.querySelectorAll('.imgbtn.inactive')].map((b) => b.dataset.family));
  assert.deepEqual(inactive, ['acc', 'settings', 'news']);
  // the inactive picture in every state
  const vars = await page.evaluate(() => {
    const b = document.querySelector('[data-family="settings"]');
    return ['--img-default', '--img-hover', '--img-pressed'].map((v) => b.style.getPropertyValue(v));
  });
  assert.ok(vars.every((v) => v === vars[0] && v.includes('/settings_inactive-')), vars.join());
  // an inactive button does nothing
  await page.click('[data-family="settings"]');
  assert.equal(await page.evaluate(() => !!document.querySelector('.first-run')), true);
  assert.deepEqual(problems, []);
  await context.close();
});

test('check lines and Continue', async () => {
  const rows = [
    [
      'not writable',
      { writable: false, error: 'Отказано в доступе. (os error 5)' },
      [['warn red', 'Нет прав на запись в эту папку: Отказано в доступе. (os error 5)']],
      true,
    ],
    ['not writable, no text', { writable: false, error: null, enough_space: false }, [['warn red', 'Нет прав на запись в эту папку: ']], true],
    ['no space', { enough_space: false, free: 1024 ** 3 }, [['warn red', 'Мало места: нужно 3.3 ГБ, свободно 1.0 ГБ.']], true],
    ['unknown free space counts as enough', { free: null }, [['muted', 'Свободно ?, нужно 3.3 ГБ.']], false],
    [
      'non-ascii with an existing install',
      { non_ascii: true, existing_install: true },
      [
        ['warn', 'В пути есть не-латинские символы. Игра может работать с ними хуже — рекомендуем C:\\Games\\Morvane. Использовать C:\\Games\\Morvane'],
        ['muted', 'Свободно 120.0 ГБ, нужно 3.3 ГБ.'],
        ['muted', 'В папке уже есть установка лаунчера — она будет проверена и обновлена.'],
      ],
      false,
    ],
  ];
  for (const [name, check, want, disabled] of rows) {
    const { page, context } = await firstRun({ check_folder: { ok: folderCheck(check) } });
    assert.deepEqual(await lines(page), want, name);
    assert.equal(await continueDisabled(page), disabled, name);
    await context.close();
  }
});

test('a failed check shows its message and keeps Continue disabled', async () => {
  const rows = [
    [{ code: 'E_IO', message: 'диск отключён' }, 'диск отключён'],
    ['invalid args `path` for command `check_folder`', 'invalid args `path` for command `check_folder`'],
  ];
  for (const [err, want] of rows) {
    const { page, context } = await firstRun({ check_folder: { err } });
    assert.deepEqual(await lines(page), [['warn', want]]);
    assert.equal(await continueDisabled(page), true);
    await context.close();
  }
});

test('the suggestion, the picker and Continue', async () => {
  const { page, context } = await firstRun({
    check_folder: { ok: folderCheck({ non_ascii: true, path: 'C:\\Игры' }) },
    pick_folder: { seq: [{ ok: null }, { ok: 'D:\\Games\\Morvane' }] },
    save_settings: { ok: null },
  });
  await setAnswer(page, 'check_folder', { ok: folderCheck() });
  await page.click('.folder-info .btn.link');
  await until(page, () => window.__fake.count('check_folder') === 3, null, 'check of the suggestion');
  assert.deepEqual(await text(page, '.first-run .path'), ['C:\\Games\\Morvane']);
  // a cancelled picker changes nothing
  await page.click('text=Другая папка…');
  await settle(page);
  assert.deepEqual(await text(page, '.first-run .path'), ['C:\\Games\\Morvane']);
  await page.click('text=Другая папка…');
  await until(page, () => window.__fake.count('check_folder') === 4, null, 'check of the picked folder');
  assert.deepEqual(await text(page, '.first-run .path'), ['D:\\Games\\Morvane']);
  await settle(page);
  await setAnswer(page, 'overview', { ok: overview({ settings: { install_dir: 'D:\\Games\\Morvane' } }) });
  await page.click('.first-run .btn.primary');
  await until(page, () => !!document.querySelector('#main-btn'), null, 'main screen');
  const saved = (await calls(page, 'save_settings')).map((c) => c.args);
  assert.deepEqual(saved, [{ new: { ...fresh().settings, install_dir: 'D:\\Games\\Morvane' } }]);
  await context.close();
});

test('an answer for a folder no longer shown is dropped', async () => {
  const { page, context } = await open({
    answers: { overview: { ok: fresh() }, check_launcher_update: { ok: null }, check_folder: { hold: true }, pick_folder: { ok: 'E:\\Morvane' } },
  });
  await started(page);
  await until(page, () => window.__fake.heldCount('check_folder') === 2, null, 'checks of both renders');
  // the initial check is still held; another folder is chosen meanwhile
  await page.click('text=Другая папка…');
  await until(page, () => window.__fake.heldCount('check_folder') === 3, null, 'three held checks');
  await page.evaluate((c) => window.__fake.release('check_folder', { ok: c }, -1), folderCheck({ path: 'E:\\Morvane', free: 2 * 1024 ** 4 }));
  for (let i = 0; i < 2; i++) {
    await page.evaluate((c) => window.__fake.release('check_folder', { ok: c }), folderCheck({ writable: false, error: 'старый ответ' }));
  }
  await settle(page);
  assert.deepEqual(await text(page, '.first-run .path'), ['E:\\Morvane']);
  await until(page, () => document.querySelector('.folder-info').textContent.includes('2048.0'), null, 'new lines');
  assert.deepEqual(await lines(page), [['muted', 'Свободно 2048.0 ГБ, нужно 3.3 ГБ.']]);
  await context.close();
});
