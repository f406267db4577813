// The settings panel, working on a copy of the saved settings.
import { api, confirmDialog, normalizeError } from '../bridge.js';
import { el } from '../el.js';
import { speedFromInput } from '../rules.js';
import { formatSize, setLanguage, tr } from '../texts.js';
import { link } from './common.js';

export function settingsScreen(app) {
  const ov = app.ov;
  const work = { ...ov.settings, install_dirs: [...(ov.settings.install_dirs || [])] };
  const locked = app.busy || ov.game_running;
  const noVersion = !ov.installed_version;
  const status = el('span', { class: 'muted small status-line' });
  const pathBox = el('div', { class: 'path mono' }, work.install_dir ? work.install_dir : '—');
  const speed = el('input', {
    class: 'input',
    type: 'number',
    min: 0,
    step: 100,
    value: work.speed_limit_kbps,
    'data-field': 'speed',
  });
  const lang = el(
    'select',
    { class: 'select', 'data-field': 'language' },
    el('option', { value: 'ru', selected: work.language !== 'en' }, 'Русский'),
    el('option', { value: 'en', selected: work.language === 'en' }, 'English'),
  );
  const say = (text) => {
    status.textContent = text;
  };

  async function change() {
    let folder;
    try {
      folder = await api.pickFolder();
    } catch {
      return;
    }
    if (!folder) return;
    let check;
    try {
      check = await api.checkFolder(folder);
    } catch {
      return;
    }
    if (!check.writable) return say(tr('folder.not_writable', { error: check.error ?? '' }));
    if (!check.enough_space) {
      return say(tr('folder.no_space', { required: formatSize(check.required), free: formatSize(check.free) }));
    }
    work.install_dir = folder;
    pathBox.textContent = folder;
    say(check.non_ascii ? tr('folder.non_ascii', { suggestion: check.suggestion }) : '');
  }

  async function save() {
    work.speed_limit_kbps = speedFromInput(speed.value);
    work.language = lang.value === 'en' ? 'en' : 'ru';
    try {
      await api.saveSettings(work);
    } catch (e) {
      app.showError(normalizeError(e));
      return;
    }
    setLanguage(work.language);
    say(tr('settings.saved'));
    await app.refresh(false);
    app.go('settings');
  }

  async function uninstall() {
    const dir = ov.settings.install_dir ?? '';
    try {
      if (!(await confirmDialog(tr('settings.uninstall_confirm', { dir })))) return;
      const withSaves = await confirmDialog(tr('settings.uninstall_saves'));
      const freed = await api.uninstallGame(withSaves);
      say(tr('settings.uninstalled', { size: formatSize(freed) }));
    } catch (e) {
      app.showError(normalizeError(e));
      return;
    }
    await app.refresh(false);
  }

  const button = (key, onclick, disabled, cls = 'btn') => el('button', { type: 'button', class: cls, disabled, onclick }, tr(key));
  return el(
    'div',
    { class: 'panel settings' },
    el('div', { class: 'row' }, el('h1', {}, tr('settings.title')), el('span', { class: 'spacer' }), button('btn.back', () => app.go('main'), false, 'btn ghost')),
    el('div', { class: 'label' }, tr('settings.folder')),
    el('div', { class: 'row' }, pathBox, button('settings.change', change, locked)),
    el(
      'div',
      { class: 'grid2' },
      el('label', {}, el('span', { class: 'label' }, tr('settings.speed')), speed),
      el('label', {}, el('span', { class: 'label' }, tr('settings.language')), lang),
    ),
    el('div', { class: 'row' }, button('settings.save', save, locked, 'btn primary'), status),
    el('hr'),
    el(
      'div',
      { class: 'row wrap' },
      button('settings.verify', async () => { app.go('main'); await app.runTask('verify'); }, locked || noVersion),
      button('settings.repair', async () => { app.go('main'); await app.runTask('repair'); }, locked || noVersion),
      button('settings.logs', () => { api.openLogs().catch(() => {}); }, false),
      button('settings.game_logs', () => { api.openGameLogs().catch(() => {}); }, !work.install_dir),
      button('settings.uninstall', uninstall, locked || noVersion, 'btn danger'),
    ),
    el('hr'),
    el(
      'div',
      { class: 'row' },
      el('span', { class: 'muted small' }, tr('settings.launcher_version', { v: ov.launcher_version })),
      link(tr('settings.check_update'), () => app.checkUpdate(true)),
    ),
  );
}
