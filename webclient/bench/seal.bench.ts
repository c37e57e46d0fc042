// Cost of the mailbox's sealed boxes: sealing and opening 1,000 boxes of chat operations as the
// sender packs them, against plain AES-GCM encryption and decryption of the same payloads with one
// fixed key (no key agreement, no key derivation) measured in the same run.
import { toBase64Url, utf8 } from '../src/core/bytes';
import { open, seal, type MailPayload } from '../src/chat/mailbox/sealedBox';
import { packBoxes } from '../src/chat/mailbox/packing';
import type { Operation } from '../src/chat/types';

const BOXES = Number(process.env.BENCH_BOXES ?? 1000);
const WORDS = 'привет как дела сегодня вечером играем ладно ok gg давай завтра в восемь норм'.split(' ');

/** A deterministic generator, so every run measures the same payloads. */
function lcg(seed: number): () => number {
  let x = seed >>> 0;
  return () => (x = (Math.imul(x, 1664525) + 1013904223) >>> 0) / 2 ** 32;
}

/** Boxes as a busy direct conversation produces them: mostly a few short messages, now and then a
 * burst with reactions and edits, sometimes a picture with its thumbnail. */
function payloads(count: number): MailPayload[] {
  const rnd = lcg(7);
  const out: MailPayload[] = [];
  let s = 0;
  while (out.length < count) {
    const n = rnd() < 0.8 ? 1 + Math.floor(rnd() * 3) : 10 + Math.floor(rnd() * 40);
    const ops: Operation[] = [];
    for (let i = 0; i < n; i++) {
      s++;
      const base = {
        id: `u1:dev01#${s}`,
        o: 'u1:dev01',
        s,
        ch: 'dm-42',
        a: 'u1',
        ts: 1_760_000_000_000 + s * 1000,
        sig: 'x'.repeat(86),
      };
      const kind = rnd();
      if (kind < 0.7) {
        const text = Array.from(
          { length: 3 + Math.floor(rnd() * 40) },
          () => WORDS[Math.floor(rnd() * WORDS.length)],
        ).join(' ');
        const op: Operation = { ...base, k: 'msg', m: crypto.randomUUID(), text, reply: null };
        if (rnd() < 0.03) {
          op.att = [
            {
              id: 'h'.repeat(64),
              hash: 'h'.repeat(64),
              filename: 'screenshot.png',
              content_type: 'image/png',
              size_bytes: 812_345,
              url: `p2p:${'h'.repeat(64)}`,
              width: 1920,
              height: 1080,
              thumb: `data:image/jpeg;base64,${'A'.repeat(20_000 + Math.floor(rnd() * 15_000))}`,
            },
          ];
        }
        ops.push(op);
      } else if (kind < 0.9)
        ops.push({ ...base, k: 'react', m: crypto.randomUUID(), emoji: '👍', add: true });
      else ops.push({ ...base, k: 'edit', m: crypto.randomUUID(), text: 'исправил опечатку' });
    }
    out.push(...packBoxes('dm-42', ops).boxes);
  }
  return out.slice(0, count);
}

async function timed(label: string, fn: () => Promise<void>): Promise<number> {
  await fn(); // warm-up: JIT and the crypto thread pool
  const t0 = performance.now();
  await fn();
  const ms = performance.now() - t0;
  console.log(`${label.padEnd(44)} ${ms.toFixed(1).padStart(9)} ms`);
  return ms;
}

export async function run(): Promise<void> {
  const boxes = payloads(BOXES);
  const chars = boxes.reduce((n, b) => n + JSON.stringify(b).length, 0);
  const pair = (await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, [
    'deriveBits',
  ])) as CryptoKeyPair;
  const pub = toBase64Url(new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey)));
  const fixed = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, [
    'encrypt',
    'decrypt',
  ]);
  const label = { sender: 'u1', recipient: 'u2', device: 'dev02' };

  console.log(
    `sealed boxes: ${boxes.length} payloads, ${(chars / boxes.length).toFixed(0)} characters of JSON on average`,
  );
  const base = await timed('AES-GCM with one fixed key (baseline)', async () => {
    for (const box of boxes) {
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const ct = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, fixed, utf8(JSON.stringify(box)));
      const pt = await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, fixed, ct);
      JSON.parse(new TextDecoder().decode(pt));
    }
  });
  let failures = 0;
  const sealed = await timed('seal + open', async () => {
    for (const box of boxes) {
      const blob = await seal(box, { ...label, recipientBoxKey: pub });
      const back = await open(blob, { sender: 'u1', me: 'u2', device: 'dev02', privateKey: pair.privateKey });
      if (back === 'bad' || back.ops.length !== box.ops.length) failures++;
    }
  });
  console.log(
    `seal + open: x${(sealed / base).toFixed(2)} of the baseline, ${((sealed / boxes.length) * 1000).toFixed(0)} µs a box`,
  );
  if (failures > 0) {
    console.log(`${failures} box(es) did not open`);
    process.exitCode = 1;
  }
}
