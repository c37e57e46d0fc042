// Lets Node 20's test runner load the end-to-end tests written in TypeScript: each .ts file is
// transpiled on load (types are erased, nothing is checked; `npm run typecheck` does that).
import { register } from 'node:module';

register('./ts-hooks.mjs', import.meta.url);
