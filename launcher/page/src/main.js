import './style.css';
import { App } from './app.js';
import { mount } from './el.js';
import { splashScreen } from './screens/common.js';
import { preloadSkin } from './skin.js';

preloadSkin();
document.addEventListener('contextmenu', (e) => e.preventDefault());
const root = document.getElementById('app');
mount(root, splashScreen());
new App(root).start();
