import { useState } from 'react';
import { FormError } from './forms';

/** Writes the text to the clipboard; false when the page may not (no permission, no clipboard). */
export async function copyText(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/**
 * A copy button that says whether the copy happened: the label turns to "Скопировано" (and is
 * announced), a refused clipboard shows an error that tells the user to copy by hand.
 */
export function CopyButton({ text, label, className }: { text: string; label: string; className?: string }) {
  const [state, setState] = useState<'copied' | 'refused' | null>(null);
  return (
    <>
      <button
        type="button"
        className={className ?? 'btn secondary'}
        onClick={() => void copyText(text).then((ok) => setState(ok ? 'copied' : 'refused'))}
      >
        {state === 'copied' ? 'Скопировано' : label}
      </button>
      <span className="sr-only" role="status">
        {state === 'copied' ? 'Скопировано в буфер обмена' : ''}
      </span>
      <FormError
        error={
          state === 'refused'
            ? 'Не удалось скопировать: буфер обмена недоступен. Выделите текст и скопируйте вручную.'
            : null
        }
      />
    </>
  );
}
