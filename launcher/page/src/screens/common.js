// The splash and what the panels share.
import { el } from '../el.js';
import { cssUrl, skin } from '../skin.js';
import { place, rects } from '../stage.js';

export function splashScreen() {
  return el(
    'div',
    {
      class: 'splash',
      style: `background-image:linear-gradient(#0c09078c,#0c09078c),${cssUrl(skin.bg_autumn)}`,
    },
    el(
      'div',
      { class: 'splash-float' },
      el('div', { class: 'splash-griffin sprite flap', style: `background-image:${cssUrl(skin.griffin_flap)}` }),
    ),
    el('div', { class: 'splash-text' }, 'Morvane Online'),
  );
}

export const screenBox = (panel) => el('div', { class: 'screen-box', style: place(rects.screenBox) }, panel);

export const link = (text, onclick) => el('button', { type: 'button', class: 'btn link', onclick }, text);
