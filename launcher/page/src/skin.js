// Every skin picture by its stem, as the build names it.
import { seasonStem } from './rules.js';

const files = import.meta.glob('../assets/ui/*.webp', { eager: true, query: '?url', import: 'default' });

export const skin = {};
for (const [path, url] of Object.entries(files)) {
  skin[path.replace(/^.*\//, '').replace(/\.webp$/, '')] = url;
}
// The text plate looks the same in every state.
skin.btn_hovering = skin.btn_default;
skin.btn_pressed = skin.btn_default;

export function preloadSkin() {
  for (const url of new Set(Object.values(skin))) {
    const img = new Image();
    img.src = url;
  }
}

export const seasonBackground = () => skin[seasonStem(new Date())];

export const cssUrl = (url) => `url("${url}")`;
