// The thin layer over the shell's bridge: one wrapper per launcher command, the three
// event listeners, the window operations and the message dialog.

const bridge = () => (typeof window !== 'undefined' ? window.__morvane : undefined);

// Outside the shell no command answers.
function invoke(cmd, args) {
  const b = bridge();
  if (!b) return new Promise(() => {});
  return args === undefined ? b.invoke(cmd) : b.invoke(cmd, args);
}

export const api = {
  overview: () => invoke('overview'),
  checkFolder: (path) => invoke('check_folder', { path }),
  pickFolder: () => invoke('pick_folder'),
  saveSettings: (settings) => invoke('save_settings', { new: settings }),
  startTask: (kind) => invoke('start_task', { kind }),
  pause: () => invoke('pause'),
  launch: (profile) => invoke('launch', { profile }),
  openLogs: () => invoke('open_logs'),
  openGameLogs: () => invoke('open_game_logs'),
  openVcredist: () => invoke('open_vcredist'),
  uninstallGame: (withSaves) => invoke('uninstall_game', { withSaves }),
  checkUpdate: () => invoke('check_launcher_update'),
  installUpdate: () => invoke('install_launcher_update'),
  accountLogin: (email, password) => invoke('account_login', { email, password }),
  accountRegister: (email, password, displayName) =>
    invoke('account_register', { email, password, displayName }),
  accountLogout: () => invoke('account_logout'),
};

function listen(event, handler) {
  const b = bridge();
  return b ? b.listen(event, handler) : Promise.resolve(0);
}

export const events = {
  progress: (handler) => listen('progress', (payload) => handler(payload)),
  taskDone: (handler) => listen('task-done', (payload) => handler(payload)),
  gameExited: (handler) => listen('game-exited', () => handler()),
};

export const windowOps = {
  minimize: () => (bridge() ? bridge().window.minimize() : Promise.resolve()),
  close: () => (bridge() ? bridge().window.close() : Promise.resolve()),
};

// OK/Cancel through the shell's message box; true only for OK.
export async function confirmDialog(text) {
  const b = bridge();
  if (!b) return false;
  return (await b.dialog.confirm(text, { title: 'Morvane Launcher', kind: 'warning' })) === true;
}

export function normalizeError(value) {
  if (value && typeof value === 'object' && 'code' in value) return value;
  const message = value && typeof value.message === 'string' ? value.message : String(value);
  return { code: 'E_UI', message };
}
