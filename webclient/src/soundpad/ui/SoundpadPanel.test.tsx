import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Sound, SoundpadApi } from '../api';
import { createSoundpadStore } from '../store';
import { NOT_AUDIO } from '../validate';
import { SoundpadPanel, type SoundpadPrefs, type SoundpadPrefsAccess } from './SoundpadPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const sound = (id: string, name: string): Sound => ({
  id,
  name,
  volume: 1,
  size: 10,
  contentType: 'audio/wav',
  createdAt: '',
});

function harness(initial: Sound[]) {
  let list = [...initial];
  let finishUpload: (s: Sound) => void = () => undefined;
  const api: SoundpadApi = {
    list: vi.fn(async () => list),
    upload: vi.fn(
      (_blob: Blob, name: string) =>
        new Promise<Sound>((resolve) => {
          finishUpload = (s) => {
            list = [...list, s];
            resolve({ ...s, name });
          };
        }),
    ),
    update: vi.fn(async () => list[0]!),
    remove: vi.fn(async (id: string) => void (list = list.filter((s) => s.id !== id))),
    reorder: vi.fn(async (ids: string[]) => ids.map((id) => list.find((s) => s.id === id)!)),
    audio: vi.fn(async () => new ArrayBuffer(0)),
  };
  const store = createSoundpadStore(api);
  let prefs: SoundpadPrefs = { soundpadHotkeys: { a: 'F1' }, soundpadHotkeysGlobal: true };
  const listeners = new Set<() => void>();
  const access: SoundpadPrefsAccess = {
    get: () => prefs,
    update: (p) => {
      prefs = { ...prefs, ...p };
      listeners.forEach((l) => l());
    },
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
  const play = vi.fn(async () => undefined);
  const setHotkey = vi.fn((id: string, hotkey: string | null) => {
    const keys = { ...prefs.soundpadHotkeys };
    if (hotkey) keys[id] = hotkey;
    else delete keys[id];
    access.update({ soundpadHotkeys: keys });
    return null;
  });
  return {
    api,
    store,
    system: { store, play, setHotkey },
    access,
    prefs: () => prefs,
    finishUpload: (s: Sound) => finishUpload(s),
  };
}

const roots: ReturnType<typeof createRoot>[] = [];
afterEach(() => {
  act(() => roots.splice(0).forEach((r) => r.unmount()));
  document.body.innerHTML = '';
});

function render(el: React.ReactElement): HTMLElement {
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  roots.push(root);
  act(() => root.render(el));
  return host;
}

const button = (host: HTMLElement, text: string) =>
  [...host.querySelectorAll('button')].find(
    (b) => b.textContent === text || b.getAttribute('aria-label') === text,
  )!;

async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

function chooseFile(host: HTMLElement, file: File) {
  const input = host.querySelector<HTMLInputElement>('input[type="file"]')!;
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  act(() => void input.dispatchEvent(new Event('change', { bubbles: true })));
}

describe('soundpad panel', () => {
  it('plays into the call in a room and previews outside it', async () => {
    const h = harness([sound('a', 'Горн'), sound('b', 'Смех')]);
    await h.store.getState().load();
    const host = render(<SoundpadPanel system={h.system} prefs={h.access} inRoom={false} desktop={false} />);
    act(() => button(host, '▶ Смех').click());
    expect(h.system.play).toHaveBeenLastCalledWith('b', { preview: true });
    expect(host.textContent).toContain('Вне голосового канала звук слышите только вы');
    expect(host.textContent).not.toContain('Горячие клавиши саундпада'); // the switch is for the desktop program
    const inRoom = render(<SoundpadPanel system={h.system} prefs={h.access} inRoom desktop />);
    act(() => button(inRoom, '▶ Горн').click());
    expect(h.system.play).toHaveBeenLastCalledWith('a', { preview: false });
    expect(inRoom.textContent).toContain('Горячие клавиши саундпада работают в других программах');
  });

  it('deletes only after confirmation and forgets the hotkey of the deleted sound', async () => {
    const h = harness([sound('a', 'Горн'), sound('b', 'Смех')]);
    await h.store.getState().load();
    const host = render(<SoundpadPanel system={h.system} prefs={h.access} inRoom desktop={false} />);
    const row = host.querySelector<HTMLElement>('[data-testid="sound-Горн"]')!;
    act(() => button(row, 'Удалить').click());
    expect(row.textContent).toContain('Удалить звук «Горн»?');
    act(() => button(row, 'Отмена').click());
    expect(h.api.remove).not.toHaveBeenCalled();
    act(() => button(row, 'Удалить').click());
    await act(async () => button(row, 'Да, удалить').click());
    await settle();
    expect(h.api.remove).toHaveBeenCalledWith('a');
    expect(host.querySelector('[data-testid="sound-Горн"]')).toBeNull();
    expect(h.prefs().soundpadHotkeys).toEqual({});
  });

  it('moves a sound with its buttons, which stop at the ends', async () => {
    const h = harness([sound('a', 'A'), sound('b', 'B')]);
    await h.store.getState().load();
    const host = render(<SoundpadPanel system={h.system} prefs={h.access} inRoom desktop={false} />);
    expect(button(host, 'Выше: A').disabled).toBe(true);
    expect(button(host, 'Ниже: B').disabled).toBe(true);
    await act(async () => button(host, 'Ниже: A').click());
    await settle();
    expect(h.api.reorder).toHaveBeenCalledWith(['b', 'a']);
    expect(
      [...host.querySelectorAll('[data-testid^="sound-"]')].map((e) => e.getAttribute('data-testid')),
    ).toEqual(['sound-B', 'sound-A']);
  });

  it('refuses a file that is not audio and holds the form while an upload runs', async () => {
    const h = harness([]);
    await h.store.getState().load();
    const host = render(<SoundpadPanel system={h.system} prefs={h.access} inRoom desktop={false} />);
    expect(host.textContent).toContain('Звуков пока нет — загрузите первый');

    chooseFile(host, new File(['<html></html>'], 'page.wav'));
    await act(async () => button(host, 'Загрузить').click());
    await settle();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe(NOT_AUDIO);
    expect(h.api.upload).not.toHaveBeenCalled();

    const wav = new Uint8Array(32);
    wav.set([...'RIFF\0\0\0\0WAVE'].map((c) => c.charCodeAt(0)));
    chooseFile(host, new File([wav], 'fanfare.wav'));
    expect(host.querySelector<HTMLInputElement>('input.input:not([type])')?.value).toBe('fanfare');
    expect(host.querySelector('[role="alert"]')).toBeNull();
    await act(async () => button(host, 'Загрузить').click());
    await settle();
    expect(h.api.upload).toHaveBeenCalledTimes(1);
    expect(button(host, 'Отправляем…').disabled).toBe(true);
    h.finishUpload(sound('n', 'fanfare'));
    await settle();
    expect(button(host, 'Загрузить').disabled).toBe(false);
    expect(host.querySelector('[data-testid="sound-fanfare"]')).not.toBeNull();
  });
});
