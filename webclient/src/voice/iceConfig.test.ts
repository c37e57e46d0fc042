import { describe, expect, it } from 'vitest';
import { buildIceConfig, DEFAULT_STUN, type IceInputs } from './iceConfig';

const inputs = (over: Partial<IceInputs> = {}): IceInputs => ({
  relay: [],
  apiHost: 'api.example.org',
  turnUrls: '',
  turnUsername: '',
  turnCredential: '',
  relayOnly: false,
  ...over,
});

describe('ICE configuration', () => {
  it('without relays: public STUN plus the API host on 3478', () => {
    expect(buildIceConfig(inputs())).toEqual({
      iceServers: [...DEFAULT_STUN.map((urls) => ({ urls })), { urls: 'stun:api.example.org:3478' }],
      iceTransportPolicy: 'all',
    });
  });

  it.each(['localhost', '127.0.0.1', '[::1]'])(
    'no STUN fall-back for the loopback API host %s',
    (apiHost) => {
      expect(buildIceConfig(inputs({ apiHost })).iceServers).toHaveLength(2);
    },
  );

  it('orders STUN, STUN per relay host, service relays, then the user relay', () => {
    const cfg = buildIceConfig(
      inputs({
        stunServers: ['stun:s1:1', 'stun:s2:2'],
        relay: [
          {
            urls: ['turn:r1:3478?transport=udp', 'turn:r1:3478?transport=tcp', 'turns:r1:443'],
            username: 'u',
            credential: 'c',
          },
        ],
        turnUrls: 'turn:mine:5349, turn:user@mine2',
        turnUsername: 'me',
        turnCredential: 'pw',
        relayOnly: true,
      }),
    );
    expect(cfg.iceServers).toEqual([
      { urls: 'stun:s1:1' },
      { urls: 'stun:s2:2' },
      { urls: 'stun:r1:3478' },
      { urls: 'stun:mine:5349' },
      { urls: 'stun:mine2' },
      {
        urls: ['turn:r1:3478?transport=udp', 'turn:r1:3478?transport=tcp', 'turns:r1:443'],
        username: 'u',
        credential: 'c',
      },
      { urls: ['turn:mine:5349', 'turn:user@mine2'], username: 'me', credential: 'pw' },
    ]);
    expect(cfg.iceTransportPolicy).toBe('relay');
  });

  it('uses the build-time relay only when the user has none', () => {
    const defaultRelay = { urls: ['turns:def:443'], username: 'd', credential: 'e' };
    expect(buildIceConfig(inputs({ defaultRelay })).iceServers!.at(-1)).toEqual(defaultRelay);
    expect(buildIceConfig(inputs({ defaultRelay, turnUrls: 'turn:x' })).iceServers!.at(-1)!.urls).toEqual([
      'turn:x',
    ]);
  });

  it('relay-only without any relay URL falls back to all paths', () => {
    expect(buildIceConfig(inputs({ relayOnly: true })).iceTransportPolicy).toBe('all');
  });
});
