import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    restoreMocks: true,
    // Limits only catch a hung test; real cryptography on a loaded machine can take seconds.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
