// Canonical JSON: the one byte sequence every client computes for the same value, so a signature
// made on one client checks out on another whatever order the fields travelled in.

/**
 * Object keys sorted by UTF-16 code unit, fields whose value is undefined left out, arrays in order,
 * no white space. Throws on values JSON cannot carry faithfully (non-finite numbers, big integers,
 * functions, symbols) rather than silently signing something else than was meant.
 */
export function canonicalJson(value: unknown): string {
  switch (typeof value) {
    case 'string':
      return JSON.stringify(value);
    case 'number':
      if (!Number.isFinite(value)) throw new TypeError(`canonical JSON: non-finite number ${value}`);
      return JSON.stringify(value);
    case 'boolean':
      return value ? 'true' : 'false';
    case 'object': {
      if (value === null) return 'null';
      if (Array.isArray(value)) {
        // JSON has no undefined inside arrays; JSON.stringify writes null there and so do we.
        return `[${value.map((v) => (v === undefined ? 'null' : canonicalJson(v))).join(',')}]`;
      }
      const record = value as Record<string, unknown>;
      const parts: string[] = [];
      // Default sort compares UTF-16 code units, which is the order we promise.
      for (const key of Object.keys(record).sort()) {
        const v = record[key];
        if (v === undefined) continue;
        parts.push(`${JSON.stringify(key)}:${canonicalJson(v)}`);
      }
      return `{${parts.join(',')}}`;
    }
    default:
      throw new TypeError(`canonical JSON: cannot encode a ${typeof value}`);
  }
}
