import { useEffect, useRef, type ReactNode } from 'react';

/** A modal dialog: Escape closes it, focus moves in on open and back on close, Tab stays inside. */
export function Dialog(props: {
  title: string;
  onClose: () => void;
  children: ReactNode;
  wide?: boolean;
  label?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const { onClose } = props;
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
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
        onClose();
      } else if (e.key === 'Tab' && el) {
        const items = Array.from(
          el.querySelectorAll<HTMLElement>(
            'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])',
          ),
        ).filter((x) => !x.hasAttribute('disabled'));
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
      before?.focus?.();
    };
  }, [onClose]);
  return (
    <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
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
