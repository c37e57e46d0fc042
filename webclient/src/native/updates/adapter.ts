// The shell's updater facility over the desktop bridge: "updater:check" and
// "updater:download-and-install", whose progress arrives as "updater://download-progress" events
// carrying the id this side gave.
import type { UnlistenFn } from '../bridge';
import type { ProgressEvent, UpdateOffer, UpdaterPort } from './updateModel';

export const PROGRESS_EVENT = 'updater://download-progress';

export interface ShellLike {
  shell<T = unknown>(op: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn>;
  relaunch(): Promise<void>;
}

function parseOffer(v: unknown): UpdateOffer | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  if (typeof o.rid !== 'number' || typeof o.version !== 'string') return null;
  return {
    rid: o.rid,
    version: o.version,
    notes: typeof o.body === 'string' ? o.body : '',
    date: typeof o.date === 'string' ? o.date : undefined,
  };
}

let nextId = 1;

export function shellUpdater(shell: ShellLike): UpdaterPort {
  return {
    check: async (headers) => parseOffer(await shell.shell('updater:check', { headers })),
    downloadAndInstall: async (rid, headers, onEvent) => {
      const id = nextId++;
      const stop = await shell.listen<{ id?: unknown } & ProgressEvent>(PROGRESS_EVENT, (p) => {
        if (p && p.id === id) onEvent(p);
      });
      try {
        await shell.shell('updater:download-and-install', { rid, id, headers });
      } finally {
        stop();
      }
    },
    relaunch: () => shell.relaunch(),
  };
}
