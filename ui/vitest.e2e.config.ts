import { defineConfig } from 'vitest/config';

// Browser tests of the built preview: Debian's chromium driven by playwright-core.
export default defineConfig({
  root: import.meta.dirname,
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    globalSetup: ['e2e/previewServer.ts'],
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // One chromium at a time keeps the suite light on a shared two-core machine.
    fileParallelism: false,
  },
});
