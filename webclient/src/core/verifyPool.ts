// Signature checks off the page's thread. A synchronising peer hands over thousands of signed
// operations at once, and each Ed25519 check costs the thread that runs it tens of microseconds:
// done in the page they would stall the interface and the link's own message handling. Checks that
// arrive together travel to the workers as one batch; a worker that fails hands its pending checks
// back to the page, so no verdict is ever lost.

export interface VerifyJob {
  publicKey: Uint8Array;
  message: Uint8Array;
  signature: Uint8Array;
}

export interface VerifyRequest {
  id: number;
  jobs: VerifyJob[];
}

export interface VerifyResponse {
  id: number;
  /** One entry per job of the request, in order: 1 when the signature holds. */
  ok: Uint8Array;
}

/** The part of a Worker the pool uses (a fake one in tests). */
export interface VerifyEndpoint {
  postMessage(request: VerifyRequest): void;
  onmessage: ((ev: MessageEvent<VerifyResponse>) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  terminate(): void;
}

export interface VerifyPoolOptions {
  /** Starts one worker; null (or a throw) means workers are unavailable here. */
  spawn: () => VerifyEndpoint | null;
  size: number;
  /** The in-page check, used when no worker runs. */
  local: (job: VerifyJob) => Promise<boolean>;
}

interface Pending {
  job: VerifyJob;
  resolve: (ok: boolean) => void;
}

interface Lane {
  endpoint: VerifyEndpoint;
  inFlight: Map<number, Pending[]>;
  /** Jobs sent and not answered, to send the next batch to the least busy worker. */
  load: number;
}

export interface VerifyPool {
  verify(job: VerifyJob): Promise<boolean>;
  /** Starts the workers now rather than at the first check (a worker takes a while to load). */
  warm(): void;
  dispose(): void;
}

export function createVerifyPool(options: VerifyPoolOptions): VerifyPool {
  let lanes: Lane[] | null = null;
  let usable = true;
  let queued: Pending[] = [];
  let flushScheduled = false;
  let nextId = 1;

  const runLocally = (items: Pending[]) => {
    for (const p of items) options.local(p.job).then(p.resolve, () => p.resolve(false));
  };

  const retire = (lane: Lane) => {
    if (!lanes) return;
    lanes = lanes.filter((l) => l !== lane);
    if (!lanes.length) usable = false;
    lane.endpoint.onmessage = null;
    lane.endpoint.onerror = null;
    lane.endpoint.terminate();
    for (const items of lane.inFlight.values()) runLocally(items);
    lane.inFlight.clear();
  };

  const start = (): Lane[] => {
    const made: Lane[] = [];
    for (let i = 0; i < Math.max(1, options.size); i++) {
      let endpoint: VerifyEndpoint | null;
      try {
        endpoint = options.spawn();
      } catch {
        endpoint = null;
      }
      if (!endpoint) break;
      const lane: Lane = { endpoint, inFlight: new Map(), load: 0 };
      endpoint.onmessage = (ev) => {
        const answer = ev.data;
        const items = lane.inFlight.get(answer?.id);
        if (!items) return;
        lane.inFlight.delete(answer.id);
        lane.load -= items.length;
        const ok = answer.ok instanceof Uint8Array && answer.ok.length === items.length ? answer.ok : null;
        if (!ok) return runLocally(items);
        items.forEach((p, i) => p.resolve(ok[i] === 1));
      };
      endpoint.onerror = () => retire(lane);
      made.push(lane);
    }
    if (!made.length) usable = false;
    return made;
  };

  const flush = () => {
    flushScheduled = false;
    const items = queued;
    queued = [];
    if (!items.length) return;
    lanes ??= start();
    if (!usable || !lanes.length) return runLocally(items);
    // Split the burst evenly so every worker starts at once, each part to the least busy one.
    const parts = Math.min(lanes.length, items.length);
    const size = Math.ceil(items.length / parts);
    for (let from = 0; from < items.length; from += size) {
      const part = items.slice(from, from + size);
      const lane = lanes.reduce((a, b) => (b.load < a.load ? b : a));
      const id = nextId++;
      lane.inFlight.set(id, part);
      lane.load += part.length;
      try {
        lane.endpoint.postMessage({ id, jobs: part.map((p) => p.job) });
      } catch {
        // Retiring hands this part back to the page with everything else the worker held.
        retire(lane);
      }
    }
  };

  return {
    verify(job) {
      if (!usable) return options.local(job);
      return new Promise<boolean>((resolve) => {
        queued.push({ job, resolve });
        if (flushScheduled) return;
        flushScheduled = true;
        queueMicrotask(flush);
      });
    },
    warm() {
      if (usable) lanes ??= start();
    },
    dispose() {
      for (const lane of lanes ?? []) retire(lane);
      lanes = [];
      usable = false;
      runLocally(queued);
      queued = [];
    },
  };
}
