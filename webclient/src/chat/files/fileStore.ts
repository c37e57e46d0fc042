// Content-addressed local files: records keyed by the SHA-256 of their bytes, kept in the user's
// database within a size budget. Files the database refuses (quota, no structured clone of blobs)
// stay in memory for the session so a picked or fetched file is never lost on the spot.
import { sha256Hex } from '../../core/bytes';
import type { Clock } from '../../core/viewModel';
import type { P2pDatabase } from '../../mesh/database';
import type { Attachment, FileMeta, FileRecord } from '../types';

export const FILE_BUDGET_BYTES = 500 * 1024 * 1024;
/** Trimming waits a little so that a burst of stores is measured once. */
export const BUDGET_CHECK_DELAY_MS = 2000;

const HASH_RE = /^[0-9a-f]{64}$/;

export const isFileHash = (value: unknown): value is string =>
  typeof value === 'string' && HASH_RE.test(value);

/** The record of a file that arrived for an attachment, once its bytes were checked against it. */
export function receivedRecord(
  att: Pick<Attachment, 'hash' | 'filename' | 'content_type'>,
  bytes: Uint8Array<ArrayBuffer>,
  at: number,
): FileRecord {
  return {
    hash: att.hash,
    blob: new Blob([bytes], { type: att.content_type }),
    name: att.filename,
    mime: att.content_type,
    size: bytes.byteLength,
    at,
    own: false,
  };
}

export interface FileStoreDeps {
  db: P2pDatabase;
  clock: Clock;
  now: () => number;
  budgetBytes?: number;
  log?: (text: string) => void;
}

export interface FileStore {
  get(hash: string): Promise<FileRecord | undefined>;
  /** Stores a record (the hash must match the bytes; callers compute it) and schedules the budget check. */
  put(record: FileRecord): Promise<void>;
  /** Stores bytes under their SHA-256 and answers the record. */
  putBytes(
    bytes: Uint8Array<ArrayBuffer>,
    meta: { name: string; mime: string; own: boolean },
  ): Promise<FileRecord>;
  /** Removes the oldest files of others until everything fits the budget. */
  trim(): Promise<void>;
  dispose(): void;
}

export function createFileStore(deps: FileStoreDeps): FileStore {
  const budget = deps.budgetBytes ?? FILE_BUDGET_BYTES;
  const memory = new Map<string, FileRecord>();
  let timer: unknown = null;
  let disposed = false;

  async function get(hash: string): Promise<FileRecord | undefined> {
    const held = memory.get(hash);
    if (held) return held;
    try {
      return await deps.db.getFile(hash);
    } catch (err) {
      deps.log?.(`files: read ${hash.slice(0, 12)} failed: ${String(err)}`);
      return undefined;
    }
  }

  function scheduleTrim(): void {
    if (disposed || timer !== null) return;
    timer = deps.clock.setTimeout(() => {
      timer = null;
      void trim();
    }, BUDGET_CHECK_DELAY_MS);
  }

  async function put(record: FileRecord): Promise<void> {
    const earlier = await get(record.hash);
    // A file the user sends stays theirs even when it first arrived from someone else.
    const next = earlier ? { ...record, own: record.own || earlier.own, at: record.at } : record;
    try {
      await deps.db.putFile(next);
      memory.delete(next.hash);
    } catch (err) {
      deps.log?.(`files: keeping ${next.hash.slice(0, 12)} in memory: ${String(err)}`);
      memory.set(next.hash, next);
    }
    scheduleTrim();
  }

  async function putBytes(
    bytes: Uint8Array<ArrayBuffer>,
    meta: { name: string; mime: string; own: boolean },
  ): Promise<FileRecord> {
    const record: FileRecord = {
      hash: await sha256Hex(bytes),
      blob: new Blob([bytes], { type: meta.mime }),
      name: meta.name,
      mime: meta.mime,
      size: bytes.byteLength,
      at: deps.now(),
      own: meta.own,
    };
    await put(record);
    return record;
  }

  async function trim(): Promise<void> {
    let stored: FileMeta[] = [];
    try {
      stored = await deps.db.fileIndex();
    } catch (err) {
      deps.log?.(`files: index failed: ${String(err)}`);
    }
    const all = new Map<string, FileMeta>(stored.map((m) => [m.hash, m]));
    for (const r of memory.values()) all.set(r.hash, r);
    let total = 0;
    for (const m of all.values()) total += m.size;
    if (total <= budget) return;
    const removable = [...all.values()].filter((m) => !m.own).sort((a, b) => a.at - b.at);
    for (const m of removable) {
      if (total <= budget) break;
      if (memory.delete(m.hash)) {
        total -= m.size;
        continue;
      }
      try {
        await deps.db.deleteFile(m.hash);
        total -= m.size;
      } catch (err) {
        deps.log?.(`files: removing ${m.hash.slice(0, 12)} failed: ${String(err)}`);
      }
    }
  }

  function dispose(): void {
    disposed = true;
    if (timer !== null) deps.clock.clearTimeout(timer);
    timer = null;
    memory.clear();
  }

  return { get, put, putBytes, trim, dispose };
}
