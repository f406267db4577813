// A stand-in for the page until the page's own build exists: one command, one event.
const bridge = window.__morvane;
window.placeholderReady = true;
if (bridge) {
  bridge.listen('progress', (p) => {
    document.getElementById('event').textContent = `progress: ${JSON.stringify(p)}`;
  });
  bridge.invoke('overview').then(
    (ov) => {
      document.getElementById('version').textContent = `версия ${ov.launcher_version}`;
    },
    (e) => {
      document.getElementById('version').textContent = `ошибка: ${typeof e === 'string' ? e : e.code}`;
    },
  );
  document.getElementById('minimize').onclick = () => bridge.window.minimize();
  document.getElementById('close').onclick = () => bridge.window.close();
}
