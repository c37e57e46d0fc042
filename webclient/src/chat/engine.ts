// The replication engine: creates the user's operations, takes in those of peers, the mailbox and
// history answers, keeps peers in sync and writes the derived channels into the chat store.
import type { MeshMessage, Reachability, Via } from '../mesh/types';
import {
  ASSISTANT_NAME,
  ASSISTANT_USER,
  ThrottledWriter,
  assistantContext,
  assistantQuestion,
} from './assistant';
import type { ChatService, SendOptions } from './service';
import type { ChannelView } from './store';
import type { EngineDeps, ModerationEntry } from './deps';
import { HIDE_HISTORY } from './derive';
import { DeliveryBook } from './marks';
import { isIntegration, makeOperation, type OperationFields } from './operation';
import type { DeriveContext, MailboxSink, Verdict } from './ports';
import { Sync, vectorFrom } from './sync';
import type { Attachment, OpKind, Operation } from './types';
import { TypingBoard, TypingThrottle } from './typing';
import { NOTIFY_WINDOW_MS, countUnread } from './unread';
import { INVALID_SIGNATURE_LOG, vet } from './vet';

export const RETRY_LIMIT = 50;
export const NOT_READY = 'Чат ещё не готов: ключ устройства не загружен';
export const NO_MESSAGE = 'Сообщение не найдено';

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

interface IngestOptions {
  history: boolean;
  base?: unknown;
  /** Signature verdicts already asked for when the frame arrived, by operation. */
  verdicts?: Map<unknown, Promise<Verdict>>;
}

/**
 * Wiring at sign-in: `await start()`; the mesh's onMessage/onPeerUp/onPeerDown go to `handleMessage`,
 * `peerUp`, `peerDown`; the engine is the mailbox's sink and gets its mark changes through
 * `marksChanged`; `keysChanged` when device keys or access snapshots arrive; `signerReady` when the
 * device key is loaded late; `setActive(null)` while no channel is on screen; integration messages
 * from the gateway go through `ingest`; `dispose` at sign-out.
 */
export class ChatEngine implements ChatService, MailboxSink {
  readonly book: DeliveryBook;
  /** Who is typing where (also fed by the gateway's typing events). */
  readonly typingBoard: TypingBoard;
  private readonly sync: Sync;
  private readonly typingThrottle: TypingThrottle;
  /** Channels shown at least once: their views are kept current. */
  private readonly watched = new Set<string>();
  private readonly dirty = new Set<string>();
  private deriveQueued = false;
  private active: string | null = null;
  private inbox: Promise<void> = Promise.resolve();
  private readonly work = new Set<Promise<unknown>>();
  private readonly signing = new Set<string>();
  private readonly unsubscribe: Array<() => void> = [];
  private readonly uuid: () => string;
  private readonly log: (text: string) => void;
  private rekeying = false;
  private rekeyAgain = false;
  private disposed = false;

  constructor(private readonly d: EngineDeps) {
    this.log = d.log ?? ((t) => console.warn(t));
    this.uuid = d.uuid ?? (() => crypto.randomUUID());
    this.book = new DeliveryBook(d.kv, this.log, d.marks);
    this.typingThrottle = new TypingThrottle(d.now);
    this.typingBoard = new TypingBoard(d.typing, d.clock, d.now);
    this.sync = new Sync({
      mesh: d.mesh,
      logs: d.logs,
      access: d.access,
      rooms: d.rooms,
      ownOrigin: () => this.ownOrigin(),
      book: this.book,
      clock: d.clock,
      onSyncing: () => this.watched.forEach((ch) => this.changed(ch)),
    });
  }

  /** Loads the delivery marks, follows the logs and signs what waited for the key. */
  async start(): Promise<void> {
    await this.book.load();
    this.unsubscribe.push(
      this.d.logs.subscribe((chans) => chans.forEach((ch) => this.changed(ch))),
      this.book.subscribe((ch) => this.changed(ch)),
    );
    await this.signPending();
  }

  dispose(): void {
    this.disposed = true;
    this.unsubscribe.splice(0).forEach((fn) => fn());
    this.watched.clear();
    this.sync.dispose();
    this.typingBoard.dispose();
  }

