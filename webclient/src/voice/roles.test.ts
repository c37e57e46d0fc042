import { describe, expect, it } from 'vitest';
import { canAddPeer, isPolite } from './roles';

describe('pair roles', () => {
  it.each([
    ['b', 'a', true],
    ['a', 'b', false],
    ['10', '9', false], // string comparison, not numeric
    ['9', '10', true],
    ['user-2', 'user-10', true],
  ])('%s vs %s: polite=%s', (self, peer, polite) => {
    expect(isPolite(self, peer)).toBe(polite);
    expect(isPolite(peer, self)).toBe(!polite);
  });

  it('allows twelve other connections and refuses the next', () => {
    expect(canAddPeer(11)).toBe(true);
    expect(canAddPeer(12)).toBe(false);
  });
});
