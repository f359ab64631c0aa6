// The end-to-end suite's settings (one program at a time), rooted here.
import { defineConfig, mergeConfig } from 'vitest/config';
import endToEnd from '../../tests/e2e/vitest.config';

export default mergeConfig(endToEnd, defineConfig({ root: import.meta.dirname }));
