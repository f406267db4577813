// The five views. Each is built whole from the controller's state at every render.
import { api, confirmDialog, normalizeError } from './bridge.js';
import { el } from './el.js';
import { accessText, banners, effectiveProfile, mainButton, registrationError, roleText, speedFromInput } from './rules.js';
import { cssUrl, skin } from './skin.js';
import { pictureVars, place, progressBlock, rects } from './stage.js';
import { currentLanguage, formatSize, setLanguage, tr } from './texts.js';

export { progressBlock };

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

const link = (text, onclick) => el('button', { type: 'button', class: 'btn link', onclick }, text);

// --- first run ---------------------------------------------------------------------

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

// --- main ---------------------------------------------------------------------------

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
  return el(
    'button',
    {
      type: 'button',
      id: 'main-btn',
      class: b.text === null ? 'imgbtn playbtn' : 'imgbtn playbtn text',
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

// --- settings -----------------------------------------------------------------------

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

// --- account ------------------------------------------------------------------------

function accountView(app, acc) {
  return el(
    'div',
    { class: 'panel account' },
    el('div', { class: 'row' }, el('h1', {}, tr('acc.title')), el('span', { class: 'spacer' }), el('button', { type: 'button', class: 'btn ghost', onclick: () => app.go('main') }, tr('btn.back'))),
    el('div', { class: 'label' }, tr('acc.name')),
    el('div', { class: 'acc-name' }, acc.display_name),
    el('div', { class: 'muted small' }, acc.email),
    el('div', { class: 'label' }, tr('acc.role')),
    el('div', {}, roleText(acc)),
    el('div', { class: 'label' }, tr('acc.access')),
    el('div', { class: acc.can_play ? 'warn ok' : 'warn' }, accessText(acc)),
    el(
      'div',
      { class: 'row end' },
      el(
        'button',
        {
          type: 'button',
          class: 'btn',
          onclick: async () => {
            try {
              await api.accountLogout();
            } catch {
              // Signing out never blocks: the overview decides what is shown next.
            }
            await app.refresh(false);
            app.go('account');
          },
        },
        tr('acc.logout'),
      ),
    ),
  );
}

function accountForm(app) {
  const register = app.accountMode === 'register';
  const form = app.accountForm;
  const input = (k, attrs) =>
    el('input', { class: 'input', 'data-k': k, value: form[k], oninput: (e) => { form[k] = e.target.value; }, ...attrs });
  const field = (key, control) => el('label', {}, el('span', { class: 'caption' }, tr(key)), control);
  const error = el('div', { class: 'acc-error small' });
  const submit = el('button', { type: 'submit', class: 'btn primary big' }, tr(register ? 'acc.register_btn' : 'acc.login_btn'));

  async function onsubmit(e) {
    e.preventDefault();
    error.textContent = '';
    if (register) {
      const bad = registrationError(form);
      if (bad) {
        error.textContent = tr(bad);
        return;
      }
    }
    submit.disabled = true;
    try {
      if (register) await api.accountRegister(form.email, form.pass, form.nick);
      else await api.accountLogin(form.email, form.pass);
    } catch (err) {
      error.textContent = normalizeError(err).message;
      submit.disabled = false;
      return;
    }
    for (const k of Object.keys(form)) form[k] = '';
    await app.refresh(false);
    app.go('main');
  }

  return el(
    'div',
    { class: 'panel account' },
    el('div', { class: 'row' }, el('h1', {}, tr(register ? 'acc.register_title' : 'acc.login_title')), el('span', { class: 'spacer' }), el('button', { type: 'button', class: 'btn ghost', onclick: () => app.go('main') }, tr('btn.back'))),
    el('p', { class: 'lead small' }, tr('acc.lead')),
    el(
      'form',
      { class: 'acc-form', onsubmit },
      register ? field('acc.nick', input('nick', { type: 'text', maxlength: 32 })) : null,
      field('acc.email', input('email', { type: 'email', autocomplete: 'email', placeholder: 'player@example.com' })),
      field('acc.password', input('pass', { type: 'password', autocomplete: register ? 'new-password' : 'current-password' })),
      register ? field('acc.password2', input('pass2', { type: 'password', autocomplete: 'new-password' })) : null,
      error,
      el(
        'div',
        { class: 'row' },
        link(tr(register ? 'acc.to_login' : 'acc.to_register'), () => {
          app.accountMode = register ? 'login' : 'register';
          app.go('account');
        }),
        el('span', { class: 'spacer' }),
        submit,
      ),
    ),
  );
}

export function accountScreen(app) {
  return app.ov.account ? accountView(app, app.ov.account) : accountForm(app);
}
