// Runs a TypeScript bench module in Node through Vite's module runner (offline, no extra tools).
import { resolve } from 'node:path';
import process from 'node:process';
import { runnerImport } from 'vite';

const file = resolve(process.argv[2] ?? 'bench/worklets.bench.ts');
const { module } = await runnerImport(file, { configFile: false, logLevel: 'warn' });
await module.run();
