import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { account, overview, reading } from '../fixtures.js';
import { calls, count, emit, setAnswer, settle, sharedBrowser, started, text, until } from './harness.js';

const open = sharedBrowser();

async function main(ov = {}, answers = {}, opts = {}) {
  const o = await open({
    answers: { overview: { ok: overview(ov) }, check_launcher_update: { ok: null }, ...answers },
    ...opts,
  });
  await started(o.page);
  await settle(o.page);
  return o;
}

const hostile = '<img src=x onerror="window.__pwned=1">';

test('service text is shown as text, never as markup', async () => {
  const { page, problems, context } = await main({
    notes: `${hostile}\n  две строки`,
    error: { code: 'E_SIG', message: hostile },
    account: account({ display_name: hostile }),
    profiles: [{ id: 'x', title: hostile, needs_server: false }],
    settings: { profile: 'x' },
  });
  await page.click('[data-family="news"]');
  await emit(page, 'progress', reading({ item: hostile }));
  assert.equal(await page.evaluate(() => document.querySelectorAll('#app img').length), 0);
  assert.deepEqual(await text(page, '.notes-text'), [`${hostile}\n  две строки`]);
  assert.ok((await text(page, '.banner.red'))[0].includes(hostile));
  assert.ok((await text(page, '.acc-line'))[0].startsWith(hostile));
  assert.deepEqual(await text(page, '.bar-text .item'), [hostile]);
  assert.deepEqual(await text(page, '.profile option'), [hostile]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await context.close();
});

describe('side bar and window buttons', () => {
  test('coming-soon entries, titles and window operations', async () => {
    const { page, context } = await main();
    const titles = await page.evaluate(() => [...document.querySelectorAll('.imgbtn[data-family]:not(#main-btn)')].map((b) => [b.dataset.family, b.title, b.getAttribute('aria-label')]));
    assert.deepEqual(titles, [
      ['acc', 'Аккаунт', 'Аккаунт'],
      ['shop', 'Магазин — скоро', 'Магазин — скоро'],
      ['settings', 'Настройки', 'Настройки'],
      ['forum', 'Форум — скоро', 'Форум — скоро'],
      ['support', 'Поддержка — скоро', 'Поддержка — скоро'],
      ['news', 'Новости', 'Новости'],
      ['min', 'Свернуть', 'Свернуть'],
      ['close', 'Закрыть', 'Закрыть'],
    ]);
    for (const [family, name] of [['shop', 'Магазин'], ['forum', 'Форум'], ['support', 'Поддержка']]) {
      await page.click(`[data-family="${family}"]`);
      assert.deepEqual(await text(page, '.banner'), [`Раздел «${name}» скоро появится.`]);
    }
    await page.click('[data-family="min"]');
    await page.click('[data-family="close"]');
    assert.deepEqual((await calls(page)).filter((c) => c.cmd.startsWith('window.')).map((c) => c.cmd), ['window.minimize', 'window.close']);
    await context.close();
  });

  test('news, settings and account toggle, with the pressed picture while active', async () => {
    const { page, context } = await main();
    const state = () =>
      page.evaluate(() => ({
        news: !!document.querySelector('.panel.news'),
        settings: !!document.querySelector('.panel.settings'),
        account: !!document.querySelector('.panel.account'),
        active: [...document.querySelectorAll('.imgbtn.active')].map((b) => b.dataset.family),
        banners: document.querySelector('.banners') && document.querySelector('.banners').style.left,
      }));
    await page.click('[data-family="news"]');
    assert.deepEqual(await state(), { news: true, settings: false, account: false, active: ['news'], banners: 'calc(var(--u)*520)' });
    await page.click('[data-family="news"]');
    assert.deepEqual(await state(), { news: false, settings: false, account: false, active: [], banners: 'calc(var(--u)*2380)' });
    await page.click('[data-family="settings"]');
    assert.deepEqual(await state(), { news: false, settings: true, account: false, active: ['settings'], banners: null });
    // the active button shows its pressed picture in every state
    const vars = await page.evaluate(() => {
      const b = document.querySelector('[data-family="settings"]');
      return ['--img-default', '--img-hover', '--img-pressed'].map((v) => b.style.getPropertyValue(v));
    });
    assert.ok(vars.every((v) => v === vars[2] && v.includes('settings_pressed')), vars.join());
    // news from another screen opens the main screen with the news
    await page.click('[data-family="news"]');
    assert.deepEqual(await state(), { news: true, settings: false, account: false, active: ['news'], banners: 'calc(var(--u)*520)' });
    await page.click('[data-family="acc"]');
    assert.deepEqual((await state()).account, true);
    await page.click('[data-family="acc"]');
    assert.deepEqual((await state()).account, false);
    await context.close();
  });
});

describe('main button', () => {
  test('the play plate follows the page language and launches the effective profile', async () => {
    for (const [language, family, label] of [['ru', 'play', 'Играть'], ['en', 'game', 'Play']]) {
      const { page, context } = await main({ settings: { language, profile: 'gone' } }, { launch: { ok: 4242 } });
      const b = await page.evaluate(() => {
        const e = document.querySelector('#main-btn');
        return [e.dataset.family, e.getAttribute('aria-label'), e.textContent, e.className, e.style.getPropertyValue('--img-hover')];
      });
      assert.deepEqual(b.slice(0, 4), [family, label, '', 'imgbtn playbtn']);
      assert.ok(b[4].includes(`${family}_hovering`));
      await page.click('#main-btn');
      await until(page, () => window.__fake.count('overview') === 2, null, 'refresh after launch');
      assert.deepEqual((await calls(page, 'launch')).map((c) => c.args), [{ profile: 'vps' }]);
      await context.close();
    }
  });

  test('a refused launch is reported with its code', async () => {
    const { page, context } = await main({}, { launch: { err: { code: 'E_NOT_READY', message: 'запуск недоступен: ServerDown' } } });
    await page.click('#main-btn');
    await until(page, () => window.__fake.count('overview') === 2, null, 'refresh');
    await settle(page);
    assert.deepEqual(await text(page, '.banner.red'), ['Не удалось: запуск недоступен: ServerDown (E_NOT_READY)']);
    await context.close();
  });

  test('a disabled text button over the one-picture plate', async () => {
    const { page, context } = await main({ play: { kind: 'server_down' } });
    const b = await page.evaluate(() => {
      const e = document.querySelector('#main-btn');
      const s = getComputedStyle(e);
      return [e.disabled, e.className, e.textContent, s.cursor, s.filter, e.style.getPropertyValue('--img-default') === e.style.getPropertyValue('--img-pressed')];
    });
    assert.deepEqual(b, [true, 'imgbtn playbtn text', 'Сервер недоступен', 'default', 'grayscale(0.55) brightness(0.8)', true]);
    await context.close();
  });

  test('the login button leads to the account screen', async () => {
    const { page, context } = await main({ account: null });
    assert.equal(await page.textContent('#main-btn'), 'Войти');
    await page.click('#main-btn');
    assert.equal(await page.evaluate(() => !!document.querySelector('.acc-form')), true);
    await context.close();
  });
});

test('profile select: saves the chosen profile, reports a failure, is locked while busy', async () => {
  const { page, context } = await main({}, { save_settings: { seq: [{ ok: null }, { err: { code: 'E_BUSY', message: 'дождитесь окончания операции' } }] } });
  assert.equal(await page.inputValue('.profile select'), 'vps');
  await page.selectOption('.profile select', 'local');
  await until(page, () => window.__fake.count('overview') === 2, null, 'refresh');
  assert.deepEqual((await calls(page, 'save_settings')).map((c) => c.args.new), [{ ...overview().settings, profile: 'local' }]);
  await page.selectOption('.profile select', 'local');
  await until(page, () => window.__fake.count('overview') === 3, null, 'refresh after the failure');
  await settle(page);
  assert.deepEqual(await text(page, '.banner.red'), ['Не удалось: дождитесь окончания операции (E_BUSY)']);
  await setAnswer(page, 'overview', { ok: overview({ busy: true }) });
  await page.click('[data-family="news"]');
  await page.click('[data-family="news"]');
  await emit(page, 'game-exited', null);
  await until(page, () => document.querySelector('.profile select').disabled, null, 'locked');
  await context.close();
});

describe('operations', () => {
  test('install, progress readings in place, pause and its end', async () => {
    const { page, problems, context } = await main(
      { installed_version: null, phase: null, play: { kind: 'install' } },
      { start_task: { ok: null }, pause: { ok: null } },
    );
    assert.equal(await page.textContent('#main-btn'), 'Установить');
    await page.click('#main-btn');
    await until(page, () => document.querySelector('#main-btn').textContent === 'Пауза', null, 'busy');
    assert.deepEqual((await calls(page, 'start_task')).map((c) => c.args), [{ kind: 'install' }]);
    // a reading replaces only the progress block: the rest keeps its elements and the focus
    assert.equal(await page.isDisabled('.profile select'), true);
    await page.focus('.acc-line');
    await page.evaluate(() => { document.querySelector('.acc-line').__mark = 1; });
    await emit(page, 'progress', reading({ done: 1, total: 3, item: 'VARGA_FIELD/Binaries/Win64/VARGA_FIELD.exe' }));
    const after = await page.evaluate(() => ({
      mark: document.querySelector('.acc-line').__mark,
      focused: document.activeElement === document.querySelector('.acc-line'),
      top: [...document.querySelectorAll('.bar-text.top > span')].map((s) => s.textContent),
      bottom: [...document.querySelectorAll('.bar-text.bottom > span')].map((s) => s.textContent),
      griffin: document.querySelector('.griffin').style.left,
      flap: document.querySelector('.griffin').classList.contains('flap'),
      delay: document.querySelector('.griffin').style.animationDelay,
    }));
    assert.equal(after.mark, 1);
    assert.equal(after.focused, true);
    assert.deepEqual(after.top, ['Загрузка', '', '33.3%']);
    assert.deepEqual(after.bottom, ['1 Б из 3 Б · 5.0 МБ/с · осталось 4 мин', '', 'VARGA_FIELD/Binaries/Win64/VARGA_FIELD.exe']);
    assert.equal(after.flap, true);
    assert.match(after.delay, /^-0\.\d{3}s$/);
    // percent 33.3: e = 151 + 2196 / 3, the griffin's left edge 557 + e - 81
    assert.equal(after.griffin, `calc(var(--u)*${557 + 151 + 2196 / 3 - 81})`);
    await page.click('#main-btn');
    assert.equal(await count(page, 'pause'), 1);
    await emit(page, 'progress', reading({ stage: 'assembling' }));
    assert.equal(await page.evaluate(() => document.querySelector('.griffin').classList.contains('flap')), false);
    await emit(page, 'progress', reading({ stage: 'idle', done: 0, total: 0 }));
    assert.deepEqual(await text(page, '.bar-text.bottom > span:first-child'), ['Пауза. Скачанное сохранено — можно продолжить даже после перезапуска ПК.']);
    await setAnswer(page, 'overview', { ok: overview({ installed_version: null, phase: 'downloading', play: { kind: 'resume' } }) });
    await emit(page, 'task-done', { kind: 'install', ok: false, error: { code: 'E_CANCELLED', message: 'остановлено пользователем' }, summary: '' });
    await until(page, () => document.querySelector('#main-btn').textContent === 'Продолжить', null, 'resume');
    assert.deepEqual(await text(page, '.banner'), ['Пауза. Скачанное сохранено — можно продолжить даже после перезапуска ПК.']);
    // still paused: the block shows the paused text until the next operation starts
    assert.deepEqual(await text(page, '.bar-text.bottom > span:first-child'), ['Пауза. Скачанное сохранено — можно продолжить даже после перезапуска ПК.']);
    await page.click('#main-btn');
    await until(page, () => document.querySelector('#main-btn').textContent === 'Пауза', null, 'busy again');
    assert.deepEqual(await text(page, '.banner'), []);
    assert.deepEqual(await text(page, '.bar-text.bottom > span:first-child'), ['Актуальная версия 1.4.0']);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('committing counts, full progress and the end message', async () => {
    const { page, context } = await main({ play: { kind: 'update', to: '1.5.0' } }, { start_task: { ok: null } });
    assert.equal(await page.textContent('#main-btn'), 'Обновить → 1.5.0');
    await page.click('#main-btn');
    await until(page, () => document.querySelector('#main-btn').textContent === 'Пауза', null, 'busy');
    await emit(page, 'progress', reading({ stage: 'committing', done: 14, total: 9 }));
    assert.deepEqual(await text(page, '.bar-text > span:first-child'), ['Установка', '14 / 9']);
    assert.deepEqual(await text(page, '.bar-text.top .pct'), ['100.0%']);
    const clip = await page.evaluate(() => document.querySelector('.bar-fill').style.clipPath);
    assert.ok(Math.abs(parseFloat(clip.match(/inset\(0px ([\d.]+)%/)[1]) - (100 - (2347 / 2511) * 100)) < 1e-4, clip);
    await emit(page, 'task-done', { kind: 'install', ok: true, error: null, summary: '12 файлов, 1534.5 МБ' });
    await until(page, () => window.__fake.count('overview') === 2, null, 'refresh');
    await settle(page);
    assert.deepEqual(await text(page, '.banner'), ['Готово: 12 файлов, 1534.5 МБ']);
    assert.deepEqual(await text(page, '.bar-text.top .pct'), []);
    await context.close();
  });

  test('task-done messages', async () => {
    const rows = [
      [{ kind: 'verify', ok: true, error: null, summary: 'проверено 120, повреждено 2' }, [['banner', 'Проверка завершена: проверено 120, повреждено 2']]],
      [{ kind: 'repair', ok: true, error: null, summary: 'повреждено 2, исправлено 2' }, [['banner', 'Починка завершена: повреждено 2, исправлено 2']]],
      [{ kind: 'install', ok: false, error: { code: 'E_NOSPACE', message: 'мало места' }, summary: '' }, [['banner red', 'Не удалось: мало места (E_NOSPACE)']]],
      // no error at all: the message stays as it was (none here)
      [{ kind: 'install', ok: false, error: null, summary: '' }, []],
    ];
    for (const [event, want] of rows) {
      const { page, context } = await main({}, {});
      await emit(page, 'task-done', event);
      await until(page, () => window.__fake.count('overview') === 2, null, 'refresh');
      await settle(page);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.banner')].map((b) => [b.className, b.textContent])), want, event.kind);
      await context.close();
    }
  });

  test('a refused start is reported and leaves the page idle', async () => {
    const { page, context } = await main({ play: { kind: 'install' } }, { start_task: { err: 'invalid args `kind` for command `start_task`' } });
    await page.click('#main-btn');
    await until(page, () => document.querySelector('.banner.red'), null, 'failure');
    assert.deepEqual(await text(page, '.banner.red'), ['Не удалось: invalid args `kind` for command `start_task` (E_UI)']);
    assert.equal(await page.textContent('#main-btn'), 'Установить');
    await context.close();
  });
});

describe('stage', () => {
  test('drag region: the bare stage, the progress row and the banner column gaps drag; controls do not', async () => {
    const { page, context } = await main({ vcredist: false });
    assert.equal(await page.evaluate(() => document.querySelectorAll('[data-morvane-drag-region]').length), 1);
    assert.equal(await page.evaluate(() => document.querySelector('[data-morvane-drag-region]').classList.contains('stage')), true);
    const drags = async (x, y) => {
      const before = await count(page, 'window.startDragging');
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.up();
      return (await count(page, 'window.startDragging')) - before;
    };
    const box = async (sel) => page.evaluate((s) => { const r = document.querySelector(s).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; }, sel);
    assert.equal(await drags(600, 150), 1, 'bare stage');
    assert.equal(await drags(...(await box('.bar-frame'))), 1, 'progress bar');
    assert.equal(await drags(...(await box('.griffin'))), 1, 'griffin');
    assert.equal(await drags(900, 330), 1, 'banner column outside its banners');
    assert.equal(await drags(...(await box('.banner'))), 0, 'banner');
    assert.equal(await drags(...(await box('.profile select'))), 0, 'profile select');
    await page.keyboard.press('Escape');
    assert.equal(await drags(...(await box('[data-family="shop"]'))), 0, 'side bar button');
    await page.click('[data-family="settings"]');
    assert.equal(await drags(...(await box('.panel.settings h1'))), 0, 'panel');
    await context.close();
  });

  test('seasonal background by the local date; the splash is always autumn', async () => {
    const rows = [
      ['2026-12-14T23:59:00', 'bg_autumn'],
      ['2026-12-15T00:01:00', 'bg_ny'],
      ['2027-01-15T23:00:00', 'bg_ny'],
      ['2027-01-16T00:01:00', 'bg_autumn'],
    ];
    for (const [time, stem] of rows) {
      const { page, context } = await open({ time, answers: { overview: { ok: overview() }, check_launcher_update: { ok: null } } });
      await until(page, () => !!document.querySelector('.splash'), null, 'splash');
      assert.ok((await page.evaluate(() => document.querySelector('.splash').style.backgroundImage)).includes('bg_autumn'));
      await started(page);
      assert.ok((await page.evaluate(() => document.querySelector('.stage').style.backgroundImage)).includes(`/${stem}-`), time);
      await context.close();
    }
  });

  test('reduced motion stops both griffins on their first frame', async () => {
    for (const reduced of [false, true]) {
      const { page, context } = await open({
        reducedMotion: reduced,
        answers: { overview: { ok: overview({ busy: true }) }, check_launcher_update: { ok: null } },
      });
      await until(page, () => !!document.querySelector('.splash'), null, 'splash');
      const splash = await page.evaluate(() => [getComputedStyle(document.querySelector('.splash-griffin')).animationName, getComputedStyle(document.querySelector('.splash-float')).animationName]);
      assert.deepEqual(splash, reduced ? ['none', 'none'] : ['griffin-flap', 'griffin-float']);
      await started(page);
      await emit(page, 'progress', reading());
      const g = await page.evaluate(() => [getComputedStyle(document.querySelector('.griffin')).animationName, getComputedStyle(document.querySelector('.griffin')).backgroundPosition]);
      assert.deepEqual(g, reduced ? ['none', '0px 0px'] : ['griffin-flap', g[1]]);
      await context.close();
    }
  });
});
