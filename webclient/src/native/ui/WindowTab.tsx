// The settings page of the window's desktop behaviour.
import { SettingToggle } from '../../ui/SettingToggle';

export function WindowTab() {
  return (
    <div>
      <SettingToggle k="closeToTray" label="Сворачивать в трей при закрытии" />
      <SettingToggle k="hideFromCapture" label="Скрывать окно от записи экрана" />
    </div>
  );
}
