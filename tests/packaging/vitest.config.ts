import { defineConfig } from 'vitest/config';

// The packaged program (installed .deb and .rpm, the AppImage) under Xvfb, driven through the
// end-to-end harness. One program at a time: copies would share the session bus.
export default defineConfig({
  root: import.meta.dirname,
  test: {
    environment: 'node',
    include: ['**/*.test.ts'],
    testTimeout: 90_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
