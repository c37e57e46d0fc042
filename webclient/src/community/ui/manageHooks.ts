// What the management screens share: the service calls and a request runner for forms.
import { useMemo, useState } from 'react';
import { apiErrorText } from '../../api/errors';
import { useServices } from '../../ui/hooks';
import { ManageApi } from '../manageApi';

export function useManageApi(): ManageApi {
  const { client } = useServices();
  return useMemo(() => new ManageApi(client), [client]);
}

/** Runs a request for a dialog: busy while it runs, the error kept inline, the input kept. */
export function useRequest() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (job: () => Promise<unknown>): Promise<boolean> => {
    setBusy(true);
    setError(null);
    try {
      await job();
      return true;
    } catch (err) {
      setError(apiErrorText(err));
      return false;
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}
