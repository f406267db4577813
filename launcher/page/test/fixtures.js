// Payloads as the native side sends them, with the fields a case needs overridden.

export function settings(over = {}) {
  return {
    schema: 1,
    install_dir: 'C:\\Games\\Morvane',
    install_dirs: ['C:\\Games\\Morvane'],
    channel: 'test',
    speed_limit_kbps: 0,
    language: 'ru',
    profile: 'vps',
    ...over,
  };
}

export function account(over = {}) {
  return {
    player_id: 7,
    email: 'hero@example.com',
    display_name: 'Айвен',
    role: 'player',
    can_play: true,
    reason: '',
    window_open: true,
    window_until: '',
    ...over,
  };
}

export function overview(over = {}) {
  const { settings: s, ...rest } = over;
  return {
    launcher_version: '0.3.2',
    settings: settings(s),
    default_dir: 'C:\\Users\\hero\\AppData\\Local\\MorvaneOnline\\Game',
    channel_version: '1.4.0',
    channel_seq: 12,
    notes: 'Новая карта «Северный перевал».\nИсправлены вылеты.',
    offline: false,
    profiles: [
      { id: 'vps', title: 'Основной сервер', needs_server: true },
      { id: 'local', title: 'Одиночная игра', needs_server: false },
    ],
    error: null,
    installed_version: '1.4.0',
    phase: 'ready',
    play: { kind: 'play', warn_status_unknown: false },
    status: {
      schema: 1,
      server_id: 'vps',
      version: '1.4.0',
      online: true,
      container_started_at: null,
      udp_listening: true,
      generated_at: null,
    },
    steam_running: true,
    vcredist: true,
    busy: false,
    game_running: false,
    launcher_too_old: false,
    install_size: 3200000000,
    account: account(),
    account_error: null,
    ...rest,
  };
}

export function folderCheck(over = {}) {
  return {
    path: 'C:\\Games\\Morvane',
    writable: true,
    free: 120 * 1024 ** 3,
    required: 3520000000,
    enough_space: true,
    non_ascii: false,
    suggestion: 'C:\\Games\\Morvane',
    existing_install: false,
    error: null,
    ...over,
  };
}

export function reading(over = {}) {
  return { stage: 'downloading', done: 1048576 * 300, total: 1048576 * 1200, speed_bps: 5242880, eta_secs: 185, item: '', ...over };
}
