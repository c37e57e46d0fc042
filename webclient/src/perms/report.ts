// Moderators' clients report auto-moderation hits on fresh incoming messages to the server.
import { P } from './bits';
import { autoModerate, type EarlierMessage } from './automod';
import { basePermissions, exempt, type AccessSnapshot } from './snapshot';

export interface IncomingMessage {
  opId: string;
  messageId: string;
  guildId: string;
  channelId: string;
  authorId: string;
  text: string;
  time: number;
  fromIntegration: boolean;
}

export interface ReporterDeps {
  me: () => string | null;
  now: () => number;
  siteDomains: string[];
  post: (path: string, body: unknown) => Promise<unknown>;
}

export const REPORT_MEMORY = 500;
export const FRESH_MS = 60_000;

export class AutomodReporter {
  private reported = new Set<string>();

  constructor(private readonly deps: ReporterDeps) {}

  /** Returns the rule reported, or null when nothing was sent. */
  consider(snap: AccessSnapshot | undefined, msg: IncomingMessage, history: EarlierMessage[]): string | null {
    const me = this.deps.me();
    if (!snap?.automod?.enabled || !me) return null;
    if (!(basePermissions(snap, me) & P.MODERATE_MEMBERS)) return null;
    if (msg.authorId === me || msg.fromIntegration || this.reported.has(msg.opId)) return null;
    if (this.deps.now() - msg.time >= FRESH_MS || exempt(snap, msg.authorId)) return null;
    const rule = autoModerate(snap.automod, {
      text: msg.text,
      time: msg.time,
      history,
      siteDomains: this.deps.siteDomains,
    });
    if (!rule) return null;
    if (this.reported.size >= REPORT_MEMORY) this.reported.clear();
    this.reported.add(msg.opId);
    const body: Record<string, unknown> = { rule, channel_id: msg.channelId, user_id: msg.authorId };
    if (rule === 'illegal') {
      body.text = msg.text;
      body.message_id = msg.messageId;
    }
    this.deps
      .post(`/api/v1/guilds/${encodeURIComponent(msg.guildId)}/automod/trigger`, body)
      .catch(() => undefined);
    return rule;
  }
}
