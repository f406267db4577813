#!/usr/bin/env node
// Renders the skin pictures in assets/ui from their SVG sources in assets/art with
// rsvg-convert and cwebp. The WebP files are committed: builds need neither tool.
// A family's states are its one source under a light, dark or grey filter.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const here = new URL('..', import.meta.url).pathname;
const art = join(here, 'assets/art');
const ui = join(here, 'assets/ui');

const transfer = (slope, intercept = 0) =>
  `<feComponentTransfer>${['R', 'G', 'B']
    .map((c) => `<feFunc${c} type="linear" slope="${slope}" intercept="${intercept}"/>`)
    .join('')}</feComponentTransfer>`;

const filters = {
  default: null,
  hovering: transfer(1.28, 0.03),
  pressed: transfer(0.55),
  inactive: `<feColorMatrix type="saturate" values="0"/>${transfer(0.62)}`,
};

const sidebar = ['default', 'hovering', 'pressed', 'inactive'];
const button = ['default', 'hovering', 'pressed'];
const families = {
  acc: sidebar,
  shop: sidebar,
  settings: sidebar,
  forum: sidebar,
  support: sidebar,
  news: sidebar,
  min: button,
  close: button,
  play: button,
  game: button,
  btn: ['default'],
};
const singles = ['bar_frame', 'bar_fill', 'griffin_flap', 'griffin'];
const opaque = ['bg_autumn', 'bg_ny'];

function withFilter(svg, filter) {
  if (!filter) return svg;
  const open = svg.indexOf('>', svg.indexOf('<svg')) + 1;
  const close = svg.lastIndexOf('</svg>');
  return (
    `${svg.slice(0, open)}<filter id="skin-state" x="0" y="0" width="1" height="1">${filter}</filter>` +
    `<g filter="url(#skin-state)">${svg.slice(open, close)}</g>${svg.slice(close)}`
  );
}

const work = mkdtempSync(join(tmpdir(), 'skin-'));
function render(source, stem, filter, alpha) {
  const svgPath = join(work, `${stem}.svg`);
  const pngPath = join(work, `${stem}.png`);
  writeFileSync(svgPath, withFilter(readFileSync(join(art, `${source}.svg`), 'utf8'), filter));
  execFileSync('rsvg-convert', ['-o', pngPath, svgPath]);
  const q = alpha ? ['-q', '92', '-alpha_q', '100'] : ['-q', '84', '-noalpha'];
  execFileSync('cwebp', ['-quiet', '-m', '6', ...q, pngPath, '-o', join(ui, `${stem}.webp`)]);
  console.log(`${stem}.webp`);
}

try {
  for (const [family, states] of Object.entries(families)) {
    for (const state of states) render(family, `${family}_${state}`, filters[state], true);
  }
  for (const stem of singles) render(stem, stem, null, true);
  for (const stem of opaque) render(stem, stem, null, false);
} finally {
  rmSync(work, { recursive: true, force: true });
}
