import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';
import {
  accessText,
  banners,
  effectiveProfile,
  mainButton,
  progressGeometry,
  progressView,
  registrationError,
  retryDelay,
  roleText,
  seasonStem,
  speedFromInput,
} from '../../src/rules.js';
import { setLanguage } from '../../src/texts.js';
import { account, overview, reading } from '../fixtures.js';

afterEach(() => setLanguage('ru'));

describe('main button', () => {
  const closed = account({ can_play: false });
  const rows = [
    // [case, overview fields, controller busy, language, text, family, action]
    ['busy wins over everything', { launcher_too_old: true, play: null }, true, 'ru', 'Пауза', 'btn', { name: 'pause' }],
    ['too old with no play', { launcher_too_old: true, play: null }, false, 'ru', 'Обновить лаунчер', 'btn', { name: 'updateLauncher' }],
    ['no play', { play: null }, false, 'ru', 'Повторить', 'btn', { name: 'refresh' }],
    ['install', { play: { kind: 'install' } }, false, 'ru', 'Установить', 'btn', { name: 'runTask', arg: 'install' }],
    ['resume installs', { play: { kind: 'resume' } }, false, 'en', 'Resume', 'btn', { name: 'runTask', arg: 'install' }],
    ['update shows the target', { play: { kind: 'update', to: '1.5.0' } }, false, 'ru', 'Обновить → 1.5.0', 'btn', { name: 'runTask', arg: 'install' }],
    ['play, russian plate', {}, false, 'ru', null, 'play', { name: 'launch', arg: 'vps' }],
    ['play, english plate', {}, false, 'en', null, 'game', { name: 'launch', arg: 'vps' }],
    ['play with warning still plays', { play: { kind: 'play', warn_status_unknown: true } }, false, 'ru', null, 'play', { name: 'launch', arg: 'vps' }],
    ['play, access closed', { account: closed }, false, 'ru', 'Тест закрыт', 'btn', null],
    ['play, not signed in', { account: null }, false, 'en', 'Sign in', 'btn', { name: 'go', arg: 'account' }],
    ['server down', { play: { kind: 'server_down' } }, false, 'ru', 'Сервер недоступен', 'btn', null],
    ['server updating', { play: { kind: 'server_updating', server_version: '1.5.1' } }, false, 'ru', 'Сервер обновляется (версия 1.5.1), подождите', 'btn', null],
    ['running', { play: { kind: 'running' } }, false, 'en', 'Game is running', 'btn', null],
    ['unlisted profile launches the first one', { settings: { profile: 'gone' }, profiles: [{ id: 'a', title: 'A' }, { id: 'b', title: 'B' }] }, false, 'ru', null, 'play', { name: 'launch', arg: 'a' }],
    ['no profiles launches the settings profile', { profiles: [] }, false, 'ru', null, 'play', { name: 'launch', arg: 'vps' }],
  ];
  for (const [name, ov, busy, language, text, family, action] of rows) {
    test(name, () => {
      setLanguage(language);
      const b = mainButton(overview(ov), { busy, language });
      assert.equal(b.text, text);
      assert.equal(b.family, family);
      assert.deepEqual(b.action, action);
      assert.equal(b.label, text ?? (language === 'en' ? 'Play' : 'Играть'));
    });
  }
  test('an unknown kind gives no button', () => {
    assert.equal(mainButton(overview({ play: { kind: 'later' } }), { busy: false, language: 'ru' }), null);
  });
});

describe('banners', () => {
  const texts = (ov, ctl = {}) => banners(overview(ov), { updateInfo: null, message: null, ...ctl }).map((b) => [b.cls, b.text, b.link && b.link.action]);
  test('a quiet overview shows none', () => assert.deepEqual(texts({}), []));
  test('all at once, in order', () => {
    const got = texts(
      {
        error: { code: 'E_NET', message: 'нет сети' },
        offline: true,
        launcher_too_old: true,
        play: { kind: 'play', warn_status_unknown: true },
        steam_running: false,
        vcredist: false,
        account: account({ can_play: false, reason: '' }),
      },
      { updateInfo: { version: '0.4.0', notes: null }, message: { text: 'Готово: 1 файлов, 0.0 МБ', cls: '' } },
    );
    assert.deepEqual(got, [
      ['banner red', 'Ошибка: нет сети (E_NET)', undefined],
      ['banner', 'Нет связи с сервером обновлений — показана последняя сохранённая версия.', undefined],
      ['banner', 'Для этой версии игры нужен более новый лаунчер.', undefined],
      ['banner', 'Доступна новая версия лаунчера 0.4.0', 'updateLauncher'],
      ['banner yellow', 'Статус сервера неизвестен — можно попробовать подключиться.', undefined],
      ['banner yellow', 'Steam не запущен: ник в игре будет кодом компьютера.', undefined],
      ['banner yellow', 'Не найден Microsoft Visual C++ 2015–2022 (x64), без него игра может не запуститься.', 'openVcredist'],
      ['banner yellow', 'Сейчас нет открытого теста.', undefined],
      ['banner', 'Готово: 1 файлов, 0.0 МБ', undefined],
    ]);
  });
  test('conditions', () => {
    const rows = [
      // steam only matters when play is offered
      [{ steam_running: false, play: { kind: 'install' } }, {}, []],
      [{ steam_running: false }, {}, [['banner yellow', 'Steam не запущен: ник в игре будет кодом компьютера.', undefined]]],
      // the account error wins over the missing account
      [{ account: null, account_error: { code: 'E_NET', message: 'нет ответа' } }, {}, [['banner red', 'Сервер аккаунтов недоступен: нет ответа', undefined]]],
      [{ account: null }, {}, [['banner yellow', texts.lead, 'goAccount']]],
      [{ account: account({ can_play: false, reason: 'бан до пятницы' }) }, {}, [['banner yellow', 'бан до пятницы', undefined]]],
      [{}, { message: { text: 'Не удалось: x (E_UI)', cls: 'red' } }, [['banner red', 'Не удалось: x (E_UI)', undefined]]],
    ];
    for (const [ov, ctl, want] of rows) {
      const got = texts(ov, ctl);
      if (want.length && want[0][1] === undefined) want[0][1] = got[0] && got[0][1];
      assert.deepEqual(got, want, JSON.stringify(ov));
    }
  });
});

