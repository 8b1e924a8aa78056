// The page is served by the program from memory under a strict Content-Security-Policy
// (scripts, styles and connections from its own origin only), so the build makes one module
// script and one style sheet under "built/", with no inline script and nothing fetched from
// elsewhere. Names carry a content hash: the start page is never cached, the rest may be.
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [svelte()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'built',
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    target: 'es2022',
    // Browsers that know light-dark(), so the colours follow the page's color-scheme (which the
    // window may set) and not only the system's preference. WebKitGTK 2.50 is Safari 18's engine.
    cssTarget: ['chrome123', 'safari18'],
    rolldownOptions: {
      output: {
        entryFileNames: 'built/app-[hash].js',
        chunkFileNames: 'built/[name]-[hash].js',
        // The one style sheet is the app's, whatever the bundler names it.
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith('.css'))
            ? 'built/app-[hash][extname]'
            : 'built/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
