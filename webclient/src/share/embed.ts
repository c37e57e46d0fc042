// The stream embed page: which outside live stream a query names, the official embeddable player
// address for it, and the page address the client builds from a stream link. Every query value is
// checked against a strict pattern, so nothing from the link reaches the player address unchecked.

export const NOT_FOUND = 'Трансляция не найдена или эта площадка не поддерживается.';
export const DEFAULT_FRAME_TITLE = 'Трансляция';
export const TITLE_MAX = 120;

export interface EmbedPlan {
  src: string;
  openUrl: string;
  openLabel: string;
  frameTitle: string;
  documentTitle: string | null;
}

const TWITCH_CHANNEL = /^[A-Za-z0-9_]{3,25}$/;
const TWITCH_VIDEO = /^v?(\d{1,20})$/;
const TWITCH_CLIP = /^[\w-]{1,100}$/;
const YT_VIDEO = /^[\w-]{11}$/;
const YT_CHANNEL = /^UC[\w-]{22}$/;
const DIGITS = /^\d{1,20}$/;

function truthy(v: string | null): boolean {
  return v === '1' || v === 'true';
}

/** The player for a query, or null when no valid combination is given. */
export function planEmbed(search: string, pageHost: string, siteHosts: readonly string[]): EmbedPlan | null {
  const q = new URLSearchParams(search);
  const platform = q.get('platform') ?? 'twitch';
  const muted = truthy(q.get('muted'));
  const rawTitle = (q.get('title') ?? '').slice(0, TITLE_MAX);
  const title = rawTitle.trim() ? rawTitle : null;
  const base = {
    frameTitle: title ?? DEFAULT_FRAME_TITLE,
    documentTitle: title ? `${title} — Corvin Tide` : null,
  };
  if (platform === 'twitch') {
    const parents = [...new Set([pageHost, ...siteHosts].filter(Boolean))];
    const params = new URLSearchParams();
    for (const p of parents) params.append('parent', p);
    params.set('autoplay', 'true');
    if (muted) params.set('muted', 'true');
    const channel = q.get('channel');
    const video = q.get('video');
    const clip = q.get('clip');
    if (channel && TWITCH_CHANNEL.test(channel)) {
      const c = channel.toLowerCase();
      return {
        ...base,
        src: `https://player.twitch.tv/?channel=${c}&${params}`,
        openUrl: `https://www.twitch.tv/${c}`,
        openLabel: 'Открыть на Twitch',
      };
    }
    const vm = video ? TWITCH_VIDEO.exec(video) : null;
    if (vm) {
      return {
        ...base,
        src: `https://player.twitch.tv/?video=v${vm[1]}&${params}`,
        openUrl: `https://www.twitch.tv/videos/${vm[1]}`,
        openLabel: 'Открыть на Twitch',
      };
    }
    if (clip && TWITCH_CLIP.test(clip)) {
      return {
        ...base,
        src: `https://clips.twitch.tv/embed?clip=${clip}&${params}`,
        openUrl: `https://clips.twitch.tv/${clip}`,
        openLabel: 'Открыть на Twitch',
      };
    }
    return null;
  }
  if (platform === 'youtube') {
    const params = new URLSearchParams({ autoplay: '1', rel: '0', playsinline: '1' });
    if (muted) params.set('mute', '1');
    const video = q.get('video');
    const channel = q.get('channel');
    if (video && YT_VIDEO.test(video)) {
      const start = q.get('start');
      if (start && DIGITS.test(start)) params.set('start', start);
      return {
        ...base,
        src: `https://www.youtube-nocookie.com/embed/${video}?${params}`,
        openUrl: `https://www.youtube.com/watch?v=${video}${start && DIGITS.test(start) ? `&t=${start}s` : ''}`,
        openLabel: 'Открыть на YouTube',
      };
    }
    if (channel && YT_CHANNEL.test(channel)) {
      params.set('channel', channel);
      return {
        ...base,
        src: `https://www.youtube-nocookie.com/embed/live_stream?${params}`,
        openUrl: `https://www.youtube.com/channel/${channel}/live`,
        openLabel: 'Открыть на YouTube',
      };
    }
  }
  return null;
}

/** Seconds of a YouTube time value: "90", "90s", "1m30s", "1h2m3s". */
function youtubeSeconds(t: string | null): string | null {
  if (!t) return null;
  if (DIGITS.test(t)) return t;
  const m = /^(?:(\d{1,6})h)?(?:(\d{1,6})m)?(?:(\d{1,9})s)?$/.exec(t);
  if (!m || !(m[1] || m[2] || m[3])) return null;
  return String(Number(m[1] ?? 0) * 3600 + Number(m[2] ?? 0) * 60 + Number(m[3] ?? 0));
}

/**
 * The embed page address (relative to the client) for a stream link, or null for links it does
 * not play (those open in the browser).
 */
export function embedPageFor(link: string, opts: { title?: string; muted?: boolean } = {}): string | null {
  let u: URL;
  try {
    u = new URL(link);
  } catch {
    return null;
  }
  if (u.protocol !== 'https:' && u.protocol !== 'http:') return null;
  const host = u.hostname.toLowerCase().replace(/^(www\.|m\.)/, '');
  const parts = u.pathname.split('/').filter(Boolean);
  const q = new URLSearchParams();
  if (host === 'twitch.tv') {
    q.set('platform', 'twitch');
    if (parts[0] === 'videos' && parts[1] && TWITCH_VIDEO.test(parts[1])) q.set('video', parts[1]);
    else if (parts[1] === 'clip' && parts[2] && TWITCH_CLIP.test(parts[2])) q.set('clip', parts[2]);
    else if (parts.length === 1 && TWITCH_CHANNEL.test(parts[0]!)) q.set('channel', parts[0]!.toLowerCase());
    else return null;
  } else if (host === 'clips.twitch.tv') {
    if (parts.length !== 1 || !TWITCH_CLIP.test(parts[0]!)) return null;
    q.set('platform', 'twitch');
    q.set('clip', parts[0]!);
  } else if (host === 'youtube.com' || host === 'youtu.be' || host === 'youtube-nocookie.com') {
    let id: string | null = null;
    if (host === 'youtu.be') id = parts[0] ?? null;
    else if (parts[0] === 'watch') id = u.searchParams.get('v');
    else if (['shorts', 'embed', 'live'].includes(parts[0] ?? '')) id = parts[1] ?? null;
    if (!id || !YT_VIDEO.test(id)) return null;
    q.set('platform', 'youtube');
    q.set('video', id);
    const start = youtubeSeconds(u.searchParams.get('t') ?? u.searchParams.get('start'));
    if (start) q.set('start', start);
  } else {
    return null;
  }
  const title = opts.title?.slice(0, TITLE_MAX);
  if (title) q.set('title', title);
  if (opts.muted) q.set('muted', '1');
  return `embed/stream.html?${q}`;
}
