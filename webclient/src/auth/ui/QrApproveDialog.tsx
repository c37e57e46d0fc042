// Approval of a sign-in on another device that scanned this account's QR code.
import { useEffect, useState } from 'react';
import { apiErrorText } from '../../api/errors';
import { Dialog } from '../../ui/Dialog';
import { FormError } from '../../ui/forms';
import { useServices } from '../../ui/hooks';

export function QrApproveDialog({ id, onClose }: { id: string; onClose: () => void }) {
  const { auth } = useServices();
  const [preview, setPreview] = useState<Record<string, unknown> | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    auth.qrPreview(id).then(setPreview, (err: unknown) => setError(apiErrorText(err)));
  }, [auth, id]);
  const act = (fn: (id: string) => Promise<unknown>) => () =>
    fn(id).then(onClose, (err: unknown) => setError(apiErrorText(err)));
  const where = [preview?.device, preview?.ip, preview?.user_agent]
    .filter((x) => typeof x === 'string' && x)
    .join(' · ');
  return (
    <Dialog title="Войти на другом устройстве?" onClose={onClose}>
      <p className="hint">Подтвердите вход, только если вы сами отсканировали этот код.</p>
      {where && <p className="code">{where}</p>}
      <FormError error={error} />
      <footer>
        <button className="btn secondary" onClick={act(auth.qrDeny)}>
          Отклонить
        </button>
        <button className="btn" onClick={act(auth.qrApprove)} disabled={!preview}>
          Подтвердить вход
        </button>
      </footer>
    </Dialog>
  );
}
