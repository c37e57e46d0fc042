import { describe, expect, it } from 'vitest';
import { fadeSplash } from './splash';

describe('splash', () => {
  it.each([
    ['app ready early: waits out the minimum', 100, 1200],
    ['app ready late: fades at once', 5000, 0],
  ])('%s', async (_n, readyAfter, expectedWait) => {
    document.body.innerHTML = '<div id="ct-splash"></div>';
    const waits: number[] = [];
    let t = 1000 + readyAfter;
    const done = fadeSplash(document, 1000, {
      now: () => t,
      setTimeout: (fn, ms) => {
        waits.push(ms);
        t += ms;
        queueMicrotask(fn);
      },
    });
    await Promise.resolve();
    await Promise.resolve();
    expect(document.getElementById('ct-splash')?.classList.contains('out') ?? true).toBe(true);
    await done;
    expect(waits).toEqual([expectedWait, 500]);
    expect(document.getElementById('ct-splash')).toBeNull();
  });
});
