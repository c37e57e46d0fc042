import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// The built client is embedded into the host executable and served from memory, so every asset is
// addressed relative to the page.
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    target: 'es2022',
    chunkSizeWarningLimit: 2048,
    // The microphone chain's worklets are bundles of their own (imported with ?worker&url);
    // listing the module that names them keeps them in every build, wired or not.
    rolldownOptions: {
      input: { index: 'index.html', audio: 'src/audio/assets.ts', embed: 'embed/stream.html' },
    },
  },
  server: { port: 1420, strictPort: true },
});
