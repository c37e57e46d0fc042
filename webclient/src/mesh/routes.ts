// What the neighbours say about their own links, and through which neighbour a peer that has no
// channel of its own is reached.

/** Entries of a neighbour's announced direct set that are kept. */
export const MAX_DIRECT_SET = 256;

export class Routes {
  /** neighbour -> the peers it reports an open channel to */
  readonly #direct = new Map<string, Set<string>>();
  /** peer -> the neighbour its messages last came through */
  readonly #learned = new Map<string, string>();

  /** Replaces a neighbour's direct set from its "mesh" announcement. */
  setDirect(neighbour: string, list: unknown): void {
    const ids = Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : [];
    this.#direct.set(neighbour, new Set(ids.slice(0, MAX_DIRECT_SET)));
  }

  learn(peer: string, neighbour: string): void {
    this.#learned.set(peer, neighbour);
  }

  learned(peer: string): string | null {
    return this.#learned.get(peer) ?? null;
  }

  /** Forgets everything about a dropped peer, as a destination and as a neighbour. */
  forget(peer: string): void {
    this.#learned.delete(peer);
    this.#direct.delete(peer);
  }

  /** The learned neighbour when its channel is open, else the first open neighbour that reports the peer. */
  choose(peer: string, isOpen: (neighbour: string) => boolean): string | null {
    const learned = this.#learned.get(peer);
    if (learned !== undefined && learned !== peer && isOpen(learned)) return learned;
    for (const [neighbour, set] of this.#direct)
      if (neighbour !== peer && set.has(peer) && isOpen(neighbour)) return neighbour;
    return null;
  }
}
