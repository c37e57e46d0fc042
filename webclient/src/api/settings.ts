// The servers this device talks to.
import type { SettingsSlice } from '../core/settings';
import { isLoopback, isRetired, namesAgentSite, normaliseServer, normaliseServerList } from './servers';

export interface ServerSettings {
  apiBase: string;
  servers: string[];
  clusterEpoch: number;
}

export const serverSettings: SettingsSlice<ServerSettings> = {
  defaults: (cfg) => ({ apiBase: normaliseServer(cfg.apiBase), servers: [], clusterEpoch: 0 }),
  repair(out, cfg, defaults) {
    const api = typeof out.apiBase === 'string' ? normaliseServer(out.apiBase) : '';
    if (!api || isLoopback(api) || isRetired(api, cfg) || namesAgentSite(api, cfg))
      out.apiBase = defaults.apiBase;
    else if (api !== out.apiBase) out.apiBase = api;
    if ('servers' in out) out.servers = normaliseServerList(out.servers, cfg);
  },
};
