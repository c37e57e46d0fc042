// Local storage that never throws: when storage is unavailable (private mode, quota, sandbox) the
// client keeps working with in-memory state.
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function memoryStore(
  initial: Record<string, string> = {},
): KeyValueStore & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, String(v)),
    removeItem: (k) => void data.delete(k),
  };
}

function raw(): Storage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

export const safeStorage: KeyValueStore = {
  getItem(key) {
    try {
      return raw()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  },
  setItem(key, value) {
    try {
      raw()?.setItem(key, value);
    } catch {
      /* settings then live only in memory */
    }
  },
  removeItem(key) {
    try {
      raw()?.removeItem(key);
    } catch {
      /* ignored */
    }
  },
};
