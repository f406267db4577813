// The page's own words. Both tables hold the same keys; service texts (messages,
// summaries, paths) arrive from the native side and go into the placeholders as they are.

const ru = {
  'app.title': 'Morvane Launcher',

  'first.title': 'Добро пожаловать в Morvane Online',
  'first.lead':
    'Лаунчер скачает клиент Morvane Online, будет проверять и обновлять его. Права администратора не нужны.',
  'first.default': 'Папка игры',
  'first.other': 'Другая папка…',
  'first.continue': 'Продолжить',
  'first.checking': 'Проверяем папку…',

  'folder.non_ascii':
    'В пути есть не-латинские символы. Игра может работать с ними хуже — рекомендуем {suggestion}.',
  'folder.use_suggestion': 'Использовать {suggestion}',
  'folder.not_writable': 'Нет прав на запись в эту папку: {error}',
  'folder.no_space': 'Мало места: нужно {required}, свободно {free}.',
  'folder.ok': 'Свободно {free}, нужно {required}.',
  'folder.existing': 'В папке уже есть установка лаунчера — она будет проверена и обновлена.',

  'main.version_installed': 'Установлена версия {v}',
  'main.version_none': 'Игра не установлена',
  'main.version_channel': 'Актуальная версия {v}',
  'main.notes': 'Новости',
  'main.no_notes': 'Описание версии отсутствует.',
  'main.profile': 'Профиль запуска',
  'main.offline': 'Нет связи с сервером обновлений — показана последняя сохранённая версия.',
  'main.error': 'Ошибка: {msg} ({code})',
  'main.steam': 'Steam не запущен: ник в игре будет кодом компьютера.',
  'main.vcredist':
    'Не найден Microsoft Visual C++ 2015–2022 (x64), без него игра может не запуститься.',
  'main.vcredist_btn': 'Скачать с сайта Microsoft',
  'main.status_unknown': 'Статус сервера неизвестен — можно попробовать подключиться.',
  'main.status_online': 'Сервер работает, версия {v}',
  'main.status_offline': 'Сервер выключен',
  'main.launcher_old': 'Для этой версии игры нужен более новый лаунчер.',
  'main.account': '{name} · {role}',

  'btn.install': 'Установить',
  'btn.resume': 'Продолжить',
  'btn.update': 'Обновить',
  'btn.play': 'Играть',
  'btn.server_down': 'Сервер недоступен',
  'btn.server_updating': 'Сервер обновляется (версия {v}), подождите',
  'btn.running': 'Игра запущена',
  'btn.pause': 'Пауза',
  'btn.settings': 'Настройки',
  'btn.back': 'Назад',
  'btn.update_launcher': 'Обновить лаунчер',
  'btn.retry': 'Повторить',
  'btn.login': 'Войти',
  'btn.test_closed': 'Тест закрыт',

  'stage.idle': 'Подготовка',
  'stage.checking': 'Проверка файлов',
  'stage.downloading': 'Загрузка',
  'stage.assembling': 'Сборка файлов',
  'stage.committing': 'Установка',
  'stage.verifying': 'Полная проверка',

  'progress.line': '{done} из {total} · {speed}/с · осталось {eta}',
  'progress.paused': 'Пауза. Скачанное сохранено — можно продолжить даже после перезапуска ПК.',

  'task.install.ok': 'Готово: {summary}',
  'task.repair.ok': 'Починка завершена: {summary}',
  'task.verify.ok': 'Проверка завершена: {summary}',
  'task.failed': 'Не удалось: {msg} ({code})',

  'settings.title': 'Настройки',
  'settings.folder': 'Папка игры',
  'settings.change': 'Изменить…',
  'settings.speed': 'Ограничение скорости, КБ/с (0 — без ограничения)',
  'settings.language': 'Язык',
  'settings.save': 'Сохранить',
  'settings.saved': 'Сохранено',
  'settings.verify': 'Проверить файлы',
  'settings.repair': 'Починить',
  'settings.logs': 'Логи лаунчера',
  'settings.game_logs': 'Логи игры',
  'settings.uninstall': 'Удалить игру',
  'settings.uninstall_confirm': 'Удалить игру из {dir}?',
  'settings.uninstall_saves': 'Удалить также сохранения (VARGA_FIELD\\Saved)?',
  'settings.uninstalled': 'Игра удалена ({size}).',
  'settings.launcher_version': 'Версия лаунчера {v}',
  'settings.check_update': 'Проверить обновление лаунчера',

  'update.available': 'Доступна новая версия лаунчера {v}',
  'update.none': 'Установлена последняя версия лаунчера.',
  'update.failed': 'Обновление лаунчера не удалось: {msg}',

  'unit.b': 'Б',
  'unit.kb': 'КБ',
  'unit.mb': 'МБ',
  'unit.gb': 'ГБ',
  'unit.s': 'с',
  'unit.min': 'мин',
  'unit.h': 'ч',

  'side.shop': 'Магазин',
  'side.forum': 'Форум',
  'side.support': 'Поддержка',
  'side.soon': 'скоро',
  'side.soon_msg': 'Раздел «{name}» скоро появится.',

  'win.minimize': 'Свернуть',
  'win.close': 'Закрыть',

  'acc.title': 'Аккаунт',
  'acc.name': 'Имя',
  'acc.role': 'Роль',
  'acc.access': 'Доступ',
  'acc.role_tester': 'Тестер — играет в любое время, пока сервер запущен',
  'acc.role_player': 'Игрок — играет во время открытых тестов',
  'acc.role_banned': 'Доступ закрыт',
  'acc.can_tester': 'Можно играть: вы тестер.',
  'acc.can_open': 'Идёт открытый тест — можно играть.',
  'acc.can_until': 'Идёт открытый тест до {until} — можно играть.',
  'acc.closed': 'Сейчас нет открытого теста.',
  'acc.logout': 'Выйти',
  'acc.login_title': 'Вход в аккаунт Morvane',
  'acc.register_title': 'Регистрация',
  'acc.lead':
    'Играть в Morvane Online можно только с аккаунтом: тестеры — в любое время, остальные — во время открытых тестов.',
  'acc.nick': 'Ник',
  'acc.email': 'Эл. почта',
  'acc.password': 'Пароль',
  'acc.password2': 'Пароль ещё раз',
  'acc.login_btn': 'Войти',
  'acc.register_btn': 'Зарегистрироваться',
  'acc.to_login': 'Уже есть аккаунт? Войти',
  'acc.to_register': 'Нет аккаунта? Регистрация',
  'acc.err_nick': 'Ник — от 2 до 32 символов.',
  'acc.err_pass_len': 'Пароль — не короче 10 символов.',
  'acc.err_pass_match': 'Пароли не совпадают.',
  'acc.unavailable': 'Сервер аккаунтов недоступен: {msg}',
};