  /** Resolves once every message handed in so far has been dealt with. */
  async idle(): Promise<void> {
    while (this.work.size) await Promise.allSettled([...this.work]);
    await this.book.flushed();
  }

  // ---- the mesh's callbacks ----

  peerUp(peer: string, kind: Reachability): void {
    if (this.disposed) return;
    // The hello below asks for what we miss: have the signature checkers up before it arrives.
    this.d.rules.prepare?.();
    this.d.store.getState().setPeer(peer, kind);
    this.sync.hello(peer);
  }

  peerDown(peer: string): void {
    this.d.store.getState().setPeer(peer, null);
    this.sync.peerDown(peer);
  }

  handleMessage(peer: string, msg: MeshMessage, _via: Via): void {
    if (this.disposed) return;
    switch (msg.t) {
      case 'hello':
        this.track(this.sync.answerHello(peer, msg));
        break;
      case 'ops': {
        // Frames are added one after another, but their signatures are checked as they arrive:
        // the checks are most of a synchronisation's work and run beside the frames before.
        const verdicts = this.checkEarly(peer, msg);
        this.queue(() => this.receiveFrame(peer, msg, verdicts));
        break;
      }
      case 'ack':
        this.sync.ack(peer, msg);
        break;
      case 'sync_end':
        // After the batches before it, so that they still count as history.
        this.queue(async () => this.sync.syncEnd(peer));
        break;
      case 'typing':
        if (
          typeof msg.ch === 'string' &&
          this.sync.shares(peer, msg.ch) &&
          this.d.access.mayView(peer, msg.ch)
        )
          this.typingBoard.typing(msg.ch, peer);
        break;
      case 'vspeak': {
        const room = typeof msg.ch === 'string' ? this.d.voiceRoomOf(msg.ch) : null;
        if (room && this.d.mesh.sharesRoom(peer, room))
          this.d.onSpeaking(peer, msg.ch as string, msg.s === true || msg.s === 1);
        break;
      }
      case 'file_req':
      case 'file_res':
        this.d.files.handleMessage(peer, msg);
        break;
    }
  }

  /** New device keys are known: verify flagged operations again and say hello anew. A burst of
   *  calls (one per loaded snapshot) makes one more pass, not one each. */
  keysChanged(): void {
    if (this.disposed) return;
    if (this.rekeying) {
      this.rekeyAgain = true;
      return;
    }
    this.rekeying = true;
    this.track(
      (async () => {
        try {
          do {
            this.rekeyAgain = false;
            await this.signPending();
            await this.reverify();
          } while (this.rekeyAgain);
        } finally {
          this.rekeying = false;
        }
        for (const peer of this.d.mesh.knownPeers())
          if (this.d.mesh.isReachable(peer)) this.sync.helloAgain(peer);
      })(),
    );
  }

  private async reverify(): Promise<void> {
    for (const ch of this.d.logs.channels()) {
      for (const op of this.d.logs.channel(ch).ops()) {
        if (!op.u) continue;
        if ((await this.d.rules.verify(op, this.d.keys)) !== 'valid') continue;
        const { u: _u, ...clean } = op;
        this.d.logs.update(ch, clean);
        const s = this.d.store.getState();
        s.bumpCounter('verified');
        s.bumpCounter('flagged', -1);
        this.changed(ch);
      }
    }
  }

  /** The signing key became available: sign and send what waited for it. */
  signerReady(): void {
    this.track(this.signPending());
  }

  // ---- the mailbox's sink ----

  ingest(channel: string, ops: Operation[], _from: string, history: boolean): Promise<void> {
    return this.queue(() => this.ingestOps(channel, ops, { history }));
  }

  knowsChannel(channel: string): boolean {
    return this.sync.roomOf(channel) !== null;
  }

  /** The mailbox changed delivery marks of a channel. */
  marksChanged(channel: string): void {
    this.book.changed(channel);
  }

  // ---- ChatService ----

  /** Answers the end of the channel's time on screen (a React effect takes it as its clean-up). */
  open(channel: string): () => void {
    this.watched.add(channel);
    this.active = channel;
    this.derive(channel);
    this.markRead(channel);
    return () => {
      if (this.active === channel) this.active = null;
    };
  }

