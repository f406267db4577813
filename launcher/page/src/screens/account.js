// The account panel: the signed-in player, or the sign-in and registration form.
import { api, normalizeError } from '../bridge.js';
import { el } from '../el.js';
import { accessText, registrationError, roleText } from '../rules.js';
import { tr } from '../texts.js';
import { link } from './common.js';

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
  const call = app.accountCall;
  const input = (k, attrs) =>
    el('input', { class: 'input', 'data-k': k, value: form[k], oninput: (e) => { form[k] = e.target.value; }, ...attrs });
  const field = (key, control) => el('label', {}, el('span', { class: 'caption' }, tr(key)), control);
  const error = el('div', { class: 'acc-error small' }, call.error);
  const submit = el('button', { type: 'submit', class: 'btn primary big', disabled: call.sending }, tr(register ? 'acc.register_btn' : 'acc.login_btn'));

  // The form on screen may have been rebuilt since the submission began.
  const show = () => {
    const shown = app.root.querySelector('.acc-form');
    if (!shown) return;
    shown.querySelector('.acc-error').textContent = call.error;
    shown.querySelector('button[type="submit"]').disabled = call.sending;
  };

  async function onsubmit(e) {
    e.preventDefault();
    if (call.sending) return;
    call.error = '';
    const bad = register ? registrationError(form) : null;
    if (bad) {
      call.error = tr(bad);
      show();
      return;
    }
    call.sending = true;
    show();
    try {
      if (register) await api.accountRegister(form.email, form.pass, form.nick);
      else await api.accountLogin(form.email, form.pass);
    } catch (err) {
      call.error = normalizeError(err).message;
      call.sending = false;
      show();
      return;
    }
    call.sending = false;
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
          call.error = '';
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
