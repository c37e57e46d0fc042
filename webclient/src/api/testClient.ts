// Test fixture: an API client against a fixed base address, with the test's fetch and session and
// no cross-tab refresh lock unless the test brings one.

import { createApiClient, type ApiClient, type ApiDeps } from './client';

export const TEST_API_BASE = 'https://api.test';

export function testApiClient(
  deps: Pick<ApiDeps, 'fetch' | 'session' | 'storage'> & Partial<ApiDeps>,
): ApiClient {
  return createApiClient({
    apiBase: () => TEST_API_BASE,
    clientVersion: '1.0.19',
    locks: null,
    ...deps,
  });
}
