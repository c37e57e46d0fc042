// Voice message to text. The desktop host posts each chunk to the speech service itself; without
// it (or when no chunk reached it) the chunks go to the community service. Finished transcripts
// are kept per recording so that showing one again costs nothing.
import type { KeyValueStore } from '../../core/storage';
import {
  SILENCE_TEXT,
  TARGET_RATE,
  isSilent,
  joinTranscripts,
  mixToMono,
  normaliseGain,
  pcm16Base64,
  removeMean,
  resampleLinear,
  splitChunks,
} from './prepare';

export const TRANSCRIPT_CACHE_KEY = 'ct-media-transcripts-v1';
export const TRANSCRIBE_FAILED = 'Не удалось расшифровать запись. Проверьте подключение к сети.';
export const SPEECH_LANG = 'ru-RU';
const CACHE_LIMIT = 200;

export interface DecodedAudio {
  sampleRate: number;
  channels: Float32Array[];
}

export interface TranscribeDeps {
  /** The recording's audio decoded (in the page: an AudioContext's decodeAudioData). */
  decode(bytes: ArrayBuffer): Promise<DecodedAudio>;
  /** The desktop host's command call, or null outside the desktop program. */
  invoke: (<T>(command: string, args: Record<string, unknown>) => Promise<T>) | null;
  /** POST to the service's API; answers the parsed body. */
  post<T>(path: string, body: unknown): Promise<T>;
  storage: KeyValueStore;
}

export interface Recording {
  /** Identifies the recording in the cache (a message or attachment id). */
  id: string;
  bytes: ArrayBuffer;
  kind: string;
}

type Cache = Record<string, string>;

function readCache(storage: KeyValueStore): Cache {
  try {
    const v = JSON.parse(storage.getItem(TRANSCRIPT_CACHE_KEY) ?? '{}') as unknown;
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Cache) : {};
  } catch {
    return {};
  }
}

function remember(storage: KeyValueStore, id: string, text: string): void {
  const cache = readCache(storage);
  delete cache[id];
  cache[id] = text;
  const ids = Object.keys(cache);
  for (const old of ids.slice(0, Math.max(0, ids.length - CACHE_LIMIT))) delete cache[old];
  storage.setItem(TRANSCRIPT_CACHE_KEY, JSON.stringify(cache));
}

/** The 16 kHz chunks of a recording, or null when it holds no speech. */
export function speechChunks(audio: DecodedAudio): Float32Array[] | null {
  const mono = removeMean(resampleLinear(mixToMono(audio.channels), audio.sampleRate, TARGET_RATE));
  if (isSilent(mono)) return null;
  const chunks = splitChunks(normaliseGain(mono));
  return chunks.length ? chunks : null;
}

function usable(text: unknown): text is string {
  return typeof text === 'string' && text.trim() !== '' && text.trim() !== SILENCE_TEXT;
}

/** Through the host, one chunk after another; null when no chunk reached it. */
async function viaHost(deps: TranscribeDeps, pcm: string[]): Promise<string[] | null> {
  if (!deps.invoke) return null;
  const texts: string[] = [];
  let reached = false;
  for (const pcmBase64 of pcm) {
    try {
      const text = await deps.invoke<string>('transcribe_pcm_l16', {
        pcmBase64,
        sampleRate: TARGET_RATE,
        lang: SPEECH_LANG,
      });
      reached = true;
      if (usable(text)) texts.push(text);
    } catch {
      // A failed chunk is left out; the others still make a transcript.
    }
  }
  return reached ? texts : null;
}

async function viaService(deps: TranscribeDeps, pcm: string[], chunks: Float32Array[], kind: string) {
  const texts: string[] = [];
  for (let i = 0; i < pcm.length; i++) {
    const answer = await deps.post<{ text?: unknown }>('/api/v1/voice/transcribe', {
      pcm_base64: pcm[i],
      sample_rate: TARGET_RATE,
      lang: SPEECH_LANG,
      duration_sec: (chunks[i]?.length ?? 0) / TARGET_RATE,
      kind,
    });
    if (usable(answer?.text)) texts.push(answer.text);
  }
  return texts;
}

/** The recording's text, or SILENCE_TEXT; rejects with TRANSCRIBE_FAILED when no way worked. */
export async function transcribeRecording(deps: TranscribeDeps, rec: Recording): Promise<string> {
  const cached = readCache(deps.storage)[rec.id];
  if (typeof cached === 'string') return cached;
  let chunks: Float32Array[] | null;
  try {
    chunks = speechChunks(await deps.decode(rec.bytes));
  } catch {
    throw new Error(TRANSCRIBE_FAILED);
  }
  let text = SILENCE_TEXT;
  if (chunks) {
    const pcm = chunks.map(pcm16Base64);
    let texts = await viaHost(deps, pcm);
    if (texts === null) {
      try {
        texts = await viaService(deps, pcm, chunks, rec.kind);
      } catch {
        throw new Error(TRANSCRIBE_FAILED);
      }
    }
    text = joinTranscripts(texts) || SILENCE_TEXT;
  }
  remember(deps.storage, rec.id, text);
  return text;
}
