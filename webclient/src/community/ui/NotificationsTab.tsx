import { SettingToggle } from '../../ui/SettingToggle';

export function Notifications() {
  return (
    <div>
      <SettingToggle k="desktopNotifications" label="Системные уведомления" />
      <SettingToggle k="mentionSound" label="Звук упоминания" />
      <SettingToggle k="soundsMuted" label="Выключить все звуки интерфейса" />
      <SettingToggle k="gameQuietMode" label="Тихий режим во время игры" />
    </div>
  );
}
