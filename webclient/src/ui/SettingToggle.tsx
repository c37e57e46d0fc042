// One switch of the settings store, as the settings pages show it.
import type { Settings } from '../core/settings';
import { useServices, useSettings } from './hooks';

type BoolKey = Exclude<
  { [K in keyof Settings]-?: Settings[K] extends boolean ? K : never }[keyof Settings],
  undefined
>;

export function SettingToggle({ k, label }: { k: BoolKey; label: string }) {
  const { settings } = useServices();
  const value = useSettings((s) => s[k]);
  return (
    <label className="check">
      <input
        type="checkbox"
        checked={value}
        onChange={(e) => settings.getState().update({ [k]: e.target.checked })}
      />{' '}
      {label}
    </label>
  );
}
