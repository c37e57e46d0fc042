// The dialog frame's focus: it comes back to the opener on close even when a field inside took it
// at once, and the dialog's own re-renders never move it.
import { act, useState } from 'react';
import { describe, expect, it } from 'vitest';
import { Dialog } from './Dialog';
import { testRoot } from './testRoot';

const t = testRoot();

function Opener() {
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState('');
  return (
    <>
      <button onClick={() => setOpen(true)}>open</button>
      {open && (
        // A fresh onClose on every render, as callers write it.
        <Dialog title="Name" onClose={() => setOpen(false)}>
          <input aria-label="first" autoFocus value={typed} onChange={(e) => setTyped(e.target.value)} />
          <input aria-label="second" onFocus={() => setTyped((v) => `${v}.`)} />
        </Dialog>
      )}
    </>
  );
}

const q = (sel: string) => t.host.querySelector<HTMLElement>(sel)!;
const escape = () =>
  act(() => {
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  });

describe('dialog focus', () => {
  it('moves into the autofocus field and returns to the opener on Escape', () => {
    act(() => t.root.render(<Opener />));
    q('button').focus();
    act(() => q('button').click());
    expect(document.activeElement).toBe(q('[aria-label="first"]'));
    escape();
    expect(q('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(q('button'));
  });

  it('leaves the focus where the user put it when the caller re-renders', () => {
    act(() => t.root.render(<Opener />));
    q('button').focus();
    act(() => q('button').click());
    // Focusing the second field re-renders the caller, which hands the dialog a new onClose.
    act(() => q('[aria-label="second"]').focus());
    expect((q('[aria-label="first"]') as HTMLInputElement).value).toBe('.');
    expect(document.activeElement).toBe(q('[aria-label="second"]'));
    escape();
    expect(document.activeElement).toBe(q('button'));
  });
});
