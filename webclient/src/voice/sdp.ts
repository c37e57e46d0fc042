// Opus tuning written into every outgoing offer and answer. Small rooms get 10 ms packets at a
// constant bit rate; lossy links and larger rooms get 20 ms packets with discontinuous
// transmission, which halves the packet rate and lets FEC do more of the work.

export interface OpusTuning {
  lossy: boolean;
  /** other participants in the room */
  others: number;
}

export function packetTimeMs(t: OpusTuning): number {
  return !t.lossy && t.others <= 6 ? 10 : 20;
}

function opusParams(lossy: boolean): [string, string][] {
  const common: [string, string][] = [
    ['minptime', '10'],
    ['useinbandfec', '1'],
    ['stereo', '0'],
  ];
  return lossy ? [...common, ['usedtx', '1'], ['cbr', '0']] : [...common, ['usedtx', '0'], ['cbr', '1']];
}

function mergeFmtp(params: string, extra: [string, string][]): string {
  const entries: [string, string][] = [];
  for (const part of params.split(';')) {
    const p = part.trim();
    if (!p) continue;
    const eq = p.indexOf('=');
    const key = eq < 0 ? p : p.slice(0, eq);
    const value = eq < 0 ? '' : p.slice(eq + 1);
    entries.push([key, value]);
  }
  for (const [k, v] of extra) {
    const at = entries.findIndex(([key]) => key.toLowerCase() === k);
    if (at >= 0) entries[at] = [k, v];
    else entries.push([k, v]);
  }
  return entries.map(([k, v]) => (v === '' ? k : `${k}=${v}`)).join(';');
}

export function adjustOpusSdp(sdp: string, tuning: OpusTuning): string {
  const eol = sdp.includes('\r\n') ? '\r\n' : '\n';
  const endsWithEol = sdp.endsWith(eol);
  const lines = sdp.split(eol);
  if (endsWithEol) lines.pop();
  const ptime = `a=ptime:${packetTimeMs(tuning)}`;
  const extra = opusParams(tuning.lossy);

  // Split into the session part and media sections so that each audio section is handled alone.
  const sections: string[][] = [[]];
  for (const line of lines) {
    if (line.startsWith('m=')) sections.push([]);
    sections[sections.length - 1]!.push(line);
  }
  const out: string[] = [];
  for (const [index, section] of sections.entries()) {
    if (index === 0 || !section[0]!.startsWith('m=audio')) {
      out.push(...section);
      continue;
    }
    const opus = new Set<string>();
    for (const line of section) {
      const m = /^a=rtpmap:(\d+) opus\/48000/i.exec(line);
      if (m) opus.add(m[1]!);
    }
    const seenFmtp = new Set<string>();
    let hadPtime = false;
    const result: string[] = [];
    for (const line of section) {
      if (line.startsWith('a=ptime:')) {
        if (!hadPtime) result.push(ptime);
        hadPtime = true;
        continue;
      }
      const fmtp = /^a=fmtp:(\d+) ?(.*)$/.exec(line);
      if (fmtp && opus.has(fmtp[1]!)) {
        seenFmtp.add(fmtp[1]!);
        result.push(`a=fmtp:${fmtp[1]} ${mergeFmtp(fmtp[2] ?? '', extra)}`);
        continue;
      }
      result.push(line);
      const rtpmap = /^a=rtpmap:(\d+) opus\/48000/i.exec(line);
      if (rtpmap && !section.some((l) => l.startsWith(`a=fmtp:${rtpmap[1]} `))) {
        seenFmtp.add(rtpmap[1]!);
        result.push(`a=fmtp:${rtpmap[1]} ${mergeFmtp('', extra)}`);
      }
    }
    if (!hadPtime) result.push(ptime);
    out.push(...result);
  }
  return out.join(eol) + (endsWithEol ? eol : '');
}
