// Hotkey strings as the settings keep them ("Ctrl+Shift+KeyM", "Mouse4"), and their two other forms:
// the native record {mods, vk} the host watches, and the accelerator the shell's global shortcuts
// take. A string's last component is the key; the ones before it are modifiers.

export type Modifier = 'Ctrl' | 'Alt' | 'Shift' | 'Meta';

export const MODIFIER_ORDER: readonly Modifier[] = ['Ctrl', 'Alt', 'Shift', 'Meta'];
const MOD_BITS: Record<Modifier, number> = { Ctrl: 1, Alt: 2, Shift: 4, Meta: 8 };
const MOD_ALIASES: Record<string, Modifier> = {
  Ctrl: 'Ctrl',
  Control: 'Ctrl',
  Alt: 'Alt',
  Shift: 'Shift',
  Meta: 'Meta',
  Super: 'Meta',
};

export interface NativeHotkey {
  mods: number;
  vk: number;
}

export interface ParsedHotkey {
  mods: Modifier[]; // in canonical order, without duplicates
  key: string; // the key's code, or '' when the string holds only modifiers
}

const NAMED_VK: Record<string, number> = {
  Backquote: 192,
  Minus: 189,
  Equal: 187,
  BracketLeft: 219,
  BracketRight: 221,
  Backslash: 220,
  Semicolon: 186,
  Quote: 222,
  Comma: 188,
  Period: 190,
  Slash: 191,
  Space: 32,
  Enter: 13,
  NumpadEnter: 13,
  Insert: 45,
  Delete: 46,
  Home: 36,
  End: 35,
  PageUp: 33,
  PageDown: 34,
  Pause: 19,
  ScrollLock: 145,
  ArrowLeft: 37,
  ArrowUp: 38,
  ArrowRight: 39,
  ArrowDown: 40,
  NumpadMultiply: 106,
  NumpadAdd: 107,
  NumpadSubtract: 109,
  NumpadDecimal: 110,
  NumpadDivide: 111,
  Mouse3: 4,
  Mouse4: 5,
  Mouse5: 6,
};

const PUNCTUATION_ACCEL: Record<string, string> = {
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
};

const NAMED_ACCEL: Record<string, string> = {
  ...PUNCTUATION_ACCEL,
  Space: 'Space',
  Insert: 'Insert',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  Pause: 'Pause',
  ScrollLock: 'ScrollLock',
  NumpadAdd: 'numadd',
  NumpadSubtract: 'numsub',
  NumpadMultiply: 'nummult',
  NumpadDivide: 'numdiv',
  NumpadDecimal: 'numdec',
};

const ACCEL_MOD: Record<Modifier, string> = { Ctrl: 'Control', Alt: 'Alt', Shift: 'Shift', Meta: 'Super' };

export function isModifierName(part: string): boolean {
  return part in MOD_ALIASES;
}

export function parseHotkey(hotkey: string): ParsedHotkey | null {
  const parts = hotkey
    .split('+')
    .map((p) => p.trim())
    .filter((p) => p !== '');
  if (parts.length === 0) return null;
  const last = parts[parts.length - 1] as string;
  const keyIsModifier = isModifierName(last);
  const modParts = keyIsModifier ? parts : parts.slice(0, -1);
  const seen = new Set<Modifier>();
  for (const p of modParts) {
    const m = MOD_ALIASES[p];
    if (!m) return null; // a key in a modifier's place
    seen.add(m);
  }
  return { mods: MODIFIER_ORDER.filter((m) => seen.has(m)), key: keyIsModifier ? '' : last };
}

// The virtual-key code of one key code, or null when it has none.
export function keyToVk(key: string): number | null {
  let m = /^Key([A-Z])$/.exec(key);
  if (m) return (m[1] as string).charCodeAt(0);
  m = /^Digit([0-9])$/.exec(key);
  if (m) return (m[1] as string).charCodeAt(0);
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(key);
  if (m) return 112 + Number(m[1]) - 1;
  m = /^Numpad([0-9])$/.exec(key);
  if (m) return 96 + Number(m[1]);
  return NAMED_VK[key] ?? null;
}

export function toNative(hotkey: string): NativeHotkey | null {
  const p = parseHotkey(hotkey);
  if (!p || p.key === '') return null;
  const vk = keyToVk(p.key);
  if (vk === null) return null;
  return { mods: p.mods.reduce((bits, m) => bits | MOD_BITS[m], 0), vk };
}

function keyToAccelerator(key: string): string | null {
  let m = /^Key([A-Z])$/.exec(key);
  if (m) return m[1] as string;
  m = /^Digit([0-9])$/.exec(key);
  if (m) return m[1] as string;
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(key)) return key;
  m = /^Numpad([0-9])$/.exec(key);
  if (m) return `num${m[1] as string}`;
  return NAMED_ACCEL[key] ?? null;
}

export function toAccelerator(hotkey: string): string | null {
  const p = parseHotkey(hotkey);
  if (!p || p.key === '') return null;
  const key = keyToAccelerator(p.key);
  if (key === null) return null;
  return [...p.mods.map((m) => ACCEL_MOD[m]), key].join('+');
}

function keyLabel(key: string): string {
  let m = /^(?:Key|Digit)(.)$/.exec(key);
  if (m) return m[1] as string;
  m = /^Numpad([0-9])$/.exec(key);
  if (m) return `Num ${m[1] as string}`;
  m = /^Mouse([345])$/.exec(key);
  if (m) return `Mouse ${m[1] as string}`;
  const punct = PUNCTUATION_ACCEL[key];
  if (punct) return punct;
  return key;
}

// What the settings show: canonical modifier names and a readable key ("Ctrl+Shift+M").
export function displayHotkey(hotkey: string): string {
  const p = parseHotkey(hotkey);
  if (!p) return hotkey;
  return [...p.mods, ...(p.key === '' ? [] : [keyLabel(p.key)])].join('+');
}

export function sameHotkey(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!a || !b) return false;
  if (a === b || displayHotkey(a) === displayHotkey(b)) return true;
  const na = toNative(a);
  const nb = toNative(b);
  if (na && nb && na.mods === nb.mods && na.vk === nb.vk) return true;
  const aa = toAccelerator(a);
  return aa !== null && aa === toAccelerator(b);
}

// Whether a hotkey would also trip the push-to-talk key (a single key code such as "KeyV").
export function collidesWithPtt(
  hotkey: string | null | undefined,
  pttKey: string | null | undefined,
): boolean {
  if (!hotkey || !pttKey) return false;
  if (hotkey === pttKey) return true;
  const parts = hotkey.split('+');
  if (parts[parts.length - 1] === pttKey) return true;
  const vk = toNative(hotkey)?.vk;
  const pttVk = keyToVk(pttKey);
  return vk !== undefined && pttVk !== null && vk === pttVk;
}
