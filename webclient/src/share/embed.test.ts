import { describe, expect, it } from 'vitest';
import { embedPageFor, planEmbed } from './embed';

const plan = (q: string) => planEmbed(q, 'app.example', ['site.example', 'app.example']);

describe('embed page', () => {
  it.each([
    [
      '?channel=Some_Streamer',
      'https://player.twitch.tv/?channel=some_streamer&parent=app.example&parent=site.example&autoplay=true',
    ],
    [
      '?platform=twitch&video=v123&muted=1',
      'https://player.twitch.tv/?video=v123&parent=app.example&parent=site.example&autoplay=true&muted=true',
    ],
    [
      '?clip=Funny-Clip_1',
      'https://clips.twitch.tv/embed?clip=Funny-Clip_1&parent=app.example&parent=site.example&autoplay=true',
    ],
    [
      '?platform=youtube&video=dQw4w9WgXcQ&start=42&muted=true',
      'https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0&playsinline=1&mute=1&start=42',
    ],
    [
      `?platform=youtube&channel=UC${'a'.repeat(22)}`,
      `https://www.youtube-nocookie.com/embed/live_stream?autoplay=1&rel=0&playsinline=1&channel=UC${'a'.repeat(22)}`,
    ],
  ])('%s plays %s', (q, src) => {
    expect(plan(q)?.src).toBe(src);
  });

  it.each([
    ['?channel=ab'],
    ['?channel=bad%20name&video=x1'],
    ['?platform=youtube&video=short'],
    [`?platform=youtube&channel=UC${'a'.repeat(21)}`],
    ['?platform=vimeo&video=1'],
    ['?clip=%3Cscript%3E'],
    ['?video=v123456789012345678901'],
  ])('%s is not found', (q) => {
    expect(plan(q)).toBeNull();
  });

  it('ignores a start that is not digits and sets the titles', () => {
    const p = plan(`?platform=youtube&video=dQw4w9WgXcQ&start=1;x&title=${'T'.repeat(130)}`)!;
    expect(p.src).not.toContain('start');
    expect(p.frameTitle).toBe('T'.repeat(120));
    expect(p.documentTitle).toBe(`${'T'.repeat(120)} — Corvin Tide`);
    expect(p.openLabel).toBe('Открыть на YouTube');
    expect(plan('?channel=abc')).toMatchObject({
      frameTitle: 'Трансляция',
      documentTitle: null,
      openLabel: 'Открыть на Twitch',
    });
  });
});

describe('page address from a stream link', () => {
  it.each([
    ['https://www.twitch.tv/SomeOne', 'embed/stream.html?platform=twitch&channel=someone'],
    ['https://twitch.tv/videos/987', 'embed/stream.html?platform=twitch&video=987'],
    ['https://www.twitch.tv/someone/clip/Abc-1', 'embed/stream.html?platform=twitch&clip=Abc-1'],
    ['https://clips.twitch.tv/Abc-1', 'embed/stream.html?platform=twitch&clip=Abc-1'],
    [
      'https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1m30s',
      'embed/stream.html?platform=youtube&video=dQw4w9WgXcQ&start=90',
    ],
    ['https://youtu.be/dQw4w9WgXcQ?t=42', 'embed/stream.html?platform=youtube&video=dQw4w9WgXcQ&start=42'],
    ['https://www.youtube.com/shorts/dQw4w9WgXcQ', 'embed/stream.html?platform=youtube&video=dQw4w9WgXcQ'],
    ['https://www.youtube.com/live/dQw4w9WgXcQ', 'embed/stream.html?platform=youtube&video=dQw4w9WgXcQ'],
    ['https://www.youtube.com/embed/dQw4w9WgXcQ', 'embed/stream.html?platform=youtube&video=dQw4w9WgXcQ'],
  ])('%s', (link, want) => {
    expect(embedPageFor(link)).toBe(want);
  });

  it.each([
    ['https://example.com/x'],
    ['javascript:alert(1)'],
    ['https://www.twitch.tv/directory/game/x'],
    ['not a link'],
  ])('%s opens in the browser', (link) => {
    expect(embedPageFor(link)).toBeNull();
  });

  it('adds a cut title and the muted flag', () => {
    const page = embedPageFor('https://twitch.tv/abc', { title: 'x'.repeat(200), muted: true })!;
    const q = new URLSearchParams(page.split('?')[1]);
    expect(q.get('title')).toHaveLength(120);
    expect(q.get('muted')).toBe('1');
  });
});