  /** The channel the user looks at (null when none): its new messages are read at once. */
  setActive(channel: string | null): void {
    this.active = channel;
    if (channel) this.markRead(channel);
  }

  async send(channel: string, text: string, options: SendOptions = {}): Promise<void> {
    const question = assistantQuestion(text);
    if (question !== null) return this.askAssistant(channel, text, question);
    const m = this.uuid();
    let att: Attachment[] | undefined = options.attachments?.length ? options.attachments : undefined;
    if (att) att = await this.upload(m, att);
    this.typingThrottle.reset(channel);
    const { reply, thread, threadName, title, tags, poll, forward } = options;
    const op = this.create(channel, 'msg', {
      m,
      text,
      reply,
      att,
      th: thread,
      tn: threadName,
      title,
      tags,
      poll,
      fwd: forward,
    });
    await this.publish(channel, op);
  }

  async edit(channel: string, messageId: string, text: string): Promise<void> {
    const target = this.message(channel, messageId);
    if (!target || target.a !== this.d.me) throw new Error(NO_MESSAGE);
    await this.publish(channel, this.create(channel, 'edit', { m: messageId, text }));
  }

  async remove(channel: string, messageId: string): Promise<void> {
    const target = this.message(channel, messageId);
    if (!target) throw new Error(NO_MESSAGE);
    await this.publish(channel, this.create(channel, 'del', { m: messageId }));
    this.reportModeration(channel, target, 'delete');
  }

  async react(channel: string, messageId: string, emoji: string): Promise<void> {
    if (!this.message(channel, messageId)) throw new Error(NO_MESSAGE);
    let mine: Operation | undefined;
    for (const op of this.d.logs.channel(channel).ops())
      if (op.k === 'react' && op.m === messageId && op.a === this.d.me && op.emoji === emoji) mine = op;
    const add = !(mine && mine.add !== false);
    await this.publish(channel, this.create(channel, 'react', { m: messageId, emoji, add }));
  }

  async vote(channel: string, messageId: string, options: number[]): Promise<void> {
    if (!this.message(channel, messageId)) throw new Error(NO_MESSAGE);
    await this.publish(channel, this.create(channel, 'vote', { m: messageId, opt: options }));
  }

  async pin(channel: string, messageId: string, pinned: boolean): Promise<void> {
    const target = this.message(channel, messageId);
    if (!target) throw new Error(NO_MESSAGE);
    await this.publish(channel, this.create(channel, 'pin', { m: messageId, add: pinned }));
    this.reportModeration(channel, target, pinned ? 'pin' : 'unpin');
  }

  /** The newest undelivered own operations go to reachable peers and to the mailbox at once. */
  async retry(channel: string): Promise<void> {
    await this.signPending();
    const own = this.ownOrigin();
    if (!own) throw new Error(NOT_READY);
    const ops = this.ownSigned(channel, own, this.book.marks.delivered[channel] ?? 0).slice(-RETRY_LIMIT);
    if (!ops.length) return;
    this.book.clearFailed(
      channel,
      ops.map((op) => op.s),
    );
    this.sendOps(channel, ops);
    this.d.mailbox.enqueue(channel, ops);
    await this.d.mailbox.flush?.();
  }

  typing(channel: string): void {
    if (!this.typingThrottle.due(channel)) return;
    for (const peer of this.audience(channel)) this.d.mesh.sendTo(peer, { t: 'typing', ch: channel });
  }

  /** Our speaking in a voice room, told to the members of its server or conversation who are
   *  reachable, so those outside the room see it too. */
  relaySpeaking(voiceChannel: string, speaking: boolean): void {
    const room = this.d.voiceRoomOf(voiceChannel);
    if (!room) return;
    const { mesh } = this.d;
    for (const peer of mesh.knownPeers())
      if (mesh.sharesRoom(peer, room) && mesh.isReachable(peer))
        mesh.sendTo(peer, { t: 'vspeak', ch: voiceChannel, s: speaking });
  }

  attach(file: File): Promise<Attachment> {
    return this.d.files.add(file, true);
  }

  async fetchFile(attachment: Attachment): Promise<Blob> {
    const store = this.d.store.getState();
    try {
      const rec = await this.d.files.fetch(attachment, (p) => store.setFile(attachment.hash, p));
      store.setFile(attachment.hash, null);
      return rec.blob;
    } catch (e) {
      store.setFile(attachment.hash, { fraction: 0, error: errorText(e) });
      throw e;
    }
  }

