import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import jsxA11y from 'eslint-plugin-jsx-a11y';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import globals from 'globals';

// The interface's lint: type-aware TypeScript rules, the rules of hooks, accessibility of the
// markup, and the import boundaries between its layers.

// The layers, lowest first; a layer imports only from the layers below it, and from the preview
// only host/activeService.ts does. Tests may reach across.
const SHARED = ['./src/shared', './src/i18n'];
const SERVICE = ['./src/host', './src/api'];
const PREVIEW = ['./src/preview'];
const FEATURES = ['./src/frame', './src/screens', './src/signin', './src/session', './src/update', './src/toys'];
const APP = ['./src/App.tsx', './src/main.tsx', './src/rest.ts'];

const LAYER_ZONES = [
  {
    target: SHARED,
    from: [...SERVICE, ...PREVIEW, ...FEATURES, ...APP],
    message: 'Shared pieces know nothing of the service, the preview, the features or the app.',
  },
  { target: SERVICE, from: [...FEATURES, ...APP], message: 'The service layer knows no feature.' },
  // Only the choice of the page's service loads the preview, and only on demand.
  {
    target: ['./src/api', './src/host/!(activeService).ts'],
    from: PREVIEW,
    message: 'Only host/activeService.ts loads the preview.',
  },
  { target: PREVIEW, from: [...FEATURES, ...APP], message: 'The preview stands in for the host; it knows no feature.' },
  {
    target: FEATURES,
    from: [...APP, ...PREVIEW],
    message: 'Features reach the service through api/ and host/, never the preview or the app.',
  },
  {
    target: [...SHARED, './src/api', ...PREVIEW, ...FEATURES, ...APP],
    from: './src/host/bridge.ts',
    message: 'Only host/ knows the bridge.',
  },
  { target: './src', from: './src/testing', message: 'Test support is for tests only.' },
];

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  js.configs.recommended,
  tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      globals: { ...globals.browser, ...globals.node },
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // An async function that implements a promise-returning contract turns its throws into
      // rejections, awaited or not; that is why so many here await nothing.
      '@typescript-eslint/require-await': 'off',
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    extends: [reactHooks.configs.flat.recommended, jsxA11y.flatConfigs.recommended],
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/**/*.test.{ts,tsx}', 'src/testing/**'],
    plugins: { 'import-x': importX },
    settings: {
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.json'] })],
    },
    rules: {
      'import-x/no-restricted-paths': ['error', { basePath: import.meta.dirname, zones: LAYER_ZONES }],
      // An import that resolves to nothing would slip past the boundaries.
      'import-x/no-unresolved': 'error',
    },
  },
  {
    files: ['**/*.js'],
    extends: [tseslint.configs.disableTypeChecked],
  },
);
