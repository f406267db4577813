// What the screens show, decided from the controller's state alone, without the DOM,
// so that every rule of the banners, the main button and the progress block is testable.
import { formatDuration, formatPercent, formatSize, percentOf, tr } from './texts.js';

export const hasInstallDir = (ov) => !!(ov && ov.settings && ov.settings.install_dir);

export function effectiveProfile(ov) {
  const profiles = ov.profiles || [];
  const wanted = ov.settings.profile;
  if (profiles.some((p) => p.id === wanted)) return wanted;
  return profiles.length ? profiles[0].id : wanted;
}

export function roleText(acc) {
  if (acc.role === 'tester') return tr('acc.role_tester');
  if (acc.role === 'banned') return tr('acc.role_banned');
  return tr('acc.role_player');
}

// The date is written in the web view's own locale, whatever the page language.
export function formatUntil(text) {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : d.toLocaleString();
}

export function accessText(acc) {
  if (acc.can_play) {
    if (acc.role === 'tester') return tr('acc.can_tester');
    if (acc.window_until) return tr('acc.can_until', { until: formatUntil(acc.window_until) });
    return tr('acc.can_open');
  }
  return acc.reason ? acc.reason : tr('acc.closed');
}

// One banner: its classes, its text and an optional link button ({key, action}).
export function banners(ov, { updateInfo, message }) {
  const out = [];
  const play = ov.play;
  if (ov.error) {
    out.push({ cls: 'banner red', text: tr('main.error', { msg: ov.error.message, code: ov.error.code }) });
  }
  if (ov.offline) out.push({ cls: 'banner', text: tr('main.offline') });
  if (ov.launcher_too_old) out.push({ cls: 'banner', text: tr('main.launcher_old') });
  if (updateInfo) {
    out.push({
      cls: 'banner',
      text: tr('update.available', { v: updateInfo.version }),
      link: { key: 'btn.update_launcher', action: 'updateLauncher' },
    });
  }
  if (play && play.kind === 'play' && play.warn_status_unknown) {
    out.push({ cls: 'banner yellow', text: tr('main.status_unknown') });
  }
  if (!ov.steam_running && play && play.kind === 'play') {
    out.push({ cls: 'banner yellow', text: tr('main.steam') });
  }
  if (!ov.vcredist) {
    out.push({
      cls: 'banner yellow',
      text: tr('main.vcredist'),
      link: { key: 'main.vcredist_btn', action: 'openVcredist' },
    });
  }
  if (ov.account_error) {
    out.push({ cls: 'banner red', text: tr('acc.unavailable', { msg: ov.account_error.message }) });
  } else if (!ov.account) {
    out.push({ cls: 'banner yellow', text: tr('acc.lead'), link: { key: 'btn.login', action: 'goAccount' } });
  } else if (!ov.account.can_play) {
    out.push({ cls: 'banner yellow', text: accessText(ov.account) });
  }
  if (message) out.push({ cls: message.cls ? `banner ${message.cls}` : 'banner', text: message.text });
  return out;
}

// The main button: its text (null for the picture button), the picture family, the
// action ({name, arg}) or null when disabled; null as a whole when there is no button.
export function mainButton(ov, { busy, language }) {
  const text = (t, action) => ({ text: t, family: 'btn', action, label: t });
  if (busy) return text(tr('btn.pause'), { name: 'pause' });
  if (ov.launcher_too_old) return text(tr('btn.update_launcher'), { name: 'updateLauncher' });
  const play = ov.play;
  if (!play) return text(tr('btn.retry'), { name: 'refresh' });
  switch (play.kind) {
    case 'install':
      return text(tr('btn.install'), { name: 'runTask', arg: 'install' });
    case 'resume':
      return text(tr('btn.resume'), { name: 'runTask', arg: 'install' });
    case 'update':
      return text(`${tr('btn.update')} → ${play.to}`, { name: 'runTask', arg: 'install' });
    case 'play':
      if (!ov.account) return text(tr('btn.login'), { name: 'go', arg: 'account' });
      if (!ov.account.can_play) return text(tr('btn.test_closed'), null);
      return {
        text: null,
        family: language === 'en' ? 'game' : 'play',
        action: { name: 'launch', arg: effectiveProfile(ov) },
        label: tr('btn.play'),
      };
    case 'server_down':
      return text(tr('btn.server_down'), null);
    case 'server_updating':
      return text(tr('btn.server_updating', { v: play.server_version }), null);
    case 'running':
      return text(tr('btn.running'), null);
    default:
      return null;
  }
}

export function retryDelay(ov) {
  const play = ov && ov.play;
  if (!play) return 300000;
  if (play.kind === 'server_down' || play.kind === 'server_updating') return 30000;
  if (play.kind === 'play' && play.warn_status_unknown) return 30000;
  return 300000;
}

// The five values of the progress block. `status` is a mark ({on, text}) shown at the
// top right instead of the percent; `mono` marks the parts in the monospace face.
export function progressView(ov, reading, paused) {
  const v = {
    percent: ov.installed_version && ov.phase !== 'broken' ? 100 : 0,
    topLeft: ov.installed_version
      ? tr('main.version_installed', { v: ov.installed_version })
      : tr('main.version_none'),
    topRight: null,
    status: null,
    bottomLeft: ov.channel_version ? tr('main.version_channel', { v: ov.channel_version }) : '',
    bottomRight: null,
    flap: false,
  };
  if (ov.status) {
    const on = ov.status.online && ov.status.udp_listening;
    v.status = { on, text: on ? tr('main.status_online', { v: ov.status.version }) : tr('main.status_offline') };
  }
  if (paused && (!reading || reading.stage === 'idle')) {
    v.bottomLeft = tr('progress.paused');
    return v;
  }
  if (!reading) return v;
  v.percent = percentOf(reading.done, reading.total);
  v.topLeft = tr(`stage.${reading.stage}`);
  v.status = null;
  v.topRight = formatPercent(v.percent);
  v.bottomLeft =
    reading.stage === 'committing'
      ? `${reading.done} / ${reading.total}`
      : tr('progress.line', {
          done: formatSize(reading.done),
          total: formatSize(reading.total),
          speed: formatSize(reading.speed_bps),
          eta: formatDuration(reading.eta_secs),
        });
  v.bottomRight = reading.item ? reading.item : null;
  v.flap = !paused;
  return v;
}

// Fill end and griffin position in design units, for a percent 0..100.
export function progressGeometry(percent) {
  const p = percent / 100;
  const e = 151 + p * (2347 - 151);
  return { end: e, clipRight: 100 - (e / 2511) * 100, griffinX: 557 + e - 162 / 2 };
}

export function seasonStem(date) {
  const m = date.getMonth();
  const d = date.getDate();
  return (m === 11 && d >= 15) || (m === 0 && d <= 15) ? 'bg_ny' : 'bg_autumn';
}

// The speed field: an empty, non-numeric or negative text saves 0; fractions are dropped.
export function speedFromInput(text) {
  const n = Math.trunc(Number(text));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// The registration checks, counted in UTF-16 code units; null when the form may be sent.
export function registrationError(form) {
  if (form.nick.trim().length < 2) return 'acc.err_nick';
  if (form.pass.length < 10) return 'acc.err_pass_len';
  if (form.pass !== form.pass2) return 'acc.err_pass_match';
  return null;
}
