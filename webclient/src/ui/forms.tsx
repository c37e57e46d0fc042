import type { ButtonHTMLAttributes, InputHTMLAttributes, ReactNode, Ref } from 'react';

type FieldProps = { id: string; label: ReactNode; ref?: Ref<HTMLInputElement> } & Omit<
  InputHTMLAttributes<HTMLInputElement>,
  'id'
> &
  // `onValue` hands over just the new text; a field takes it or `onChange`, not both.
  ({ onValue?: never } | { onValue: (value: string) => void; onChange?: never });

/** A text input with its label above it; the label names the input for assistive technology. */
export function Field({ id, label, onValue, onChange, ...input }: FieldProps) {
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input id={id} onChange={onValue ? (e) => onValue(e.target.value) : onChange} {...input} />
    </div>
  );
}

/**
 * A required password input; `autoComplete` tells a password manager whether to fill the saved
 * password or to offer a new one.
 */
export function PasswordField(props: FieldProps & { autoComplete: 'current-password' | 'new-password' }) {
  return <Field type="password" required {...props} />;
}

/** An error line, announced as it appears; nothing while there is none. */
export function FormError({ error }: { error: string | null }) {
  if (!error) return null;
  return (
    <p className="error" role="alert">
      {error}
    </p>
  );
}

type SubmitProps = { busy?: boolean } & Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type' | 'disabled'>;

/** The form's main button; it stays disabled while the form's request runs. */
export function SubmitButton({ busy, className = 'btn', ...button }: SubmitProps) {
  return <button className={className} type="submit" disabled={busy} {...button} />;
}

/** A dialog form's footer: "Отмена" closes the dialog, the other button submits the form. */
export function DialogActions({
  onCancel,
  busy,
  children,
}: {
  onCancel: () => void;
  busy?: boolean;
  children: ReactNode;
}) {
  return (
    <footer>
      <button type="button" className="btn secondary" onClick={onCancel}>
        Отмена
      </button>
      <SubmitButton busy={busy}>{children}</SubmitButton>
    </footer>
  );
}
