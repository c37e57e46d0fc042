import { describe, expect, it } from 'vitest';
import { DiagLog, DIAG_LIMIT, maskSecrets } from './diag';

const jwt = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U';

describe('masking', () => {
  it.each([
    ['Authorization: Bearer abc.def-123', 'Authorization: Bearer [скрыто]'],
    ['GET /x?access_token=abc&y=1', 'GET /x?access_token=[скрыто]&y=1'],
    ['refresh_token=zzz', 'refresh_token=[скрыто]'],
    ['{"password":"hunter2","user":"bob"}', '{"password":"[скрыто]","user":"bob"}'],
    ['{"refresh_token": "r1"}', '{"refresh_token": "[скрыто]"}'],
    ['token=xyz end', 'token=[скрыто] end'],
    [`got ${jwt} back`, 'got [jwt] back'],
    ['nothing secret here', 'nothing secret here'],
  ])('%s', (input, expected) => {
    expect(maskSecrets(input)).toBe(expected);
  });
});

describe('diagnostic log', () => {
  it('keeps the newest entries, cuts long texts and skips repeats', () => {
    const log = new DiagLog(() => 1);
    log.add('error', 'same');
    log.add('error', 'same');
    expect(log.entries()).toHaveLength(1);
    log.add('warn', 'x'.repeat(2000));
    expect(log.entries()[1]!.text).toHaveLength(600);
    for (let i = 0; i < 100; i++) log.add('error', `e${i}`);
    const entries = log.entries();
    expect(entries).toHaveLength(DIAG_LIMIT);
    expect(entries[entries.length - 1]!.text).toBe('e99');
    expect(entries[0]!.text).toBe('e20');
  });
});
