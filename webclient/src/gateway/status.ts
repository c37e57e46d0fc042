// The connection as the interface shows it.
import { createStore } from 'zustand/vanilla';
import type { GatewayDiagnostics, GatewayStatus } from './connection';

export interface ConnectionView {
  status: GatewayStatus | 'disconnected';
  latency: number | null;
  url: string;
  diagnostics: GatewayDiagnostics | null;
}

export const connectionStore = createStore<ConnectionView>()(() => ({
  status: 'disconnected',
  latency: null,
  url: '',
  diagnostics: null,
}));
