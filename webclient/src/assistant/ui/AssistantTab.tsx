// The assistant's settings page: the panel with the desktop bridge once it is loaded.
import { useEffect, useState } from 'react';
import { loadBridge, type NativeBridge } from '../../native/bridge';
import { isDesktopHost } from '../../native/host';
import { useServices } from '../../ui/hooks';
import { AssistantPanel } from './AssistantPanel';

export function AssistantTab() {
  const { settings } = useServices();
  const [bridge, setBridge] = useState<NativeBridge | null>(null);
  useEffect(() => {
    let live = true;
    if (isDesktopHost())
      void loadBridge()
        .then((b) => live && setBridge(b))
        .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return <AssistantPanel bridge={bridge} settings={() => settings.getState()} />;
}
