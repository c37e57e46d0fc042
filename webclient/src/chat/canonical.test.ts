import { describe, expect, it } from 'vitest';
import { canonicalJson } from './canonical';

describe('canonical JSON', () => {
  it.each([
    ['keys sorted at every depth', { b: 1, a: { d: [3, 1], c: null } }, '{"a":{"c":null,"d":[3,1]},"b":1}'],
    ['undefined fields left out', { a: undefined, b: 'x' }, '{"b":"x"}'],
    ['arrays keep order, undefined inside is null', [2, undefined, 1], '[2,null,1]'],
    // code unit order: "Z" (0x5a) < "a" (0x61) < "é" (0xe9) < "😀" (0xd83d...) < "ﬀ" (0xfb00)
    [
      'keys in UTF-16 code unit order',
      { ﬀ: 5, '😀': 4, é: 3, a: 2, Z: 1 },
      '{"Z":1,"a":2,"é":3,"😀":4,"ﬀ":5}',
    ],
    ['numbers as JSON writes them', { n: [1e21, -0, 0.1, 5e-7, 10] }, '{"n":[1e+21,0,0.1,5e-7,10]}'],
    ['strings escaped as JSON escapes them', { 'q"': 'a\n\u0001"\\' }, '{"q\\"":"a\\n\\u0001\\"\\\\"}'],
    ['booleans, empty containers', { t: true, f: false, e: {}, l: [] }, '{"e":{},"f":false,"l":[],"t":true}'],
  ])('%s', (_name, value, expected) => {
    expect(canonicalJson(value)).toBe(expected);
  });

  it('does not depend on the order fields were written in', () => {
    expect(canonicalJson({ x: 1, y: { p: 1, q: 2 } })).toBe(canonicalJson({ y: { q: 2, p: 1 }, x: 1 }));
  });

  it.each([
    ['NaN', { a: NaN }],
    ['Infinity in an array', [1, Infinity]],
    ['a big integer', { a: 1n }],
    ['a function', { f: () => 1 }],
  ])('refuses %s', (_name, value) => {
    expect(() => canonicalJson(value)).toThrow(TypeError);
  });
});
