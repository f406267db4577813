import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { overview } from '../fixtures.js';
import { calls, count, emit, setAnswer, settle, sharedBrowser, started, text, until } from './harness.js';

const open = sharedBrowser();

const stageShown = (page) => page.evaluate(() => !!document.querySelector('.stage'));

describe('start-up', () => {
  test('splash for at least one second, subscriptions first, then the overview and a quiet update check', async () => {
    const { page, problems, context, requests } = await open({
      answers: { overview: { ok: overview() }, check_launcher_update: { ok: null } },
    });
    await until(page, () => window.__fake.count('overview') > 0, null, 'overview');
    await settle(page);
    assert.equal(await page.evaluate(() => !!document.querySelector('.splash')), true);
    assert.deepEqual(await text(page, '.splash-text'), ['Morvane Online']);
    await page.clock.runFor(990);
    assert.equal(await stageShown(page), false, 'still the splash before 1000 ms');
    await page.clock.runFor(20);
    await until(page, () => !!document.querySelector('.stage'), null, 'stage');
    const order = (await calls(page)).map((c) => (c.cmd === 'listen' ? `listen ${c.args.event}` : c.cmd));
    assert.deepEqual(order.slice(0, 5), ['listen progress', 'listen task-done', 'listen game-exited', 'overview', 'check_launcher_update']);
    assert.equal(await page.title(), 'Morvane Launcher');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
    // the context menu is suppressed
    assert.equal(await page.evaluate(() => document.dispatchEvent(new MouseEvent('contextmenu', { cancelable: true }))), false);
    // every picture was requested at start
    assert.equal(new Set(requests.filter((u) => u.endsWith('.webp'))).size, 43);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a slow overview shows the first screen as soon as it arrives', async () => {
    const { page, context } = await open({
      answers: { overview: { hold: true }, check_launcher_update: { ok: null } },
    });
    await until(page, () => window.__fake.heldCount('overview') === 1, null, 'held overview');
    await page.clock.runFor(3000);
    assert.equal(await stageShown(page), false);
    await page.evaluate((ov) => window.__fake.release('overview', { ok: ov }), overview());
    await until(page, () => !!document.querySelector('.stage'), null, 'stage at once');
    await context.close();
  });

  test('a failed first overview keeps the splash until a later refresh succeeds', async () => {
    const { page, context } = await open({
      answers: { overview: { err: { code: 'E_URL', message: 'плохой адрес' } }, check_launcher_update: { ok: null } },
    });
    await until(page, () => window.__fake.count('overview') > 0, null, 'overview');
    await page.clock.runFor(2000);
    assert.equal(await stageShown(page), false);
    assert.equal(await count(page, 'check_launcher_update'), 1);
    await setAnswer(page, 'overview', { ok: overview() });
    await page.clock.runFor(300000);
    await until(page, () => !!document.querySelector('.stage'), null, 'stage after the retry');
    assert.deepEqual(await text(page, '.banner.red'), ['Не удалось: плохой адрес (E_URL)']);
    await context.close();
  });

  test('outside the shell no command answers and the window buttons do nothing', async () => {
    const { page, problems, context } = await open({ install: false });
    await page.clock.runFor(5000);
    assert.equal(await page.evaluate(() => !!document.querySelector('.splash')), true);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('timers', () => {
  const retryRows = [
    ['server down', { kind: 'server_down' }, 30000],
    ['server updating', { kind: 'server_updating', server_version: '2.0.0' }, 30000],
    ['play with unknown status', { kind: 'play', warn_status_unknown: true }, 30000],
    ['play', { kind: 'play', warn_status_unknown: false }, 300000],
    ['install', { kind: 'install' }, 300000],
  ];
  for (const [name, play, delay] of retryRows) {
    test(`refresh after ${delay} ms: ${name}`, async () => {
      const { page, context } = await open({
        answers: { overview: { ok: overview({ play }) }, check_launcher_update: { ok: null } },
      });
      await started(page);
      const startCount = await count(page, 'overview');
      // the timer was armed at the first refresh, 1000 ms ago
      await page.clock.runFor(delay - 1000 - 50);
      assert.equal(await count(page, 'overview'), startCount);
      await page.clock.runFor(100);
      await until(page, (n) => window.__fake.count('overview') === n + 1, startCount, 'retry');
      await context.close();
    });
  }

  test('a timer that fires during an operation is re-armed and does not refresh', async () => {
    const { page, context } = await open({
      answers: { overview: { ok: overview({ busy: true, play: { kind: 'server_down' } }) }, check_launcher_update: { ok: null } },
    });
    await started(page);
    await page.clock.runFor(29000 + 30000 * 3);
    assert.equal(await count(page, 'overview'), 1);
    // the operation ends: task-done refreshes, then the timer works again
    await setAnswer(page, 'overview', { ok: overview({ play: { kind: 'server_down' } }) });
    await emit(page, 'task-done', { kind: 'install', ok: true, error: null, summary: '3 файлов, 1.0 МБ' });
    await until(page, () => window.__fake.count('overview') === 2, null, 'refresh after task-done');
    await page.clock.runFor(30000);
    await until(page, () => window.__fake.count('overview') === 3, null, 'retry after the operation');
    await context.close();
  });

  test('update check at start and every six hours, quietly', async () => {
    const { page, context } = await open({
      answers: { overview: { ok: overview() }, check_launcher_update: { err: { code: 'E_UPDATE', message: 'нет ленты' } } },
    });
    await started(page);
    await settle(page);
    assert.equal(await count(page, 'check_launcher_update'), 1);
    await page.clock.fastForward(6 * 3600 * 1000);
    await until(page, () => window.__fake.count('check_launcher_update') === 2, null, 'second check');
    await page.clock.fastForward(6 * 3600 * 1000);
    await until(page, () => window.__fake.count('check_launcher_update') === 3, null, 'third check');
    // a quiet failure shows nothing
    assert.deepEqual(await text(page, '.banner'), []);
    await context.close();
  });

  test('a launcher the channel declares too old installs the update at start, once', async () => {
    const { page, context } = await open({
      answers: {
        overview: { ok: overview({ launcher_too_old: true }) },
        check_launcher_update: { ok: { version: '0.4.0', notes: 'исправления' } },
        install_launcher_update: { err: { code: 'E_UPDATE', message: 'подпись не сошлась' } },
      },
    });
    await started(page);
    await until(page, () => window.__fake.count('install_launcher_update') === 1, null, 'installation');
    await settle(page);
    assert.deepEqual(await text(page, '.banner'), [
      'Для этой версии игры нужен более новый лаунчер.',
      'Доступна новая версия лаунчера 0.4.0 Обновить лаунчер',
      'Обновление лаунчера не удалось: подпись не сошлась',
    ]);
    assert.equal(await page.textContent('#main-btn'), 'Обновить лаунчер');
    // the main button tries once more, and only once
    await page.click('#main-btn');
    await until(page, () => window.__fake.count('install_launcher_update') === 2, null, 'second installation');
    await settle(page);
    assert.equal(await count(page, 'check_launcher_update'), 1);
    assert.equal(await count(page, 'install_launcher_update'), 2);
    await context.close();
  });

  test('updating from the button with no update known checks first and installs what it finds', async () => {
    const { page, context } = await open({
      answers: {
        overview: { ok: overview({ launcher_too_old: true, play: null }) },
        check_launcher_update: { seq: [{ ok: null }, { ok: { version: '0.5.0', notes: null } }] },
        install_launcher_update: { never: true },
      },
    });
    await started(page);
    await settle(page);
    assert.equal(await count(page, 'install_launcher_update'), 0);
    await page.click('#main-btn');
    await until(page, () => window.__fake.count('install_launcher_update') === 1, null, 'installation');
    await settle(page);
    assert.equal(await count(page, 'check_launcher_update'), 2);
    assert.equal(await count(page, 'install_launcher_update'), 1);
    await context.close();
  });

  test('game-exited refreshes', async () => {
    const { page, context } = await open({
      answers: { overview: { ok: overview({ play: { kind: 'running' } }) }, check_launcher_update: { ok: null } },
    });
    await started(page);
    assert.equal(await page.isDisabled('#main-btn'), true);
    assert.equal(await page.textContent('#main-btn'), 'Игра запущена');
    await setAnswer(page, 'overview', { ok: overview() });
    await emit(page, 'game-exited', null);
    await until(page, () => document.querySelector('#main-btn').dataset.family === 'play', null, 'play again');
    await context.close();
  });
});
