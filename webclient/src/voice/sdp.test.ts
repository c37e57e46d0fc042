import { describe, expect, it } from 'vitest';
import { adjustOpusSdp, packetTimeMs } from './sdp';

const offer = [
  'v=0',
  'o=- 1 2 IN IP4 127.0.0.1',
  's=-',
  't=0 0',
  'm=audio 9 UDP/TLS/RTP/SAVPF 111 63 0',
  'c=IN IP4 0.0.0.0',
  'a=rtpmap:111 opus/48000/2',
  'a=fmtp:111 minptime=20;useinbandfec=0;usedtx=1',
  'a=rtpmap:63 red/48000/2',
  'a=fmtp:63 111/111',
  'a=rtpmap:0 PCMU/8000',
  'a=ptime:20',
  'a=ptime:40',
  'm=video 9 UDP/TLS/RTP/SAVPF 96',
  'a=rtpmap:96 VP8/90000',
  'a=ptime:30',
  'm=audio 9 UDP/TLS/RTP/SAVPF 109',
  'a=rtpmap:109 OPUS/48000/2',
  '',
];

describe('adjustOpusSdp', () => {
  it.each([
    ['normal, small room', false, 3, 'minptime=10;useinbandfec=1;usedtx=0;stereo=0;cbr=1', 10],
    ['normal, 7 others', false, 7, 'minptime=10;useinbandfec=1;usedtx=0;stereo=0;cbr=1', 20],
    ['lossy', true, 1, 'minptime=10;useinbandfec=1;usedtx=1;stereo=0;cbr=0', 20],
  ])('%s', (_name, lossy, others, fmtp, ptime) => {
    for (const eol of ['\r\n', '\n']) {
      const out = adjustOpusSdp(offer.join(eol), { lossy, others });
      const lines = out.split(eol);
      expect(out.endsWith(eol)).toBe(true);
      expect(out.replace(/\r\n/g, '')).not.toContain('\r');
      if (eol === '\n') expect(out).not.toContain('\r');
      else
        expect(
          out
            .split('\n')
            .slice(0, -1)
            .every((l) => l.endsWith('\r')),
        ).toBe(true);
      expect(lines).toContain(`a=fmtp:111 ${fmtp}`);
      // the payload without an fmtp line gets one right after its rtpmap
      const at = lines.indexOf('a=rtpmap:109 OPUS/48000/2');
      expect(lines[at + 1]).toBe(
        `a=fmtp:109 minptime=10;useinbandfec=1;stereo=0;${lossy ? 'usedtx=1;cbr=0' : 'usedtx=0;cbr=1'}`,
      );
      // non-opus payloads untouched
      expect(lines).toContain('a=fmtp:63 111/111');
      // one ptime per audio section, video section untouched
      expect(lines.filter((l) => l === `a=ptime:${ptime}`)).toHaveLength(2);
      expect(lines).toContain('a=ptime:30');
      expect(lines).not.toContain('a=ptime:40');
    }
  });

  it('keeps an SDP without audio unchanged', () => {
    const sdp = 'v=0\r\nm=video 9 RTP 96\r\na=rtpmap:96 VP8/90000\r\n';
    expect(adjustOpusSdp(sdp, { lossy: false, others: 1 })).toBe(sdp);
  });

  it.each([
    [false, 0, 10],
    [false, 6, 10],
    [false, 7, 20],
    [true, 1, 20],
  ])('packet time lossy=%s others=%i -> %i ms', (lossy, others, p) => {
    expect(packetTimeMs({ lossy, others })).toBe(p);
  });
});
