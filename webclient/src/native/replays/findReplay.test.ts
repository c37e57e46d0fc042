import { describe, expect, it, vi } from 'vitest';
import { findLocalReplay } from './findReplay';

describe('findLocalReplay', () => {
  it('turns the host answer into a file with the same bytes', async () => {
    const invoke = vi.fn().mockResolvedValue({
      filename: 'match730_1_2_3.dem',
      path: 'D:\\Steam\\x.dem',
      size: 3,
      bytes_base64: 'AP8B',
    });
    const file = await findLocalReplay(invoke as never, '0001', '2');
    expect(invoke).toHaveBeenCalledWith('find_cs2_replay', { matchId: '0001', outcomeId: '2' });
    expect(file?.name).toBe('match730_1_2_3.dem');
    expect(Array.from(new Uint8Array(await file!.arrayBuffer()))).toEqual([0, 255, 1]);
  });

  it.each([
    ['no host', null],
    ['nothing found', vi.fn().mockResolvedValue(null)],
    ['a read failure', vi.fn().mockRejectedValue(new Error('Не удалось прочитать файл демки: x'))],
    ['a malformed answer', vi.fn().mockResolvedValue({ filename: 5 })],
  ])('%s gives null', async (_name, invoke) => {
    expect(await findLocalReplay(invoke as never, '1', '2')).toBeNull();
  });
});
