import { describe, expect, it } from 'vitest';
import type { KeyboardEvent } from 'react';
import { tabListKeys } from './keys';

function list(dir: 'ltr' | 'rtl') {
  document.body.innerHTML = `<div id="l" dir="${dir}" style="direction:${dir}"><button role="tab">a</button><button role="tab">b</button><button role="tab">c</button></div>`;
  const el = document.getElementById('l')!;
  const clicked: string[] = [];
  el.querySelectorAll('button').forEach((b) =>
    b.addEventListener('click', () => clicked.push(b.textContent!)),
  );
  const press = (key: string) =>
    tabListKeys({
      key,
      currentTarget: el,
      preventDefault: () => undefined,
    } as unknown as KeyboardEvent<HTMLElement>);
  return { el, clicked, press };
}

describe('tab list keys', () => {
  it.each([
    [
      'ltr',
      ['ArrowRight', 'ArrowRight', 'ArrowRight', 'End', 'Home', 'ArrowLeft'],
      ['b', 'c', 'a', 'c', 'a', 'c'],
    ],
    ['rtl', ['ArrowLeft', 'ArrowRight'], ['b', 'a']],
  ] as const)('%s', (dir, keys, expected) => {
    const { el, clicked, press } = list(dir);
    (el.querySelector('button') as HTMLElement).focus();
    keys.forEach(press);
    expect(clicked).toEqual(expected);
  });
});
