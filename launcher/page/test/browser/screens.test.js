// Every view in both languages, kept as pictures of the build, and the build's shape.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { account, folderCheck, overview, reading } from '../fixtures.js';
import { emit, settle, sharedBrowser, shot, started, until } from './harness.js';

const dist = new URL('../../dist', import.meta.url).pathname;

const open = sharedBrowser();

test('the build: index.html, one script module, one stylesheet, 43 pictures, no inline script', () => {
  const files = readdirSync(join(dist, 'assets'));
  const by = (ext) => files.filter((f) => f.endsWith(ext));
  assert.equal(by('.js').length, 1);
  assert.match(by('.js')[0], /^index-[\w-]{8}\.js$/);
  assert.equal(by('.css').length, 1);
  assert.match(by('.css')[0], /^index-[\w-]{8}\.css$/);
  assert.equal(files.length, 45);
  const stems = by('.webp').map((f) => f.replace(/-[\w-]{8}\.webp$/, '')).sort();
  const families = { acc: 4, shop: 4, settings: 4, forum: 4, support: 4, news: 4, min: 3, close: 3, play: 3, game: 3 };
  const want = ['bar_fill', 'bar_frame', 'bg_autumn', 'bg_ny', 'btn_default', 'griffin', 'griffin_flap'];
  for (const [f, n] of Object.entries(families)) want.push(...['default', 'hovering', 'pressed', 'inactive'].slice(0, n).map((s) => `${f}_${s}`));
  assert.deepEqual(stems, want.sort());
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  assert.equal((html.match(/<script\b/g) || []).length, 1);
  assert.match(html, /<script type="module" crossorigin src="\/assets\/index-[\w-]{8}\.js"><\/script>/);
  assert.doesNotMatch(html, /modulepreload|<style/);
  assert.doesNotMatch(readFileSync(join(dist, 'assets', by('.js')[0]), 'utf8'), /data:image/);
});

const fresh = overview({ settings: { install_dir: null, install_dirs: [] }, installed_version: null, phase: null, play: null, status: null, profiles: [] });
const busy = overview({ busy: true, steam_running: false, installed_version: '1.3.2', play: { kind: 'update', to: '1.4.0' } });
const notes = 'Версия 1.4.0 «Северный перевал»\n\n• Новая карта: перевал Каррадун и крепость Морвейн.\n• Грифоны теперь переносят грузы между заставами.\n• Исправлены вылеты при смене графики.\n\nСпасибо, что тестируете!';

const views = [
  ['splash', fresh, null],
  ['first-run', fresh, null],
  ['main', overview({ notes }), null],
  ['main-banners', overview({ offline: true, vcredist: false, play: { kind: 'play', warn_status_unknown: true }, steam_running: false, account: account({ can_play: false, reason: '' }), status: null }), null],
  ['main-progress-news', busy, async (page) => {
    await page.click('[data-family="news"]');
    await emit(page, 'progress', reading({ item: 'VARGA_FIELD/Content/Paks/pakchunk3-Windows.pak', done: 812 * 1048576 }));
  }],
  ['settings', overview(), async (page) => page.click('[data-family="settings"]')],
  ['account-login', overview({ account: null }), async (page) => page.click('[data-family="acc"]')],
  ['account-register', overview({ account: null }), async (page) => {
    await page.click('[data-family="acc"]');
    await page.click('.acc-form .btn.link');
    await page.fill('[data-k="nick"]', 'a');
    await page.click('.acc-form button[type="submit"]');
  }],
  ['account', overview({ account: account({ role: 'tester' }) }), async (page) => page.click('[data-family="acc"]')],
];

for (const language of ['ru', 'en']) {
  test(`every view in ${language}`, async () => {
    for (const [name, ov, act] of views) {
      const o = { ...ov, settings: { ...ov.settings, language } };
      const { page, problems, context } = await open({
        answers: { overview: { ok: o }, check_launcher_update: { ok: null }, check_folder: { ok: folderCheck() } },
      });
      if (name === 'splash') {
        await until(page, () => window.__fake.count('overview') > 0, null, 'overview');
        await new Promise((r) => setTimeout(r, 150));
        await shot(page, `${name}-${language}`);
        await context.close();
        continue;
      }
      await started(page);
      await settle(page);
      if (act) await act(page);
      await settle(page);
      await new Promise((r) => setTimeout(r, 150));
      await page.mouse.move(1, 677);
      await shot(page, `${name}-${language}`);
      assert.deepEqual(problems, [], name);
      assert.equal(await page.evaluate(() => document.documentElement.lang), language);
      await context.close();
    }
  });
}

// The caption's text box against the button's plate, measured in the window.
const captionFit = () => {
  const b = document.getElementById('main-btn');
  const span = b.querySelector('span');
  const range = document.createRange();
  range.selectNodeContents(span);
  const t = range.getBoundingClientRect();
  const p = b.getBoundingClientRect();
  return {
    text: span.textContent,
    inside: t.left >= p.left && t.right <= p.right && t.top >= p.top && t.bottom <= p.bottom && span.scrollHeight <= span.clientHeight,
  };
};

test('every text caption of the main button stays inside its plate, in both languages', async () => {
  const cases = [
    { name: 'server-updating', ov: { play: { kind: 'server_updating', server_version: '1.4.0' } }, shot: true },
    { name: 'server-down', ov: { play: { kind: 'server_down' } } },
    { name: 'update', ov: { play: { kind: 'update', to: '1.5.0' } } },
    { name: 'running', ov: { play: { kind: 'running' } } },
    { name: 'too-old', ov: { launcher_too_old: true } },
  ];
  for (const language of ['ru', 'en']) {
    for (const c of cases) {
      const ov = overview({ ...c.ov, settings: { language } });
      const { page, context } = await open({ answers: { overview: { ok: ov }, check_launcher_update: { ok: null } } });
      await started(page);
      await settle(page);
      await page.mouse.move(1, 677);
      if (c.shot) await shot(page, `main-${c.name}-${language}`);
      const fit = await page.evaluate(captionFit);
      assert.ok(fit.inside, `${language} ${c.name}: «${fit.text}» spills out of the plate`);
      await context.close();
    }
  }
});
