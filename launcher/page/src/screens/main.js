// The main screen: banners, account line, news, profile, progress and the main button.
import { api, normalizeError } from '../bridge.js';
import { el } from '../el.js';
import { banners, effectiveProfile, mainButton, roleText } from '../rules.js';
import { skin } from '../skin.js';
import { pictureVars, place, progressBlock, rects } from '../stage.js';
import { currentLanguage, tr } from '../texts.js';
import { link } from './common.js';

function bannerColumn(app) {
  const actions = {
    updateLauncher: () => app.updateLauncher(),
    openVcredist: () => api.openVcredist().catch(() => {}),
    goAccount: () => app.go('account'),
  };
  const items = banners(app.ov, app).map((b) =>
    el('div', { class: b.cls }, b.text, b.link ? [' ', link(tr(b.link.key), actions[b.link.action])] : null),
  );
  return el('div', { class: 'banners', style: place(app.newsOpen ? rects.bannersOpen : rects.bannersClosed) }, items);
}

function newsPanel(ov) {
  return el(
    'div',
    { class: 'panel news', style: place(rects.newsPanel) },
    el('h2', {}, tr('main.notes')),
    el('div', { class: 'muted small' }, ov.channel_version ? tr('main.version_channel', { v: ov.channel_version }) : ''),
    el('pre', { class: 'notes-text' }, ov.notes ? ov.notes : tr('main.no_notes')),
  );
}

function profileSelect(app) {
  const ov = app.ov;
  const chosen = effectiveProfile(ov);
  return el(
    'label',
    { class: 'profile', style: place(rects.profile) },
    tr('main.profile'),
    el(
      'select',
      {
        class: 'select',
        disabled: app.busy,
        onchange: async (e) => {
          try {
            await api.saveSettings({ ...ov.settings, profile: e.target.value });
          } catch (err) {
            app.showError(normalizeError(err));
          }
          await app.refresh(true);
        },
      },
      ov.profiles.map((p) => el('option', { value: p.id, selected: p.id === chosen }, p.title)),
    ),
  );
}

const LONG_CAPTION = 20;

export function mainButtonView(app, ov) {
  const b = mainButton(ov, { busy: app.busy, language: currentLanguage() });
  if (!b) return null;
  const actions = {
    pause: () => app.pause(),
    updateLauncher: () => app.updateLauncher(),
    refresh: () => app.refresh(true),
    runTask: (kind) => app.runTask(kind),
    launch: (id) => app.launch(id),
    go: (screen) => app.go(screen),
  };
  const pic = (state) => skin[`${b.family}_${state}`];
  // A caption longer than the short ones (the server's version in it) takes a smaller
  // face, so that it stays inside the plate.
  const long = b.text !== null && b.text.length > LONG_CAPTION;
  return el(
    'button',
    {
      type: 'button',
      id: 'main-btn',
      class: ['imgbtn playbtn', b.text !== null && 'text', long && 'long'].filter(Boolean).join(' '),
      style: `${place(rects.mainButton)};${pictureVars(pic('default'), pic('hovering'), pic('pressed'))}`,
      'aria-label': b.label,
      'data-family': b.family,
      disabled: !b.action,
      onclick: b.action ? () => actions[b.action.name](b.action.arg) : null,
    },
    b.text === null ? null : el('span', {}, b.text),
  );
}

export function mainScreen(app) {
  const ov = app.ov;
  return [
    bannerColumn(app),
    ov.account
      ? el(
          'button',
          { type: 'button', class: 'acc-line btn link', style: place(rects.accountLine), onclick: () => app.go('account') },
          tr('main.account', { name: ov.account.display_name, role: roleText(ov.account) }),
        )
      : null,
    app.newsOpen ? newsPanel(ov) : null,
    ov.profiles && ov.profiles.length ? profileSelect(app) : null,
    progressBlock(app, app.progress, app.paused),
    mainButtonView(app, ov),
  ];
}
