// Windowed rendering of a long list: row offsets from measured heights (estimates where a row was
// never measured) and the slice of rows that meets the viewport.

export interface Layout {
  /** offsets[i] is the top of row i; offsets[n] is the total height. */
  offsets: number[];
}

export function layout(
  keys: readonly string[],
  measured: ReadonlyMap<string, number>,
  estimate: (index: number) => number,
): Layout {
  const offsets = new Array<number>(keys.length + 1);
  let y = 0;
  for (let i = 0; i < keys.length; i++) {
    offsets[i] = y;
    y += measured.get(keys[i]!) ?? estimate(i);
  }
  offsets[keys.length] = y;
  return { offsets };
}

export const totalHeight = (l: Layout) => l.offsets[l.offsets.length - 1] ?? 0;

/** The row that covers height y (the last row when y is past the end; 0 when empty). */
export function rowAt(l: Layout, y: number): number {
  const n = l.offsets.length - 1;
  if (n <= 0) return 0;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (l.offsets[mid]! <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** Rows [start, end) to render for a viewport at `top`, with `overscan` pixels either side. */
export function visibleRange(l: Layout, top: number, viewport: number, overscan: number): [number, number] {
  const n = l.offsets.length - 1;
  if (n <= 0) return [0, 0];
  const start = rowAt(l, Math.max(0, top - overscan));
  const end = rowAt(l, top + viewport + overscan) + 1;
  return [start, Math.min(n, end)];
}
