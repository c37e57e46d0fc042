// Cost of deriving a busy channel from its log: 5,000 operations (messages with threads and polls,
// edits, reactions, votes, pins, deletes) from 40 members, in log order as the log hands them out,
// and once more shuffled so the sort is paid too. The baseline, measured in the same run on the same
// operations, is sorting a copy and cloning it through JSON - about the least any derivation must
// do. Also times filling a log with the same operations, trimming it and answering a peer.

import { deriveChannel } from '../src/chat/derive';
import { ChannelLog, compareOps } from '../src/chat/log';
import type { DeriveContext } from '../src/chat/ports';
import type { Operation } from '../src/chat/types';
import { P } from '../src/perms/bits';

const OPS = 5000;
const GOAL_MS = 20;
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 40);

/** A small deterministic generator, so every run measures the same channel. */
function random(seed: number): () => number {
  let x = seed >>> 0;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 2 ** 32;
  };
}

function channelOps(): Operation[] {
  const rnd = random(42);
  const pick = <T>(list: readonly T[]) => list[Math.floor(rnd() * list.length)]!;
  const users = Array.from({ length: 40 }, (_, i) => `user${i}`);
  const seqs = new Map<string, number>();
  const messages: { m: string; a: string; poll: boolean }[] = [];
  const ops: Operation[] = [];
  let ts = Date.UTC(2026, 0, 1);
  const push = (a: string, k: string, m: string, extra: Partial<Operation>) => {
    const o = `${a}:dev`;
    const s = (seqs.get(o) ?? 0) + 1;
    seqs.set(o, s);
    ts += Math.floor(rnd() * 4000);
    ops.push({ id: `${o}#${s}`, o, s, ch: 'bench', a, ts, k, m, sig: 'x'.repeat(86), ...extra });
  };
  while (ops.length < OPS) {
    const r = rnd();
    if (r < 0.55 || messages.length < 10) {
      const a = pick(users);
      const m = `msg-${ops.length}`;
      const poll = rnd() < 0.03;
      const root = messages.length > 20 && rnd() < 0.1 ? pick(messages).m : undefined;
      push(a, 'msg', m, {
        text: 'Lorem ipsum dolor sit amet '.repeat(1 + Math.floor(rnd() * 6)),
        ...(rnd() < 0.2 ? { reply: pick(messages)?.m ?? null } : {}),
        ...(root ? { th: root } : {}),
        ...(poll ? { poll: { q: 'Where?', opts: ['a', 'b', 'c', 'd'], multi: rnd() < 0.5 } } : {}),
      });
      messages.push({ m, a, poll });
    } else if (r < 0.67) {
      const target = pick(messages);
      push(target.a, 'edit', target.m, { text: 'edited text of the message' });
    } else if (r < 0.85) {
      push(pick(users), 'react', pick(messages).m, {
        emoji: pick(['👍', '🎉', '😂', '🔥']),
        add: rnd() < 0.85,
      });
    } else if (r < 0.95) {
      const polls = messages.filter((x) => x.poll);
      if (polls.length) push(pick(users), 'vote', pick(polls).m, { opt: [Math.floor(rnd() * 4), 1] });
    } else if (r < 0.98) {
      push('moderator', 'pin', pick(messages).m, { add: rnd() < 0.8 });
    } else {
      const target = pick(messages);
      push(rnd() < 0.5 ? target.a : 'moderator', 'del', target.m, {});
    }
  }
  return ops;
}

function shuffled<T>(list: readonly T[]): T[] {
  const rnd = random(7);
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(rnd() * (i + 1));
    [out[i], out[j]] = [out[j]!, out[i]!];
  }
  return out;
}

/** CPU time of this process in ms: on a shared machine wall time also counts other programs' turns. */
function cpuMs(): number {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
}

/** Median CPU time of `fn` in ms over ROUNDS runs, after a warm-up. */
function median(fn: () => unknown): number {
  for (let i = 0; i < 5; i++) fn();
  const times: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    const t0 = cpuMs();
    fn();
    times.push(cpuMs() - t0);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)]!;
}

export function run(): void {
  const ops = shuffled(channelOps());
  const ordered = [...ops].sort(compareOps);
  const ctx: DeriveContext = {
    me: 'user1',
    channel: 'bench',
    permissions: (u) => (u === 'moderator' ? P.MANAGE_MESSAGES : P.VIEW_CHANNEL | P.SEND_MESSAGES),
    slowmodeSeconds: 0,
    hidden: () => false,
  };
  let sink = 0;
  const baseline = median(() => {
    sink += (JSON.parse(JSON.stringify([...ops].sort(compareOps))) as Operation[]).length;
  });
  const derive = median(() => {
    sink += deriveChannel(ordered, ctx).entries.length;
  });
  const deriveShuffled = median(() => {
    sink += deriveChannel(ops, ctx).entries.length;
  });
  const fill = median(() => {
    const log = new ChannelLog('bench');
    for (const op of ops) log.add(op);
    log.add({ ...ops[0]!, id: 'late:dev#1', o: 'late:dev', a: 'late', s: 1, ts: Number.MAX_SAFE_INTEGER });
    sink += log.trim().length + log.missingFor({}).length;
  });
  const entries = deriveChannel(ops, ctx).entries.length;
  const fmt = (n: number) => n.toFixed(2).padStart(7);
  console.log(`derive: ${OPS} operations -> ${entries} entries, median CPU time of ${ROUNDS} runs`);
  console.log(`  baseline (sort + JSON clone) ${fmt(baseline)} ms`);
  console.log(`  deriveChannel (log order)    ${fmt(derive)} ms  ratio ${(derive / baseline).toFixed(2)}`);
  console.log(
    `  deriveChannel (shuffled)     ${fmt(deriveShuffled)} ms  ratio ${(deriveShuffled / baseline).toFixed(2)}`,
  );
  console.log(`  log fill + trim + missingFor ${fmt(fill)} ms  ratio ${(fill / baseline).toFixed(2)}`);
  console.log(
    `  goal: derive under ${GOAL_MS} ms -> ${derive < GOAL_MS ? 'met' : 'missed'} (checksum ${sink})`,
  );
}
