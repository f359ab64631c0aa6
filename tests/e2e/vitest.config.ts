import { defineConfig } from 'vitest/config';

// The real program under Xvfb, driven by WebKitWebDriver. One program at a time: the copies
// would share the session bus, where only one may run.
export default defineConfig({
  root: import.meta.dirname,
  test: {
    environment: 'node',
    include: ['**/*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
