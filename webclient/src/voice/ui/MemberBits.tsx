// Small pieces the room screen and the channel list share: the avatar with its speaking ring and
// the icons of a member's own and the server's mute and deafen.

import { initials } from '../roster';

export function VoiceAvatar({
  name,
  url,
  speaking,
  size = 32,
}: {
  name: string;
  url?: string | null;
  speaking: boolean;
  size?: number;
}) {
  return (
    <span
      className={speaking ? 'ct-voice-avatar ct-speaking' : 'ct-voice-avatar'}
      style={{ width: size, height: size, fontSize: Math.round(size * 0.4) }}
      aria-hidden="true"
    >
      {url ? <img src={url} alt="" width={size} height={size} /> : initials(name)}
    </span>
  );
}

function MicOff() {
  return (
    <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
      <path
        fill="currentColor"
        d="M12 14a3 3 0 0 0 3-3V5a3 3 0 0 0-6 0v6a3 3 0 0 0 3 3zm5-3a5 5 0 0 1-10 0H5a7 7 0 0 0 6 6.9V21h2v-3.1A7 7 0 0 0 19 11z"
      />
      <path stroke="currentColor" strokeWidth="2.2" d="M4 3l16 18" />
    </svg>
  );
}

function HeadphonesOff() {
  return (
    <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
      <path
        fill="currentColor"
        d="M12 3a9 9 0 0 0-9 9v7a2 2 0 0 0 2 2h2v-8H5v-1a7 7 0 0 1 14 0v1h-2v8h2a2 2 0 0 0 2-2v-7a9 9 0 0 0-9-9z"
      />
      <path stroke="currentColor" strokeWidth="2.2" d="M4 3l16 18" />
    </svg>
  );
}

export interface FlagSet {
  muted: boolean;
  deafened: boolean;
  serverMuted: boolean;
  serverDeafened: boolean;
}

/**
 * The server's flags win over the member's own: a member the server muted shows the server mark
 * even when they also muted themselves, so moderators see what they did.
 */
export function VoiceFlags({ f }: { f: FlagSet }) {
  const marks: { kind: string; label: string; icon: React.ReactNode }[] = [];
  if (f.serverMuted)
    marks.push({ kind: 'server-muted', label: 'Микрофон выключен сервером', icon: <MicOff /> });
  else if (f.muted) marks.push({ kind: 'muted', label: 'Микрофон выключен', icon: <MicOff /> });
  if (f.serverDeafened)
    marks.push({ kind: 'server-deafened', label: 'Звук выключен сервером', icon: <HeadphonesOff /> });
  else if (f.deafened) marks.push({ kind: 'deafened', label: 'Звук выключен', icon: <HeadphonesOff /> });
  if (marks.length === 0) return null;
  return (
    <span className="ct-voice-flags">
      {marks.map((m) => (
        <span key={m.kind} className={`ct-voice-flag ${m.kind}`} data-flag={m.kind} title={m.label}>
          {m.icon}
          <span className="sr-only">{m.label}</span>
        </span>
      ))}
    </span>
  );
}