test('retry delay', () => {
  const rows = [
    [null, 300000],
    [{ play: null }, 300000],
    [{ play: { kind: 'server_down' } }, 30000],
    [{ play: { kind: 'server_updating', server_version: '2' } }, 30000],
    [{ play: { kind: 'play', warn_status_unknown: true } }, 30000],
    [{ play: { kind: 'play', warn_status_unknown: false } }, 300000],
    [{ play: { kind: 'install' } }, 300000],
    [{ play: { kind: 'running' } }, 300000],
  ];
  for (const [ov, want] of rows) assert.equal(retryDelay(ov && overview(ov)), want, JSON.stringify(ov));
});

describe('progress block values', () => {
  test('defaults from the overview', () => {
    const rows = [
      [{}, 100, 'Установлена версия 1.4.0', { on: true, text: 'Сервер работает, версия 1.4.0' }, 'Актуальная версия 1.4.0'],
      [{ phase: 'broken' }, 0, 'Установлена версия 1.4.0', { on: true, text: 'Сервер работает, версия 1.4.0' }, 'Актуальная версия 1.4.0'],
      [{ installed_version: null, status: null, channel_version: null }, 0, 'Игра не установлена', null, ''],
      [{ status: { version: '1', online: true, udp_listening: false } }, 100, 'Установлена версия 1.4.0', { on: false, text: 'Сервер выключен' }, 'Актуальная версия 1.4.0'],
    ];
    for (const [ov, percent, topLeft, status, bottomLeft] of rows) {
      const v = progressView(overview(ov), null, false);
      assert.deepEqual([v.percent, v.topLeft, v.status, v.bottomLeft, v.topRight, v.bottomRight, v.flap], [percent, topLeft, status, bottomLeft, null, null, false]);
    }
  });

  test('readings', () => {
    const rows = [
      // [reading, paused, percent, top left, top right, bottom left, item, flap]
      [reading(), false, 25, 'Загрузка', '25.0%', '300.0 МБ из 1.2 ГБ · 5.0 МБ/с · осталось 4 мин', null, true],
      [reading({ total: 0, done: 0 }), false, 0, 'Загрузка', '0.0%', '0 Б из 0 Б · 5.0 МБ/с · осталось 4 мин', null, true],
      [reading({ done: 20, total: 10 }), false, 100, 'Загрузка', '100.0%', '20 Б из 10 Б · 5.0 МБ/с · осталось 4 мин', null, true],
      [reading({ speed_bps: null, eta_secs: null }), false, 25, 'Загрузка', '25.0%', '300.0 МБ из 1.2 ГБ · ?/с · осталось —', null, true],
      [reading({ stage: 'committing', done: 3, total: 12 }), false, 25, 'Установка', '25.0%', '3 / 12', null, true],
      [reading({ stage: 'verifying', item: 'VARGA_FIELD/Content/a.pak' }), false, 25, 'Полная проверка', '25.0%', '300.0 МБ из 1.2 ГБ · 5.0 МБ/с · осталось 4 мин', 'VARGA_FIELD/Content/a.pak', true],
      // paused on a running stage: the line goes on, the griffin stands
      [reading(), true, 25, 'Загрузка', '25.0%', '300.0 МБ из 1.2 ГБ · 5.0 МБ/с · осталось 4 мин', null, false],
      // paused with nothing running: the paused text over the defaults
      [reading({ stage: 'idle', done: 0, total: 0 }), true, 100, 'Установлена версия 1.4.0', null, 'Пауза. Скачанное сохранено — можно продолжить даже после перезапуска ПК.', null, false],
      [null, true, 100, 'Установлена версия 1.4.0', null, 'Пауза. Скачанное сохранено — можно продолжить даже после перезапуска ПК.', null, false],
    ];
    for (const [r, paused, percent, topLeft, topRight, bottomLeft, item, flap] of rows) {
      const v = progressView(overview(), r, paused);
      assert.deepEqual([v.percent, v.topLeft, v.topRight, v.bottomLeft, v.bottomRight, v.flap], [percent, topLeft, topRight, bottomLeft, item, flap], JSON.stringify(r));
    }
  });

  test('geometry of the fill and the griffin', () => {
    const rows = [
      [0, 151, 627],
      [50, 1249, 1725],
      [100, 2347, 2823],
    ];
    for (const [p, end, left] of rows) {
      const g = progressGeometry(p);
      assert.equal(g.end, end);
      assert.equal(g.griffinX, left);
      assert.ok(Math.abs(g.clipRight - (100 - (end / 2511) * 100)) < 1e-9);
    }
    assert.ok(Math.abs(100 - progressGeometry(0).clipRight - 6.01) < 0.01);
    assert.ok(Math.abs(100 - progressGeometry(100).clipRight - 93.47) < 0.01);
  });
});

