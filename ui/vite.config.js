import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = path.dirname(fileURLToPath(import.meta.url));

// The build output becomes the program's asset table. The logo and the
// tracks are made by scripts/page-media and copied in as they are.
export default defineConfig({
  root: here,
  publicDir: path.resolve(here, process.env.VELMOA_MEDIA_DIR || '.media'),
  esbuild: { jsx: 'automatic' },
  // Build settings handed in by the native build (cmake/BuildSettings.cmake).
  define: {
    __VELMOA_FEEDBACK_URL__: JSON.stringify(process.env.VELMOA_FEEDBACK_URL || 'https://velmoa.invalid/talk'),
  },
  build: {
    outDir: path.resolve(here, process.env.VELMOA_DIST_DIR || '../dist'),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          include: ['tests/unit/**/*.test.{js,jsx}'],
          environment: 'node',
          // whole simulated practices: seconds of work on a loaded machine
          testTimeout: 60000,
        },
      },
      {
        extends: true,
        test: {
          name: 'browser',
          include: ['tests/browser/**/*.test.js'],
          environment: 'node',
          testTimeout: 180000,
          hookTimeout: 120000,
          fileParallelism: false,
        },
      },
    ],
  },
});
