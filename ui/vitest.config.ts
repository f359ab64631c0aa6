import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// Dates are shown in the computer's own time zone; run the tests west of UTC so that a test
// mixing up UTC and local time fails.
process.env.TZ = 'America/New_York';

export default defineConfig({
  root: import.meta.dirname,
  plugins: [react()],
  define: {
    __VELTO_SERVICE_SITE__: JSON.stringify('https://velto.gg'),
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // Screens that render with real timers take a few seconds on a loaded two-core machine.
    testTimeout: 20_000,
  },
});