const en = {
  'app.title': 'Morvane Launcher',

  'first.title': 'Welcome to Morvane Online',
  'first.lead':
    'The launcher downloads the Morvane Online client, verifies and updates it. No administrator rights needed.',
  'first.default': 'Game folder',
  'first.other': 'Other folder…',
  'first.continue': 'Continue',
  'first.checking': 'Checking the folder…',

  'folder.non_ascii':
    'The path contains non-Latin characters. The game may not handle them well — we recommend {suggestion}.',
  'folder.use_suggestion': 'Use {suggestion}',
  'folder.not_writable': 'Cannot write to this folder: {error}',
  'folder.no_space': 'Not enough space: {required} needed, {free} free.',
  'folder.ok': '{free} free, {required} needed.',
  'folder.existing':
    'This folder already contains a launcher installation — it will be verified and updated.',

  'main.version_installed': 'Installed version {v}',
  'main.version_none': 'Game is not installed',
  'main.version_channel': 'Current version {v}',
  'main.notes': 'News',
  'main.no_notes': 'No release notes.',
  'main.profile': 'Launch profile',
  'main.offline': 'Update server unreachable — showing the last saved version.',
  'main.error': 'Error: {msg} ({code})',
  'main.steam': 'Steam is not running: your in-game name will be a computer code.',
  'main.vcredist': 'Microsoft Visual C++ 2015–2022 (x64) not found; the game may fail to start.',
  'main.vcredist_btn': 'Download from Microsoft',
  'main.status_unknown': 'Server status unknown — you can still try to connect.',
  'main.status_online': 'Server online, version {v}',
  'main.status_offline': 'Server is off',
  'main.launcher_old': 'This game version requires a newer launcher.',
  'main.account': '{name} · {role}',

  'btn.install': 'Install',
  'btn.resume': 'Resume',
  'btn.update': 'Update',
  'btn.play': 'Play',
  'btn.server_down': 'Server unavailable',
  'btn.server_updating': 'Server is updating (version {v}), please wait',
  'btn.running': 'Game is running',
  'btn.pause': 'Pause',
  'btn.settings': 'Settings',
  'btn.back': 'Back',
  'btn.update_launcher': 'Update launcher',
  'btn.retry': 'Retry',
  'btn.login': 'Sign in',
  'btn.test_closed': 'Test closed',

  'stage.idle': 'Preparing',
  'stage.checking': 'Checking files',
  'stage.downloading': 'Downloading',
  'stage.assembling': 'Assembling files',
  'stage.committing': 'Installing',
  'stage.verifying': 'Full verification',

  'progress.line': '{done} of {total} · {speed}/s · {eta} left',
  'progress.paused': 'Paused. Downloaded data is kept — you can resume even after a reboot.',

  'task.install.ok': 'Done: {summary}',
  'task.repair.ok': 'Repair finished: {summary}',
  'task.verify.ok': 'Verification finished: {summary}',
  'task.failed': 'Failed: {msg} ({code})',

  'settings.title': 'Settings',
  'settings.folder': 'Game folder',
  'settings.change': 'Change…',
  'settings.speed': 'Speed limit, KB/s (0 — unlimited)',
  'settings.language': 'Language',
  'settings.save': 'Save',
  'settings.saved': 'Saved',
  'settings.verify': 'Verify files',
  'settings.repair': 'Repair',
  'settings.logs': 'Launcher logs',
  'settings.game_logs': 'Game logs',
  'settings.uninstall': 'Uninstall game',
  'settings.uninstall_confirm': 'Uninstall the game from {dir}?',
  'settings.uninstall_saves': 'Also delete saves (VARGA_FIELD\\Saved)?',
  'settings.uninstalled': 'Game removed ({size}).',
  'settings.launcher_version': 'Launcher version {v}',
  'settings.check_update': 'Check for launcher update',

  'update.available': 'New launcher version {v} is available',
  'update.none': 'You have the latest launcher.',
  'update.failed': 'Launcher update failed: {msg}',

  'unit.b': 'B',
  'unit.kb': 'KB',
  'unit.mb': 'MB',
  'unit.gb': 'GB',
  'unit.s': 's',
  'unit.min': 'min',
  'unit.h': 'h',

  'side.shop': 'Shop',
  'side.forum': 'Forum',
  'side.support': 'Support',
  'side.soon': 'coming soon',
  'side.soon_msg': '{name} is coming soon.',

  'win.minimize': 'Minimize',
  'win.close': 'Close',

  'acc.title': 'Account',
  'acc.name': 'Name',
  'acc.role': 'Role',
  'acc.access': 'Access',
  'acc.role_tester': 'Tester — can play any time the server is up',
  'acc.role_player': 'Player — can play during open tests',
  'acc.role_banned': 'Access closed',
  'acc.can_tester': 'You can play: you are a tester.',
  'acc.can_open': 'An open test is running — you can play.',
  'acc.can_until': 'Open test until {until} — you can play.',
  'acc.closed': 'No open test right now.',
  'acc.logout': 'Sign out',
  'acc.login_title': 'Sign in to Morvane',
  'acc.register_title': 'Create an account',
  'acc.lead':
    'Morvane Online can only be played with an account: testers any time, everyone else during open tests.',
  'acc.nick': 'Nickname',
  'acc.email': 'E-mail',
  'acc.password': 'Password',
  'acc.password2': 'Repeat password',
  'acc.login_btn': 'Sign in',
  'acc.register_btn': 'Create account',
  'acc.to_login': 'Have an account? Sign in',
  'acc.to_register': 'No account? Create one',
  'acc.err_nick': 'Nickname: 2 to 32 characters.',
  'acc.err_pass_len': 'Password: at least 10 characters.',
  'acc.err_pass_match': 'Passwords do not match.',
  'acc.unavailable': 'Account server unavailable: {msg}',
};

