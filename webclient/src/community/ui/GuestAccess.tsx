// The server owner's switch for guest accounts joining by invite. The service keeps the value; the
// switch shows what it answered, so a refused change never looks applied.
import { useEffect, useState } from 'react';
import { apiErrorText } from '../../api/errors';
import { FormError } from '../../ui/forms';
import { useServices } from '../../ui/hooks';

export function GuestAccessSwitch({ guildId }: { guildId: string }) {
  const { client } = useServices();
  const [allow, setAllow] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const path = `/api/v1/guilds/${encodeURIComponent(guildId)}/guest-access`;
  useEffect(() => {
    let live = true;
    client.api.get<Record<string, unknown>>(path).then(
      (r) => live && setAllow(r?.allow_guests === true),
      (err: unknown) => live && setError(apiErrorText(err)),
    );
    return () => {
      live = false;
    };
  }, [client, path]);
  if (allow === null && !error) return null;
  return (
    <div className="guest-access">
      {allow !== null && (
        <label className="check">
          <input
            type="checkbox"
            role="switch"
            checked={allow}
            disabled={busy}
            onChange={(e) => {
              const want = e.currentTarget.checked;
              setBusy(true);
              setError(null);
              client.api
                .put<Record<string, unknown>>(path, { allow_guests: want })
                .then(
                  (r) => setAllow(r?.allow_guests === true),
                  (err: unknown) => setError(apiErrorText(err)),
                )
                .finally(() => setBusy(false));
            }}
          />{' '}
          Пускать гостей по приглашению
        </label>
      )}
      <FormError error={error} />
    </div>
  );
}
