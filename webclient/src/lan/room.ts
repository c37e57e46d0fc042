// A LAN room as the service keeps it, and the tunnel configuration each member builds from it. The
// configuration is installed with administrator rights, so every value a member handed in is
// checked here against the narrow form the desktop program's checker takes: a member whose key,
// address or endpoint does not fit is left out instead of spoiling everyone's tunnel.

export interface LanMember {
  userId: string;
  name: string;
  ip: string;
  publicKey: string;
  /** "host:port" others reach the member at; null while it waits */
  endpoint: string | null;
}

export interface LanRoom {
  id: string;
  name: string;
  subnet: string;
  listenPort: number;
  creatorId: string;
  members: LanMember[];
}

const KEY = /^[A-Za-z0-9+/]{43}=$/;
const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;

export const validKey = (k: string): boolean => KEY.test(k);

export function validIpv4(ip: string): boolean {
  const m = IPV4.exec(ip);
  return !!m && m.slice(1).every((p) => Number(p) <= 255);
}

/** host:port with the host a name, an IPv4 address or a bracketed IPv6 address. */
export function validEndpoint(ep: string): boolean {
  const colon = ep.lastIndexOf(':');
  if (colon <= 0) return false;
  const port = ep.slice(colon + 1);
  if (!/^\d{1,5}$/.test(port) || Number(port) < 1 || Number(port) > 65535) return false;
  const host = ep.slice(0, colon);
  if (host.length > 253) return false;
  if (host.startsWith('[')) return /^\[[0-9A-Fa-f:.]+\]$/.test(host);
  return /^[A-Za-z0-9.-]+$/.test(host);
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

function parseMember(v: unknown): LanMember | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  const userId = str(o.user_id);
  if (!userId) return null;
  return {
    userId,
    name: str(o.name) || userId.slice(0, 8),
    ip: str(o.ip),
    publicKey: str(o.public_key),
    endpoint: typeof o.endpoint === 'string' && o.endpoint ? o.endpoint : null,
  };
}

/** A room object of the service (also accepted wrapped as {room}); null for none or garbage. */
export function parseRoom(v: unknown): LanRoom | null {
  if (!v || typeof v !== 'object') return null;
  let o = v as Record<string, unknown>;
  if (!('id' in o) && 'room' in o) {
    if (!o.room || typeof o.room !== 'object') return null;
    o = o.room as Record<string, unknown>;
  }
  const id = str(o.id);
  if (!id) return null;
  const port = typeof o.listen_port === 'number' ? o.listen_port : Number(o.listen_port);
  return {
    id,
    name: str(o.name),
    subnet: str(o.subnet),
    listenPort: Number.isInteger(port) ? port : 0,
    creatorId: str(o.creator_id),
    members: (Array.isArray(o.members) ? o.members : [])
      .map(parseMember)
      .filter((m): m is LanMember => m !== null),
  };
}

/** "ctlan-" and the first 8 hexadecimal digits of the room id without dashes. */
export function tunnelName(roomId: string): string {
  return `ctlan-${roomId.replace(/-/g, '').slice(0, 8)}`;
}

/** The prefix length of "a.b.c.d/n", 24 when it has none. */
export function prefixOf(subnet: string): number {
  const m = /\/(\d{1,2})$/.exec(subnet.trim());
  const n = m ? Number(m[1]) : NaN;
  return Number.isInteger(n) && n >= 0 && n <= 32 ? n : 24;
}

/** Control characters blanked, the ends trimmed, at most 40 characters. */
export function cleanName(name: string): string {
  // eslint-disable-next-line no-control-regex
  return [...name.replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]/g, ' ').trim()].slice(0, 40).join('');
}

export interface BuiltConfig {
  text: string;
  /** members left out because something they handed in does not fit a configuration */
  skipped: string[];
}

/**
 * The user's tunnel configuration: its own interface, then one peer per other member. Null when the
 * user is not in the room or the room gives no usable address for it.
 */
export function buildConfig(room: LanRoom, selfId: string, privateKey: string): BuiltConfig | null {
  const self = room.members.find((m) => m.userId === selfId);
  if (!self || !validIpv4(self.ip) || !validKey(privateKey)) return null;
  const lines = [
    `# Corvin Tide LAN-комната «${cleanName(room.name)}» — ${cleanName(room.subnet)}`,
    '[Interface]',
    `PrivateKey = ${privateKey}`,
    `Address = ${self.ip}/${prefixOf(room.subnet)}`,
  ];
  if (room.listenPort >= 1024 && room.listenPort <= 65535) lines.push(`ListenPort = ${room.listenPort}`);
  const skipped: string[] = [];
  for (const m of room.members) {
    if (m.userId === selfId) continue;
    if (!validKey(m.publicKey) || !validIpv4(m.ip) || (m.endpoint !== null && !validEndpoint(m.endpoint))) {
      skipped.push(m.userId);
      continue;
    }
    lines.push(
      '',
      `# ${cleanName(m.name)}`,
      '[Peer]',
      `PublicKey = ${m.publicKey}`,
      `AllowedIPs = ${m.ip}/32`,
    );
    if (m.endpoint) lines.push(`Endpoint = ${m.endpoint}`);
    lines.push('PersistentKeepalive = 25');
  }
  return { text: lines.join('\r\n') + '\r\n', skipped };
}