export const texts = Object.freeze({ ru: Object.freeze(ru), en: Object.freeze(en) });

let current = 'ru';

export function currentLanguage() {
  return current;
}

export function setLanguage(code) {
  current = typeof code === 'string' && Object.hasOwn(texts, code) ? code : 'ru';
  if (typeof document !== 'undefined') document.documentElement.lang = current;
  return current;
}

// Own keys only, so that "constructor" or "__proto__" read as unknown keys. The
// placeholders are replaced by split/join: a value holding "$&" or "{v}" stays as it is.
// `vars` is a list of [name, value] pairs or an object of them, applied in order.
export function tr(key, vars = {}) {
  const table = texts[current];
  let text = Object.hasOwn(table, key) ? table[key] : Object.hasOwn(texts.ru, key) ? texts.ru[key] : key;
  for (const [name, value] of Array.isArray(vars) ? vars : Object.entries(vars)) {
    text = text.split(`{${name}}`).join(String(value));
  }
  return text;
}

const sizeUnits = ['unit.b', 'unit.kb', 'unit.mb', 'unit.gb'];

// Rounds half up, unlike toFixed, which rounds the binary value.
function roundHalfUp(v, decimals) {
  const f = 10 ** decimals;
  return (Math.floor(v * f + 0.5) / f).toFixed(decimals);
}

export function formatSize(bytes) {
  if (bytes === null || bytes === undefined) return '?';
  let v = Number(bytes);
  let i = 0;
  while (v >= 1024 && i < 3) {
    v /= 1024;
    i += 1;
  }
  return `${roundHalfUp(v, i < 2 ? 0 : 1)} ${tr(sizeUnits[i])}`;
}

export function formatDuration(secs) {
  if (secs === null || secs === undefined || !Number.isFinite(secs)) return '—';
  if (secs < 60) return `${Math.ceil(secs)} ${tr('unit.s')}`;
  if (secs < 3600) return `${Math.ceil(secs / 60)} ${tr('unit.min')}`;
  const hours = Math.floor(secs / 3600);
  const minutes = Math.ceil((secs - hours * 3600) / 60);
  return `${hours} ${tr('unit.h')} ${minutes} ${tr('unit.min')}`;
}

export function percentOf(done, total) {
  return total > 0 ? Math.min(100, (done * 100) / total) : 0;
}

export function formatPercent(percent) {
  return `${percent.toFixed(1)}%`;
}
