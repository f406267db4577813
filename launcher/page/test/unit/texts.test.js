import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { afterEach, describe, test } from 'node:test';
import { formatDuration, formatPercent, formatSize, percentOf, setLanguage, texts, tr } from '../../src/texts.js';

afterEach(() => setLanguage('ru'));

describe('text tables', () => {
  test('both languages hold the same 116 keys, each a non-empty text', () => {
    const ru = Object.keys(texts.ru).sort();
    assert.deepEqual(Object.keys(texts.en).sort(), ru);
    assert.equal(ru.length, 116);
    for (const lang of ['ru', 'en']) {
      for (const [k, v] of Object.entries(texts[lang])) {
        assert.match(k, /^[a-z]+\.[a-z0-9_]+(\.[a-z_]+)?$/, k);
        assert.ok(typeof v === 'string' && v.length > 0, `${lang} ${k}`);
      }
    }
  });

  test('each key has the same placeholders in both languages', () => {
    const names = (t) => [...t.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    for (const k of Object.keys(texts.ru)) assert.deepEqual(names(texts.en[k]), names(texts.ru[k]), k);
  });

  test('every key the sources name exists', () => {
    const src = ['rules.js', 'screens/first-run.js', 'screens/main.js', 'screens/settings.js', 'screens/account.js', 'stage.js', 'app.js']
      .map((f) => readFileSync(new URL(`../../src/${f}`, import.meta.url), 'utf8'))
      .join('\n');
    const groups = 'app|first|folder|main|btn|stage|progress|task|settings|update|unit|side|win|acc';
    const named = new Set([...src.matchAll(new RegExp(`'((?:${groups})\\.[a-z0-9_.]+)'`, 'g'))].map((m) => m[1]));
    for (const k of named) assert.ok(Object.hasOwn(texts.ru, k), k);
    // the stage and task texts are picked by name
    for (const s of ['idle', 'checking', 'downloading', 'assembling', 'committing', 'verifying']) {
      assert.ok(Object.hasOwn(texts.ru, `stage.${s}`));
    }
    for (const kind of ['install', 'verify', 'repair']) assert.ok(Object.hasOwn(texts.ru, `task.${kind}.ok`));
    assert.ok(named.size > 70, String(named.size));
  });

  test('telling texts as written', () => {
    const rows = [
      ['ru', 'progress.line', { done: '1 МБ', total: '2 МБ', speed: '3 КБ', eta: '4 с' }, '1 МБ из 2 МБ · 3 КБ/с · осталось 4 с'],
      ['en', 'progress.line', { done: '1 MB', total: '2 MB', speed: '3 KB', eta: '4 s' }, '1 MB of 2 MB · 3 KB/s · 4 s left'],
      ['ru', 'task.failed', { msg: 'операция уже идёт', code: 'E_BUSY' }, 'Не удалось: операция уже идёт (E_BUSY)'],
      ['en', 'side.soon_msg', { name: 'Shop' }, 'Shop is coming soon.'],
      ['ru', 'side.soon_msg', { name: 'Магазин' }, 'Раздел «Магазин» скоро появится.'],
      ['ru', 'settings.uninstall_saves', {}, 'Удалить также сохранения (VARGA_FIELD\\Saved)?'],
      ['en', 'btn.server_updating', { v: '1.5.0' }, 'Server is updating (version 1.5.0), please wait'],
    ];
    for (const [lang, key, vars, want] of rows) {
      setLanguage(lang);
      assert.equal(tr(key, vars), want);
    }
  });
});

describe('tr', () => {
  test('lookup and substitution', () => {
    const rows = [
      // a key no table has reads as itself, inherited object members too
      ['no.such_key', {}, 'no.such_key'],
      ['constructor', {}, 'constructor'],
      ['__proto__', {}, '__proto__'],
      ['toString', {}, 'toString'],
      // every occurrence, and replacement patterns stay literal
      ['main.account', { name: '{role}', role: 'x' }, 'x · x'],
      ['main.version_installed', { v: '$& $1 $$' }, 'Установлена версия $& $1 $$'],
      ['main.version_installed', { v: 0 }, 'Установлена версия 0'],
      // a placeholder without a value stays as it is
      ['main.version_installed', {}, 'Установлена версия {v}'],
      ['main.error', { msg: '<img src=x onerror=alert(1)>' }, 'Ошибка: <img src=x onerror=alert(1)> ({code})'],
    ];
    for (const [key, vars, want] of rows) assert.equal(tr(key, vars), want, key);
  });

  test('placeholders as a list of pairs, in order', () => {
    assert.equal(tr('main.account', [['name', '{role}'], ['role', 'Тестер']]), 'Тестер · Тестер');
    assert.equal(tr('main.account', [['role', 'r'], ['name', '{role}']]), '{role} · r');
  });

  test('repeated placeholder is replaced everywhere', () => {
    assert.equal(tr('main.account', { name: 'a', role: 'a{name}' }), 'a · a{name}');
  });

  test('setLanguage keeps only known codes', () => {
    for (const [code, want] of [['en', 'en'], ['ru', 'ru'], ['de', 'ru'], ['', 'ru'], [null, 'ru'], ['__proto__', 'ru'], ['EN', 'ru']]) {
      assert.equal(setLanguage(code), want, String(code));
      assert.equal(tr('btn.install'), want === 'en' ? 'Install' : 'Установить');
    }
  });
});

describe('formats', () => {
  test('formatSize', () => {
    const rows = [
      ['ru', undefined, '?'],
      ['ru', null, '?'],
      ['ru', 0, '0 Б'],
      ['ru', 1023, '1023 Б'],
      ['ru', 1024, '1 КБ'],
      ['ru', 1536, '2 КБ'],
      ['ru', 1048575, '1024 КБ'],
      ['ru', 5242880, '5.0 МБ'],
      ['ru', 3520000000, '3.3 ГБ'],
      ['ru', 1024 ** 3 * 1.25, '1.3 ГБ'],
      ['ru', 1024 ** 4 * 3, '3072.0 ГБ'],
      ['en', 1024, '1 KB'],
      ['en', 5242880, '5.0 MB'],
      ['en', 0, '0 B'],
    ];
    for (const [lang, v, want] of rows) {
      setLanguage(lang);
      assert.equal(formatSize(v), want, `${lang} ${v}`);
    }
  });

  test('formatDuration', () => {
    const rows = [
      ['ru', undefined, '—'],
      ['ru', null, '—'],
      ['ru', Infinity, '—'],
      ['ru', NaN, '—'],
      ['ru', 0, '0 с'],
      ['ru', 59.2, '60 с'],
      ['ru', 60, '1 мин'],
      ['ru', 61, '2 мин'],
      ['ru', 3599, '60 мин'],
      ['ru', 3600, '1 ч 0 мин'],
      ['ru', 5400, '1 ч 30 мин'],
      ['ru', 7261, '2 ч 2 мин'],
      ['en', 5400, '1 h 30 min'],
      ['en', 10, '10 s'],
    ];
    for (const [lang, v, want] of rows) {
      setLanguage(lang);
      assert.equal(formatDuration(v), want, `${lang} ${v}`);
    }
  });

  test('percent with one decimal', () => {
    const rows = [
      [1, 3, '33.3%'],
      [0, 0, '0.0%'],
      [5, 0, '0.0%'],
      [10, 5, '100.0%'],
      [2, 3, '66.7%'],
      [1, 1, '100.0%'],
    ];
    for (const [done, total, want] of rows) assert.equal(formatPercent(percentOf(done, total)), want);
  });
});
