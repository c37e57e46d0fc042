// The local replay of a match, fetched from the desktop host for analysis. Anything that goes wrong
// (no host, no file, a file that cannot be read) is "not found": the user then picks the file.
type Invoke = <T>(command: string, args: Record<string, unknown>) => Promise<T>;

interface HostReplay {
  filename?: unknown;
  bytes_base64?: unknown;
}

function bytesOf(base64: string): Uint8Array<ArrayBuffer> {
  const text = atob(base64);
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out;
}

export async function findLocalReplay(
  invoke: Invoke | null,
  matchId: string,
  outcomeId: string,
): Promise<File | null> {
  if (!invoke) return null;
  try {
    const found = await invoke<HostReplay | null>('find_cs2_replay', { matchId, outcomeId });
    if (!found || typeof found.filename !== 'string' || typeof found.bytes_base64 !== 'string') return null;
    return new File([bytesOf(found.bytes_base64)], found.filename, { type: 'application/octet-stream' });
  } catch {
    return null;
  }
}
