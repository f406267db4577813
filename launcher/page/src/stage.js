// The stage: the design canvas, its rectangles, the image buttons and the progress block.
import { el } from './el.js';
import { progressGeometry, progressView } from './rules.js';
import { cssUrl, seasonBackground, skin } from './skin.js';
import { tr } from './texts.js';
import { windowOps } from './bridge.js';

export function place([x, y, w, h]) {
  return `left:calc(var(--u)*${x});top:calc(var(--u)*${y});width:calc(var(--u)*${w});height:calc(var(--u)*${h})`;
}

const sideRect = (cy, w, h) => [163 - w / 2, cy - h / 2, w, h];

export const rects = {
  acc: sideRect(336, 164, 227),
  shop: sideRect(631, 164, 137),
  settings: sideRect(889, 163, 162),
  forum: sideRect(1164, 164, 135),
  support: sideRect(1431, 163, 181),
  news: sideRect(1729, 164, 195),
  min: [3589, 76, 84, 22],
  close: [3701, 33, 80, 80],
  screenBox: [520, 190, 3260, 1530],
  bannersClosed: [2380, 1000, 1400, 730],
  bannersOpen: [520, 1000, 1800, 730],
  newsPanel: [2380, 190, 1400, 1520],
  accountLine: [560, 1750, 1780, 76],
  profile: [2380, 1750, 1241, 76],
  bar: [557, 1846, 2511, 228],
  barTop: [557 + 330, 1862, 2511 - 660, 62],
  barBottom: [557 + 330, 1992, 2511 - 660, 62],
  mainButton: [3092, 1863, 529, 194],
};

export function pictureVars(d, h, p) {
  return `--img-default:${cssUrl(d)};--img-hover:${cssUrl(h)};--img-pressed:${cssUrl(p)}`;
}

export function imageButton(family, rect, { title, active = false, inactive = false, cls, onclick } = {}) {
  const pic = (state) => skin[`${family}_${state}`];
  const vars = inactive
    ? pictureVars(pic('inactive'), pic('inactive'), pic('inactive'))
    : active
      ? pictureVars(pic('pressed'), pic('pressed'), pic('pressed'))
      : pictureVars(pic('default'), pic('hovering'), pic('pressed'));
  const classes = ['imgbtn', cls, inactive && 'inactive', active && 'active'].filter(Boolean).join(' ');
  return el('button', {
    type: 'button',
    class: classes,
    style: `${place(rect)};${vars}`,
    title,
    'aria-label': title,
    'data-family': family,
    onclick: inactive ? null : onclick,
  });
}

function sideBar(app) {
  const ov = app.ov;
  const noDir = !(ov && ov.settings && ov.settings.install_dir);
  const soon = (key) => ({
    title: `${tr(key)} — ${tr('side.soon')}`,
    onclick: () => {
      app.message = { text: tr('side.soon_msg', { name: tr(key) }), cls: '' };
      app.go('main');
    },
  });
  return [
    imageButton('acc', rects.acc, {
      title: tr('acc.title'),
      inactive: noDir,
      active: app.screen === 'account',
      onclick: () => app.go(app.screen === 'account' ? 'main' : 'account'),
    }),
    imageButton('shop', rects.shop, soon('side.shop')),
    imageButton('settings', rects.settings, {
      title: tr('btn.settings'),
      inactive: noDir,
      active: app.screen === 'settings',
      onclick: () => app.go(app.screen === 'settings' ? 'main' : 'settings'),
    }),
    imageButton('forum', rects.forum, soon('side.forum')),
    imageButton('support', rects.support, soon('side.support')),
    imageButton('news', rects.news, {
      title: tr('main.notes'),
      inactive: noDir,
      active: app.newsOpen && app.screen === 'main',
      onclick: () => {
        app.newsOpen = app.screen !== 'main' ? true : !app.newsOpen;
        app.go('main');
      },
    }),
    imageButton('min', rects.min, { title: tr('win.minimize'), onclick: () => windowOps.minimize() }),
    imageButton('close', rects.close, { title: tr('win.close'), onclick: () => windowOps.close() }),
  ];
}

// The drag marker covers the stage itself only: presses on its children never drag.
export function stageView(app, children) {
  return el(
    'div',
    {
      class: 'stage',
      'data-morvane-drag-region': true,
      style: `background-image:${cssUrl(seasonBackground())}`,
    },
    sideBar(app),
    children,
  );
}

// Keeps the flap of a rebuilt griffin in the phase of the one it replaces.
export const flapDelay = () => `-${((performance.now() % 640) / 1000).toFixed(3)}s`;

export function progressBlock(app, reading, paused) {
  const v = progressView(app.ov, reading, paused);
  const g = progressGeometry(v.percent);
  const bar = (cls, pic, extra = '') =>
    el('div', { class: cls, style: `${place(rects.bar)};background-image:${cssUrl(skin[pic])}${extra}` });
  const line = (cls, rect, left, right) =>
    el('div', { class: `bar-text ${cls}`, style: place(rect) }, el('span', { class: 'ellipsis' }, left), el('span', { class: 'spacer' }), right);
  let topRight = null;
  if (v.status) {
    topRight = el('span', { class: `status ${v.status.on ? 'on' : 'off'}` }, v.status.text);
  } else if (v.topRight) {
    topRight = el('span', { class: 'mono pct' }, v.topRight);
  }
  return el(
    'div',
    { class: 'progress' },
    bar('bar-fill', 'bar_fill', `;clip-path:inset(0 ${g.clipRight}% 0 0)`),
    bar('bar-frame', 'bar_frame'),
    el('div', {
      class: v.flap ? 'griffin sprite flap' : 'griffin sprite',
      style: `${place([g.griffinX, 1935 - 75, 162, 187])};background-image:${cssUrl(skin.griffin_flap)};animation-delay:${flapDelay()}`,
    }),
    line('top', rects.barTop, v.topLeft, topRight),
    line('bottom', rects.barBottom, v.bottomLeft, v.bottomRight ? el('span', { class: 'item mono ellipsis' }, v.bottomRight) : null),
  );
}
