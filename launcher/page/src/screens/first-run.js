// The first-run panel: choose and check the install folder, then save it.
import { api } from '../bridge.js';
import { el } from '../el.js';
import { formatSize, tr } from '../texts.js';
import { link } from './common.js';

export function firstRunScreen(app) {
  const ov = app.ov;
  const pathBox = el('div', { class: 'path mono' });
  const info = el('div', { class: 'folder-info' });
  let chosen = null;
  let ticket = 0;
  const cont = el(
    'button',
    {
      type: 'button',
      class: 'btn primary big',
      disabled: true,
      onclick: async () => {
        try {
          await api.saveSettings({ ...ov.settings, install_dir: chosen });
        } catch {
          // A failed save leaves the screen as it is.
          return;
        }
        await app.refresh(true);
      },
    },
    tr('first.continue'),
  );

  async function choose(folder) {
    const mine = ++ticket;
    chosen = folder;
    pathBox.textContent = folder;
    info.replaceChildren(el('div', { class: 'muted' }, tr('first.checking')));
    cont.disabled = true;
    let check;
    try {
      check = await api.checkFolder(folder);
    } catch (e) {
      if (mine !== ticket) return;
      const text = e && typeof e === 'object' && 'message' in e ? e.message : String(e);
      info.replaceChildren(el('div', { class: 'warn' }, text));
      return;
    }
    // An answer for a folder that is no longer shown is dropped.
    if (mine !== ticket) return;
    const lines = [];
    if (!check.writable) {
      lines.push(el('div', { class: 'warn red' }, tr('folder.not_writable', { error: check.error ?? '' })));
    }
    if (check.non_ascii) {
      lines.push(
        el(
          'div',
          { class: 'warn' },
          tr('folder.non_ascii', { suggestion: check.suggestion }),
          ' ',
          link(tr('folder.use_suggestion', { suggestion: check.suggestion }), () => choose(check.suggestion)),
        ),
      );
    }
    const sizes = { required: formatSize(check.required), free: formatSize(check.free) };
    if (check.writable && !check.enough_space) {
      lines.push(el('div', { class: 'warn red' }, tr('folder.no_space', sizes)));
    } else if (check.writable) {
      lines.push(el('div', { class: 'muted' }, tr('folder.ok', sizes)));
    }
    if (check.existing_install) lines.push(el('div', { class: 'muted' }, tr('folder.existing')));
    info.replaceChildren(...lines);
    cont.disabled = !(check.writable && check.enough_space);
  }

  const panel = el(
    'div',
    { class: 'panel first-run' },
    el('h1', {}, tr('first.title')),
    el('p', { class: 'lead' }, tr('first.lead')),
    el('div', { class: 'label' }, tr('first.default')),
    pathBox,
    el(
      'div',
      { class: 'row wrap' },
      el('button', { type: 'button', class: 'btn mono', onclick: () => choose(ov.default_dir) }, ov.default_dir),
      el(
        'button',
        {
          type: 'button',
          class: 'btn',
          onclick: async () => {
            let folder;
            try {
              folder = await api.pickFolder();
            } catch {
              return;
            }
            if (folder) choose(folder);
          },
        },
        tr('first.other'),
      ),
    ),
    info,
    el('div', { class: 'row end' }, cont),
  );
  choose(ov.settings.install_dir !== null && ov.settings.install_dir !== undefined ? ov.settings.install_dir : ov.default_dir);
  return panel;
}