  // ---- creating ----

  private ownOrigin(): string | null {
    const device = this.d.device();
    return device ? `${this.d.me}:${device}` : null;
  }

  /** Adds one of the user's own operations to the log; `local` ones never leave this device and may
   *  speak for the assistant. */
  private create(
    channel: string,
    kind: OpKind,
    fields: OperationFields,
    local?: { author: string },
  ): Operation {
    const base = this.ownOrigin();
    if (!base) throw new Error(NOT_READY);
    const origin = local ? `local:${base}` : base;
    const seq = this.d.logs.channel(channel).maxSeq(origin) + 1;
    const op = makeOperation(kind, fields, { origin, seq, channel, author: this.d.me, ts: this.d.now() });
    // The assistant's answer lives in the user's local origin under the assistant's own name.
    if (local) op.a = local.author;
    this.d.logs.add(channel, [op]);
    this.changed(channel);
    return op;
  }

  /** Signs an own operation and sends it; without a key it waits for `signerReady`. */
  private async publish(channel: string, op: Operation): Promise<void> {
    const signer = this.d.signer();
    if (!signer || this.signing.has(op.id)) return;
    this.signing.add(op.id);
    try {
      const signed = { ...op, sig: await this.d.rules.sign(op, signer) };
      this.d.logs.update(channel, signed);
      this.sendOps(channel, [signed]);
      this.d.mailbox.enqueue(channel, [signed]);
    } finally {
      this.signing.delete(op.id);
    }
  }

  private async signPending(): Promise<void> {
    const own = this.ownOrigin();
    if (!own || !this.d.signer()) return;
    for (const ch of this.d.logs.channels()) {
      const pending = this.d.logs
        .channel(ch)
        .ops()
        .filter((op) => op.o === own && !op.sig);
      for (const op of pending) await this.publish(ch, op);
    }
  }

  private ownSigned(channel: string, own: string, above: number): Operation[] {
    return this.d.logs
      .channel(channel)
      .ops()
      .filter((op) => op.o === own && op.s > above && op.sig)
      .sort((a, b) => a.s - b.s);
  }

  /** Reachable peers of the channel's room that may see it. */
  private audience(channel: string): string[] {
    const { mesh, access } = this.d;
    return mesh
      .knownPeers()
      .filter((p) => mesh.isReachable(p) && this.sync.shares(p, channel) && access.mayView(p, channel));
  }

  private sendOps(channel: string, ops: Operation[]): void {
    for (const peer of this.audience(channel)) this.d.mesh.sendTo(peer, { t: 'ops', ch: channel, ops });
  }

  private message(channel: string, messageId: string): Operation | undefined {
    return this.d.logs
      .channel(channel)
      .ops()
      .find((op) => op.k === 'msg' && op.m === messageId);
  }

  private async upload(key: string, att: Attachment[]): Promise<Attachment[]> {
    const store = this.d.store.getState();
    store.setUpload(key, { status: '', fraction: 0 });
    try {
      const out = await this.d.files.prepareForSend(att, (p) =>
        store.setUpload(key, { status: p.status ?? '', fraction: p.fraction }),
      );
      store.setUpload(key, null);
      return out;
    } catch (e) {
      store.setUpload(key, { status: errorText(e), fraction: 0 });
      throw e;
    }
  }

  private reportModeration(channel: string, target: Operation, action: ModerationEntry['action']): void {
    const guild = this.d.access.guildOf(channel);
    if (!guild || target.a === this.d.me) return;
    this.d
      .reportModeration({ guild, channel, action, messageId: target.m, authorId: target.a })
      .catch((e: unknown) => this.log(`moderation log: ${errorText(e)}`));
  }

