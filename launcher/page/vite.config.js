import { defineConfig } from 'vite';

// The page ships as index.html, one script module, one stylesheet and the skin
// pictures as files of their own: the shell's policy and asset store expect exactly that.
export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
});
