import { useEffect, useRef, useState, type ReactNode } from 'react';

/** What Tab may land on inside `root`, in document order: enabled, shown and in the Tab order. */
function tabStops(root: HTMLElement): HTMLElement[] {
  return Array.from(
    root.querySelectorAll<HTMLElement>(
      'button, input:not([type="hidden"]), select, textarea, a[href], [tabindex]',
    ),
  ).filter((x) => x.tabIndex >= 0 && !x.hasAttribute('disabled') && x.getClientRects().length > 0);
}

/** A modal dialog: Escape closes it, focus moves in on open and back on close, Tab stays inside. */
export function Dialog(props: {
  title: string;
  onClose: () => void;
  children: ReactNode;
  wide?: boolean;
  label?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  // The opener is taken while rendering: by the time effects run, a field with autoFocus inside
  // the dialog already holds the focus.
  const [opener] = useState(() => document.activeElement as HTMLElement | null);
  // Callers pass a fresh closure on every render; the listeners must not be re-made (and the focus
  // bounced out and back) each time they do.
  const onClose = useRef(props.onClose);
  useEffect(() => {
    onClose.current = props.onClose;
  });
  useEffect(() => {
    const el = ref.current;
    // React focuses an autoFocus element itself (without the attribute); otherwise the first field
    // takes the focus before any tab or button, so that typing goes where the user expects.
    if (!el?.contains(document.activeElement)) {
      const first =
        el?.querySelector<HTMLElement>('[autofocus]') ??
        el?.querySelector<HTMLElement>('input:not([type="hidden"]), select, textarea') ??
        el?.querySelector<HTMLElement>('button');
      first?.focus();
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onClose.current();
      } else if (e.key === 'Tab' && el) {
        const items = tabStops(el);
        if (!items.length) return;
        const firstItem = items[0]!;
        const lastItem = items[items.length - 1]!;
        if (e.shiftKey && document.activeElement === firstItem) {
          e.preventDefault();
          lastItem.focus();
        } else if (!e.shiftKey && document.activeElement === lastItem) {
          e.preventDefault();
          firstItem.focus();
        }
      }
    };
    el?.addEventListener('keydown', onKey);
    return () => {
      el?.removeEventListener('keydown', onKey);
      if (opener?.isConnected) opener.focus();
    };
  }, [opener]);
  return (
    <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose.current()}>
      <div
        ref={ref}
        className={`dialog${props.wide ? ' wide' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-label={props.label ?? props.title}
      >
        <h2>{props.title}</h2>
        {props.children}
      </div>
    </div>
  );
}
