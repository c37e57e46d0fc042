// Test fixture: the client's real services (memory storage, a made-up API address) for screens
// rendered under their provider, with the network stubbed so that no request leaves the test.
import { act, type ReactNode } from 'react';
import { afterEach, beforeEach, vi } from 'vitest';
import { createServices } from '../boot/app';
import { buildConfig } from '../core/config';
import { memoryStore } from '../core/storage';
import { ServicesProvider, type Services } from './services';
import { testRoot, type TestRoot } from './testRoot';

export type FetchStub = (url: string, init?: RequestInit) => Promise<Response>;

/** A network that never answers: screens keep their waiting state and a test's own data stays. */
export const silentFetch: FetchStub = () => new Promise<Response>(() => undefined);

export interface ServicesHarness {
  /** One set of services for the file; its chat state is reset before each test. */
  readonly services: Services;
  readonly t: TestRoot;
  /** `node` under the services' provider, as the main window has it (without the native bridge). */
  wrap(node: ReactNode): ReactNode;
  render(node: ReactNode): void;
}

/**
 * Registers the hooks; call once at the top of a test file. `fetch` answers the requests the screens
 * make (read at call time, so it may use the file's own state).
 */
export function servicesHarness(fetch: FetchStub = silentFetch): ServicesHarness {
  const t = testRoot();
  const services = createServices(buildConfig({ apiBase: 'http://api.test' }), memoryStore());
  beforeEach(() => {
    services.chat.getState().reset();
    vi.stubGlobal('fetch', vi.fn(fetch));
  });
  afterEach(() => vi.unstubAllGlobals());
  const wrap = (node: ReactNode) => (
    <ServicesProvider services={{ ...services, main: null }}>{node}</ServicesProvider>
  );
  return { services, t, wrap, render: (node) => act(() => t.root.render(wrap(node))) };
}
