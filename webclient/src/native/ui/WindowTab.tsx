// The settings page of the window's desktop behaviour.
import { SettingToggle } from '../../ui/SettingToggle';
import { loadBridge } from '../bridge';
import { isDesktopHost } from '../host';
import { AutostartToggle } from './AutostartToggle';

export function WindowTab() {
  return (
    <div>
      <SettingToggle k="closeToTray" label="Сворачивать в трей при закрытии" />
      <SettingToggle k="hideFromCapture" label="Скрывать окно от записи экрана" />
      {isDesktopHost() && <AutostartToggle connect={loadBridge} />}
    </div>
  );
}