  private async askAssistant(channel: string, text: string, question: string): Promise<void> {
    const context = assistantContext(this.d.logs.channel(channel).ops());
    const me = { author: this.d.me };
    const corvin = { author: ASSISTANT_USER };
    this.create(channel, 'msg', { m: this.uuid(), text }, me);
    const answerId = this.uuid();
    this.create(channel, 'msg', { m: answerId, text: '…', nm: ASSISTANT_NAME, bot: true }, corvin);
    const writer = new ThrottledWriter(this.d.clock, this.d.now, (t) =>
      this.create(channel, 'edit', { m: answerId, text: t }, corvin),
    );
    try {
      const answer = await this.d.ask({ prompt: question, context, onText: (t) => t && writer.update(t) });
      writer.finish(answer.trim() || '…');
    } catch (e) {
      writer.finish(`Corvin не ответил: ${errorText(e)}`);
    }
  }

  // ---- receiving ----

  private queue(fn: () => Promise<void>): Promise<void> {
    const next = this.inbox.then(fn).catch((e: unknown) => this.log(`p2p: ${errorText(e)}`));
    this.inbox = next;
    this.track(next);
    return next;
  }

  private track(p: Promise<unknown>): void {
    const guarded = p.catch((e: unknown) => this.log(`p2p: ${errorText(e)}`));
    this.work.add(guarded);
    void guarded.finally(() => this.work.delete(guarded));
  }

  /** Starts the signature checks of a frame's new operations; the rest of vetting waits its turn. */
  private checkEarly(peer: string, msg: MeshMessage): Map<unknown, Promise<Verdict>> | undefined {
    const ch = msg.ch;
    if (typeof ch !== 'string' || !Array.isArray(msg.ops) || !this.sync.shares(peer, ch)) return undefined;
    const { rules, logs, keys } = this.d;
    const log = logs.channel(ch);
    const verdicts = new Map<unknown, Promise<Verdict>>();
    for (const r of msg.ops as unknown[]) {
      if (!rules.acceptable(r, ch) || log.has(r.id) || verdicts.has(r)) continue;
      const verdict = rules.verify(r, keys);
      // A frame dropped before its turn (disposal) must not leave a rejection unhandled.
      verdict.catch(() => undefined);
      verdicts.set(r, verdict);
    }
    return verdicts;
  }

  private async receiveFrame(
    peer: string,
    msg: MeshMessage,
    verdicts?: Map<unknown, Promise<Verdict>>,
  ): Promise<void> {
    const ch = msg.ch;
    if (typeof ch !== 'string' || !Array.isArray(msg.ops) || !this.sync.shares(peer, ch)) return;
    const log = this.d.logs.channel(ch);
    const history = msg.sync === true && this.sync.isHistory(peer, ch, log.size === 0);
    await this.ingestOps(ch, msg.ops as unknown[], { history, base: msg.base, verdicts });
    this.d.mesh.sendTo(peer, { t: 'ack', ch, vec: log.vector() });
  }

  private async ingestOps(ch: string, raw: unknown[], opts: IngestOptions): Promise<void> {
    const { rules, logs, keys, access } = this.d;
    const log = logs.channel(ch);
    const seen = new Set<string>();
    const fresh: Operation[] = [];
    for (const r of raw) {
      if (!rules.acceptable(r, ch) || log.has(r.id) || seen.has(r.id)) continue;
      seen.add(r.id);
      fresh.push(r);
    }
    const now = this.d.now();
    const ctx = { rules, keys, now, permissions: (user: string) => access.permissions(user, ch) };
    const results = await Promise.all(fresh.map((op) => vet(op, ctx, opts.verdicts?.get(op))));
    const kept: Operation[] = [];
    // Counted here and raised once per counter: a store change per operation would have every
    // subscriber look again thousands of times during a synchronisation.
    const tally = { verified: 0, flagged: 0, droppedAccess: 0, droppedBad: 0 };
    for (const r of results) {
      if (r.keep) {
        kept.push(r.op);
        tally[r.flagged ? 'flagged' : 'verified'] += 1;
      } else if (r.reason === 'access') {
        tally.droppedAccess += 1;
      } else {
        tally.droppedBad += 1;
        if (r.reason === 'signature') this.log(INVALID_SIGNATURE_LOG);
      }
    }
    const store = this.d.store.getState();
    for (const [name, by] of Object.entries(tally) as [keyof typeof tally, number][])
      if (by > 0) store.bumpCounter(name, by);
    const base = opts.base === undefined ? null : vectorFrom(opts.base);
    if (base && Object.keys(base).length) logs.applyBase(ch, base);
    const { added } = logs.add(
      ch,
      kept.filter((op) => !log.has(op.id)),
    );
    if (added.length) this.afterAdd(ch, added, opts.history, now);
    this.changed(ch);
  }

