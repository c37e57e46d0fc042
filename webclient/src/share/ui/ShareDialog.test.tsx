import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { testRoot } from '../../ui/testRoot';
import type { ShareSystem } from '../setup';
import { HINT_EXCLUSIVE } from '../sources';
import { initialShareState, type ShareState } from '../store';
import { ShareDialog } from './ShareDialog';

const BMP = 'data:image/bmp;base64,Qk0=';
const t = testRoot();

function system(nativeSupported: boolean) {
  const store = create<ShareState>()(() => ({ ...initialShareState, nativeSupported }));
  const controller = {
    startScreenShare: vi.fn(async () => true),
    setShareQuality: vi.fn((key: string) => store.setState({ quality: key })),
    setAudio: vi.fn((on: boolean) => store.setState({ audio: on })),
  };
  const listSources = vi.fn(async () => ({
    screens: [
      {
        id: '1',
        title: 'Экран 1 (основной) · 1920×1080',
        width: 1920,
        height: 1080,
        primary: true,
        thumb: BMP,
      },
    ],
    windows: [
      {
        id: '10',
        title: 'Notes',
        exe: 'notes.exe',
        game: null,
        thumb: BMP,
        icon: BMP,
        width: 800,
        height: 600,
        fullscreen: false,
        minimized: true,
      },
      {
        id: '20',
        title: 'Dota',
        exe: 'dota2.exe',
        game: 'Dota 2',
        thumb: null,
        icon: null,
        width: 1920,
        height: 1080,
        fullscreen: true,
        minimized: false,
      },
    ],
  }));
  return { sys: { controller, store, listSources, dispose: vi.fn() } as unknown as ShareSystem, controller };
}

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const button = (text: string) =>
  [...t.host.ownerDocument.querySelectorAll('button')].find(
    (b) => b.textContent?.trim() === text,
  ) as HTMLButtonElement;

describe('share dialog', () => {
  it('lists games first, warns about a full-screen game and starts the selected window with the sound switch', async () => {
    const { sys, controller } = system(true);
    const close = vi.fn();
    act(() => t.root.render(<ShareDialog system={sys} viewers={5} phone={false} onClose={close} />));
    await settle();
    const doc = t.host.ownerDocument;
    expect(button('Приложения (2)')).toBeTruthy();
    expect(button('Экраны (1)')).toBeTruthy();
    const items = [...doc.querySelectorAll('[role="option"]')];
    expect(items.map((i) => i.querySelector('.ct-share-title')?.textContent)).toEqual(['Dota', 'Notes']);
    expect(items[0]!.textContent).toContain('Игра');
    expect(items[1]!.textContent).toContain('Свёрнуто');
    expect(button('Начать трансляцию').disabled).toBe(true);

    act(() => (items[0] as HTMLElement).click());
    expect(doc.querySelector('.ct-share-hint.strong')?.textContent).toBe(HINT_EXCLUSIVE);
    act(() => (doc.querySelector('.ct-share-audio input') as HTMLInputElement).click());
    expect(doc.querySelector('[data-testid="share-upload"]')?.textContent).toBe(
      '≈ 12.0 Мбит/с исходящего трафика (5 зрителей)',
    );
    act(() => button('Начать трансляцию').click());
    expect(close).toHaveBeenCalled();
    expect(controller.startScreenShare).toHaveBeenCalledWith({
      source: { kind: 'window', id: '20', title: 'Dota', game: 'Dota 2', fullscreen: true },
      audio: false,
    });
  });

  it('without native capture offers the quality and the browser picker', async () => {
    const { sys, controller } = system(false);
    act(() =>
      t.root.render(<ShareDialog system={sys} viewers={1} phone={false} onClose={() => undefined} />),
    );
    await settle();
    expect(t.host.ownerDocument.querySelector('[role="option"]')).toBeNull();
    const radio = [...t.host.ownerDocument.querySelectorAll('label')].find(
      (l) => l.textContent === '60 кадр/с',
    );
    act(() => (radio?.querySelector('input') as HTMLInputElement).click());
    expect(controller.setShareQuality).toHaveBeenCalledWith('1080p60');
    act(() => button('Начать трансляцию').click());
    expect(controller.startScreenShare).toHaveBeenCalledWith({ surface: 'window' });
  });
});