test('seasonal background by local date', () => {
  const rows = [
    [[2026, 11, 14], 'bg_autumn'],
    [[2026, 11, 15], 'bg_ny'],
    [[2026, 11, 31], 'bg_ny'],
    [[2027, 0, 1], 'bg_ny'],
    [[2027, 0, 15], 'bg_ny'],
    [[2027, 0, 16], 'bg_autumn'],
    [[2027, 6, 1], 'bg_autumn'],
  ];
  for (const [[y, m, d], want] of rows) {
    assert.equal(seasonStem(new Date(y, m, d, 0, 0, 1)), want, `${y}-${m + 1}-${d}`);
    assert.equal(seasonStem(new Date(y, m, d, 23, 59, 59)), want);
  }
});

test('speed field', () => {
  const rows = [['', 0], ['abc', 0], ['-5', 0], ['12.7', 12], ['0', 0], ['2048', 2048], ['  300 ', 300], ['1e3', 1000]];
  for (const [text, want] of rows) assert.equal(speedFromInput(text), want, text);
});

test('registration checks', () => {
  const rows = [
    [{ nick: ' a ', pass: '0123456789', pass2: '0123456789' }, 'acc.err_nick'],
    [{ nick: ' ab ', pass: '0123456789', pass2: '0123456789' }, null],
    [{ nick: 'ab', pass: '012345678', pass2: '012345678' }, 'acc.err_pass_len'],
    [{ nick: 'ab', pass: '0123456789', pass2: '0123456780' }, 'acc.err_pass_match'],
    // the nick is tested before the password
    [{ nick: '', pass: '', pass2: 'x' }, 'acc.err_nick'],
    // UTF-16 code units: one emoji counts as two
    [{ nick: '😀', pass: '0123456789', pass2: '0123456789' }, null],
  ];
  for (const [form, want] of rows) assert.equal(registrationError({ email: '', ...form }), want, JSON.stringify(form));
});

describe('account texts', () => {
  test('role and access', () => {
    const rows = [
      [{ role: 'tester', can_play: true, window_until: '2026-12-24T18:00:00Z' }, 'Тестер — играет в любое время, пока сервер запущен', 'Можно играть: вы тестер.'],
      [{ role: 'banned', can_play: false, reason: 'нарушение правил' }, 'Доступ закрыт', 'нарушение правил'],
      [{ role: 'player', can_play: false, reason: '' }, 'Игрок — играет во время открытых тестов', 'Сейчас нет открытого теста.'],
      [{ role: 'moderator', can_play: true, window_until: '' }, 'Игрок — играет во время открытых тестов', 'Идёт открытый тест — можно играть.'],
      [{ role: '', can_play: true, window_until: 'not a date' }, 'Игрок — играет во время открытых тестов', 'Идёт открытый тест до not a date — можно играть.'],
    ];
    for (const [acc, role, access] of rows) {
      assert.equal(roleText(account(acc)), role);
      assert.equal(accessText(account(acc)), access);
    }
  });
  test('the end of the window in the locale form', () => {
    const until = '2026-12-24T18:00:00Z';
    assert.equal(accessText(account({ window_until: until })), `Идёт открытый тест до ${new Date(until).toLocaleString()} — можно играть.`);
  });
});

test('effective profile', () => {
  const rows = [
    [{}, 'vps'],
    [{ settings: { profile: 'local' } }, 'local'],
    [{ settings: { profile: 'gone' } }, 'vps'],
    [{ settings: { profile: 'gone' }, profiles: [] }, 'gone'],
  ];
  for (const [ov, want] of rows) assert.equal(effectiveProfile(overview(ov)), want);
});
