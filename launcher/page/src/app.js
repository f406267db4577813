// The controller: owns the page's whole state, keeps the last overview current, reacts
// to the three events and carries out what the screens' controls ask for.
import { api, events, normalizeError } from './bridge.js';
import { mount } from './el.js';
import { hasInstallDir, retryDelay } from './rules.js';
import { accountScreen } from './screens/account.js';
import { screenBox } from './screens/common.js';
import { firstRunScreen } from './screens/first-run.js';
import { mainScreen } from './screens/main.js';
import { settingsScreen } from './screens/settings.js';
import { progressBlock, stageView } from './stage.js';
import { setLanguage, tr } from './texts.js';

const SPLASH_MIN_MS = 1000;
const UPDATE_CHECK_MS = 6 * 60 * 60 * 1000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class App {
  constructor(root) {
    this.ov = null;
    this.screen = 'main';
    this.busy = false;
    this.paused = false;
    this.progress = null;
    this.message = null;
    this.updateInfo = null;
    this.newsOpen = false;
    this.accountMode = 'login';
    this.accountForm = { email: '', pass: '', pass2: '', nick: '' };
    // The form's call in flight and its error line: a render while the call runs must
    // neither enable a second submission nor drop the failure's text.
    this.accountCall = { sending: false, error: '' };
    this.root = root;
    this.retryTimer = null;
  }

  async start() {
    try {
      await events.progress((p) => this.onProgress(p));
      await events.taskDone((e) => this.onTaskDone(e));
      await events.gameExited(() => this.refresh(true));
    } catch (e) {
      this.showError(normalizeError(e));
    }
    const started = performance.now();
    await this.refresh(false);
    const elapsed = performance.now() - started;
    if (elapsed < SPLASH_MIN_MS) await sleep(SPLASH_MIN_MS - elapsed);
    this.render();
    this.checkUpdate(false);
    setInterval(() => this.checkUpdate(false), UPDATE_CHECK_MS);
  }

  async refresh(render = true) {
    try {
      const ov = await api.overview();
      this.ov = ov;
      this.busy = ov.busy;
      setLanguage(ov.settings.language);
    } catch (e) {
      this.showError(normalizeError(e));
    }
    this.scheduleRetry();
    if (render) this.render();
  }

  scheduleRetry() {
    clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => {
      if (this.busy) this.scheduleRetry();
      else this.refresh(true);
    }, retryDelay(this.ov));
  }

  go(screen) {
    this.screen = screen;
    this.render();
  }

  showError(err) {
    this.message = { text: tr('task.failed', { msg: err.message, code: err.code }), cls: 'red' };
    this.render();
  }

  async runTask(kind) {
    this.message = null;
    this.paused = false;
    try {
      await api.startTask(kind);
    } catch (e) {
      this.showError(normalizeError(e));
      return;
    }
    this.busy = true;
    this.render();
  }

  pause() {
    this.paused = true;
    api.pause().catch(() => {});
  }

  async launch(profile) {
    this.message = null;
    try {
      await api.launch(profile);
    } catch (e) {
      this.showError(normalizeError(e));
    }
    await this.refresh(true);
  }

  // Answers whether it started the launcher's installation itself.
  async checkUpdate(announce = false) {
    try {
      this.updateInfo = await api.checkUpdate();
      if (announce) {
        this.message = this.updateInfo
          ? { text: tr('update.available', { v: this.updateInfo.version }), cls: '' }
          : { text: tr('update.none'), cls: '' };
      }
    } catch (e) {
      if (announce) this.message = { text: tr('update.failed', { msg: normalizeError(e).message }), cls: 'red' };
    }
    this.render();
    if (this.updateInfo && this.ov && this.ov.launcher_too_old) {
      await this.updateLauncher();
      return true;
    }
    return false;
  }

  async updateLauncher() {
    let started = false;
    if (!this.updateInfo) started = await this.checkUpdate(false);
    if (!this.updateInfo || started) return;
    try {
      await api.installUpdate();
    } catch (e) {
      this.message = { text: tr('update.failed', { msg: normalizeError(e).message }), cls: 'red' };
      this.render();
    }
  }

  render() {
    if (!this.ov) return;
    const focused = document.activeElement;
    const key = focused && focused.getAttribute ? focused.getAttribute('data-k') : null;
    let caret = null;
    if (key) {
      try {
        caret = focused.selectionStart;
      } catch {
        caret = null;
      }
    }
    this.renderScreen(this.ov);
    if (!key) return;
    const input = this.root.querySelector(`input[data-k="${key}"]`);
    if (!input) return;
    input.focus();
    if (caret !== null) {
      try {
        input.setSelectionRange(caret, caret);
      } catch {
        // e-mail inputs have no caret to set
      }
    }
  }

  renderScreen(ov) {
    document.title = tr('app.title');
    let children;
    if (!hasInstallDir(ov)) children = [screenBox(firstRunScreen(this))];
    else if (this.screen === 'account') children = [screenBox(accountScreen(this)), progressBlock(this, this.progress, this.paused)];
    else if (this.screen === 'settings') children = [screenBox(settingsScreen(this)), progressBlock(this, this.progress, this.paused)];
    else children = mainScreen(this);
    mount(this.root, stageView(this, children));
  }

  // A reading replaces only the progress block, on every screen that holds one: a whole
  // render every 250 ms would swallow presses that straddle it and reset the forms.
  onProgress(reading) {
    this.progress = reading;
    const old = this.root.querySelector('.progress');
    if (hasInstallDir(this.ov) && old) {
      old.replaceWith(progressBlock(this, reading, this.paused));
    } else {
      this.render();
    }
  }

  async onTaskDone(e) {
    this.busy = false;
    this.progress = null;
    if (e.ok) {
      this.paused = false;
      this.message = { text: tr(`task.${e.kind}.ok`, { summary: e.summary }), cls: '' };
    } else if (e.error && e.error.code === 'E_CANCELLED') {
      this.message = { text: tr('progress.paused'), cls: '' };
    } else if (e.error) {
      this.paused = false;
      this.message = { text: tr('task.failed', { msg: e.error.message, code: e.error.code }), cls: 'red' };
    }
    await this.refresh(true);
  }
}
