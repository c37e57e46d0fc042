import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'vendor/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    // Start-up and wiring sit on top: only the entry point reaches them (tests may build real services).
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/main.tsx', 'src/boot/**', 'src/**/*.test.{ts,tsx}', 'src/ui/testServices.tsx'],
    rules: {
      'no-restricted-imports': [
        'error',
        { patterns: [{ group: ['**/boot', '**/boot/**'], message: 'boot/ is imported by main.tsx only.' }] },
      ],
    },
  },
  {
    // The ground floor: features build on it, it builds on no feature (it names their settings types only).
    files: ['src/core/**/*.{ts,tsx}'],
    rules: {
      '@typescript-eslint/no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['../**', '!../core/**'],
              allowTypeImports: true,
              message: 'core/ imports no feature code.',
            },
          ],
        },
      ],
    },
  },
  {
    // plain-JavaScript end-to-end tests run in Node and evaluate code in the browser
    files: ['**/*.mjs'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
);
