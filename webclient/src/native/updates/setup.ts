// The update flow of the main window on the desktop program: the shell's updater, the grant from
// the service, and the notification sender the caller provides.
import { safeStorage } from '../../core/storage';
import { systemClock } from '../../core/viewModel';
import type { DesktopBridge } from '../desktop_bridge';
import { shellUpdater } from './adapter';
import { GrantKeeper } from './grant';
import { UpdateModel } from './updateModel';

export interface UpdateSetup {
  bridge: DesktopBridge;
  fetchGrant: () => Promise<unknown>;
  signedIn: () => boolean;
  notify: (title: string, body: string) => void;
  report: (text: string) => void;
}

export function startUpdates(d: UpdateSetup): UpdateModel {
  const model = new UpdateModel({
    updater: shellUpdater(d.bridge),
    grants: new GrantKeeper(safeStorage, d.fetchGrant, Date.now),
    signedIn: d.signedIn,
    storage: safeStorage,
    notify: d.notify,
    clock: systemClock,
    now: Date.now,
    report: d.report,
  });
  model.start();
  return model;
}
