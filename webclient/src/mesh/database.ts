// The signed-in user's local database of the message mesh: operations, files and small records
// (device id, signing key, delivery marks, mailbox key). Without IndexedDB everything lives in
// memory for the session.
import { openDB, type IDBPDatabase } from 'idb';
import type { FileMeta, FileRecord, Operation } from '../chat/types';

export const DB_VERSION = 1;
export const databaseName = (userId: string) => `ct-p2p-${userId}`;
export const MEMORY_NOTICE = 'IndexedDB unavailable, keeping history in memory';

/** Operation ids are unique within a channel only, so the store is keyed by both. */
export interface OpKey {
  ch: string;
  id: string;
}

export interface P2pDatabase {
  readonly persistent: boolean;
  getKv<T = unknown>(key: string): Promise<T | undefined>;
  setKv(key: string, value: unknown): Promise<void>;
  allOps(): Promise<Operation[]>;
  putOps(ops: readonly Operation[]): Promise<void>;
  deleteOps(keys: readonly OpKey[]): Promise<void>;
  getFile(hash: string): Promise<FileRecord | undefined>;
  putFile(file: FileRecord): Promise<void>;
  deleteFile(hash: string): Promise<void>;
  /** Every stored file without its content. */
  fileIndex(): Promise<FileMeta[]>;
  close(): void;
}

const metaOf = ({ blob: _blob, ...meta }: FileRecord): FileMeta => meta;

export function memoryDatabase(): P2pDatabase {
  const kv = new Map<string, unknown>();
  const ops = new Map<string, Operation>();
  const files = new Map<string, FileRecord>();
  const opKey = (k: OpKey) => `${k.ch}\u0000${k.id}`;
  return {
    persistent: false,
    getKv: async <T>(key: string) => kv.get(key) as T | undefined,
    setKv: async (key, value) => void kv.set(key, value),
    allOps: async () => [...ops.values()],
    putOps: async (list) => list.forEach((op) => ops.set(opKey(op), op)),
    deleteOps: async (keys) => keys.forEach((k) => ops.delete(opKey(k))),
    getFile: async (hash) => files.get(hash),
    putFile: async (file) => void files.set(file.hash, file),
    deleteFile: async (hash) => void files.delete(hash),
    fileIndex: async () => [...files.values()].map(metaOf),
    close: () => undefined,
  };
}

function indexedDatabase(db: IDBPDatabase): P2pDatabase {
  return {
    persistent: true,
    getKv: async <T>(key: string) => (await db.get('kv', key)) as T | undefined,
    setKv: async (key, value) => void (await db.put('kv', value, key)),
    allOps: async () => (await db.getAll('ops')) as Operation[],
    async putOps(list) {
      const tx = db.transaction('ops', 'readwrite');
      await Promise.all([...list.map((op) => tx.store.put(op)), tx.done]);
    },
    async deleteOps(keys) {
      const tx = db.transaction('ops', 'readwrite');
      await Promise.all([...keys.map((k) => tx.store.delete([k.ch, k.id])), tx.done]);
    },
    getFile: async (hash) => (await db.get('files', hash)) as FileRecord | undefined,
    putFile: async (file) => void (await db.put('files', file)),
    deleteFile: async (hash) => void (await db.delete('files', hash)),
    async fileIndex() {
      const out: FileMeta[] = [];
      let cursor = await db.transaction('files').store.openCursor();
      while (cursor) {
        out.push(metaOf(cursor.value as FileRecord));
        cursor = await cursor.continue();
      }
      return out;
    },
    close: () => db.close(),
  };
}

/** Opens (creating on first use) the user's database; falls back to memory when it cannot. */
export async function openP2pDatabase(
  userId: string,
  log: (text: string) => void = console.warn,
): Promise<P2pDatabase> {
  try {
    if (typeof indexedDB === 'undefined') throw new Error('no IndexedDB');
    const db = await openDB(databaseName(userId), DB_VERSION, {
      upgrade(up) {
        up.createObjectStore('ops', { keyPath: ['ch', 'id'] });
        up.createObjectStore('files', { keyPath: 'hash' });
        up.createObjectStore('kv');
      },
    });
    return indexedDatabase(db);
  } catch {
    log(MEMORY_NOTICE);
    return memoryDatabase();
  }
}