  private afterAdd(ch: string, added: Operation[], history: boolean, now: number): void {
    const me = this.d.me;
    const all = this.d.logs.channel(ch).ops();
    const msgs = added.filter((op) => op.k === 'msg');
    msgs.forEach((op) => this.typingBoard.stopped(ch, op.a));
    this.automod(ch, msgs, all);
    if (history) return;
    let ownLatest = 0;
    const mine = new Set<string>();
    for (const op of all)
      if (op.k === 'msg' && op.a === me && !op.local) {
        mine.add(op.m);
        ownLatest = Math.max(ownLatest, op.ts);
      }
    const unread = countUnread(msgs, { me, readAt: this.d.readPointers.get(ch), ownLatest, mine });
    if (!unread.newest) return;
    if (ch === this.active) {
      this.d.readPointers.set(ch, unread.newest.ts);
      return;
    }
    this.d.store.getState().addUnread(ch, unread.count, unread.mentions);
    if (now - unread.newest.ts < NOTIFY_WINDOW_MS)
      this.d.notify({ channel: ch, op: unread.newest, mention: unread.newestMentions });
  }

  private automod(ch: string, msgs: Operation[], all: Operation[]): void {
    const snap = this.d.access.snapshot(ch);
    const guild = this.d.access.guildOf(ch);
    if (!snap?.automod?.enabled || !guild || !msgs.length) return;
    const byAuthor = new Map<string, Operation[]>();
    for (const e of all) {
      if (e.k !== 'msg') continue;
      const list = byAuthor.get(e.a);
      if (list) list.push(e);
      else byAuthor.set(e.a, [e]);
    }
    for (const op of msgs) {
      const history = (byAuthor.get(op.a) ?? [])
        .filter((e) => e.id !== op.id && e.ts <= op.ts)
        .slice(-HIDE_HISTORY)
        .map((e) => ({ time: e.ts, text: typeof e.text === 'string' ? e.text : '' }));
      this.d.automod.consider(
        snap,
        {
          opId: op.id,
          messageId: op.m,
          guildId: guild,
          channelId: ch,
          authorId: op.a,
          text: typeof op.text === 'string' ? op.text : '',
          time: op.ts,
          fromIntegration: isIntegration(op.a),
        },
        history,
      );
    }
  }

  // ---- deriving ----

  private markRead(channel: string): void {
    const ops = this.d.logs.channel(channel).ops();
    const newest = ops.length ? ops[ops.length - 1]!.ts : 0;
    this.d.readPointers.set(channel, Math.max(this.d.now(), newest));
    this.d.store.getState().markRead(channel);
  }

  private changed(channel: string): void {
    if (!this.watched.has(channel)) return;
    this.dirty.add(channel);
    if (this.deriveQueued) return;
    this.deriveQueued = true;
    queueMicrotask(() => {
      this.deriveQueued = false;
      const chans = [...this.dirty];
      this.dirty.clear();
      chans.forEach((ch) => this.derive(ch));
    });
  }

  private derive(channel: string): void {
    const { access, logs, store } = this.d;
    const log = logs.channel(channel);
    const ctx: DeriveContext = {
      me: this.d.me,
      channel,
      permissions: (user) => access.permissions(user, channel),
      slowmodeSeconds: access.slowmodeSeconds(channel),
      hidden: (op, earlier) => access.hidden(channel, op, earlier),
    };
    const out = this.d.derive(log.ops(), ctx);
    const own = this.ownOrigin();
    const delivery: ChannelView['delivery'] = {};
    if (own)
      for (const msg of Object.values(out.byId)) {
        if (msg.origin !== own) continue;
        const op = log.get(`${msg.origin}#${msg.seq}`);
        if (op) delivery[msg.id] = this.d.deliveryOf(op, own, this.book.marks);
      }
    store.getState().setChannel(channel, {
      entries: out.entries,
      pins: out.pins,
      threads: out.threads,
      delivery,
      syncing: this.sync.isSyncing(channel),
    });
  }
}
