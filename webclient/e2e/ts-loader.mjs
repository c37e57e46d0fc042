// Lets node's test runner load the TypeScript end-to-end tests.
import { register } from 'node:module';

register('./ts-hooks.mjs', import.meta.url);
