// Interface languages. The interface is written in Russian; other languages are applied by
// translating the rendered page from dictionaries keyed by the Russian text.

export const LANGUAGES = ['ru', 'en', 'ja', 'he', 'zh'] as const;
export type Lang = (typeof LANGUAGES)[number];
export const LANG_KEY = 'ct-lang';

export const LANG_NAMES: Record<Lang, string> = {
  ru: 'Русский',
  en: 'English',
  ja: '日本語',
  he: 'עברית',
  zh: '中文',
};

const LOCALES: Record<Lang, string> = { ru: 'ru-RU', en: 'en-GB', ja: 'ja-JP', he: 'he-IL', zh: 'zh-CN' };

export function localeOf(lang: Lang): string {
  return LOCALES[lang];
}

export function isLang(v: unknown): v is Lang {
  return typeof v === 'string' && (LANGUAGES as readonly string[]).includes(v);
}

export function chooseLanguage(stored: string | null | undefined, browser: readonly string[]): Lang {
  if (isLang(stored)) return stored;
  if (!browser.length) return 'ru';
  for (const tag of browser) {
    const primary = tag.toLowerCase().split(/[-_]/)[0] ?? '';
    if (['ru', 'uk', 'be', 'kk'].includes(primary)) return 'ru';
    if (primary === 'ja') return 'ja';
    if (primary === 'zh') return 'zh';
    if (primary === 'he' || primary === 'iw') return 'he';
    if (primary === 'en') return 'en';
  }
  return 'en';
}

export function documentLang(lang: Lang): { lang: string; dir: 'rtl' | 'ltr' } {
  return { lang: lang === 'zh' ? 'zh-CN' : lang, dir: lang === 'he' ? 'rtl' : 'ltr' };
}

const CYRILLIC = /[\u0400-\u04FF]/;
const CYRILLIC_G = /[\u0400-\u04FF]/g;

export function hasCyrillic(text: string): boolean {
  return CYRILLIC.test(text);
}

interface Pattern {
  regex: RegExp;
  order: number[];
  translation: string;
  weak: boolean;
}

export interface Dictionary {
  exact: Map<string, string>;
  patterns: Pattern[];
}

const collapse = (s: string) => s.replace(/\s+/g, ' ').trim();
const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

export function compileDictionary(entries: Record<string, string>): Dictionary {
  const exact = new Map<string, string>();
  const patterns: Array<Pattern & { len: number }> = [];
  for (const [rawKey, translation] of Object.entries(entries)) {
    if (typeof translation !== 'string') continue;
    const key = collapse(rawKey);
    if (!/\{\d+\}/.test(key)) {
      exact.set(key, translation);
      continue;
    }
    const order: number[] = [];
    const source = key
      .split(/(\{\d+\})/)
      .map((part) => {
        const m = /^\{(\d+)\}$/.exec(part);
        if (m) {
          order.push(Number(m[1]));
          return '([\\s\\S]+?)';
        }
        return escapeRe(part);
      })
      .join('');
    const own = key.replace(/\{\d+\}/g, '').match(CYRILLIC_G)?.length ?? 0;
    patterns.push({ regex: new RegExp(`^${source}$`), order, translation, weak: own < 4, len: key.length });
  }
  patterns.sort((a, b) => b.len - a.len);
  return { exact, patterns };
}

/** Translates one text; null when it has no translation. White space around it is kept. */
export function translateText(text: string, dict: Dictionary, depth = 0): string | null {
  if (!hasCyrillic(text)) return null;
  const lead = /^\s*/.exec(text)![0];
  const trail = /\s*$/.exec(text)![0];
  const core = collapse(text);
  const hit = dict.exact.get(core);
  if (hit !== undefined) return lead + hit + trail;
  if (depth > 4) return null;
  for (const p of dict.patterns) {
    const m = p.regex.exec(core);
    if (!m) continue;
    const parts: string[] = [];
    let ok = true;
    p.order.forEach((index, i) => {
      const captured = m[i + 1] ?? '';
      const translated = translateText(captured, dict, depth + 1);
      if (translated === null && hasCyrillic(captured) && p.weak) ok = false;
      parts[index] = translated ?? captured;
    });
    if (!ok) continue;
    return lead + p.translation.replace(/\{(\d+)\}/g, (_m, n: string) => parts[Number(n)] ?? '') + trail;
  }
  return null;
}

const SKIP_INSIDE = new Set(['SCRIPT', 'STYLE', 'TEXTAREA', 'INPUT', 'CODE', 'PRE', 'NOSCRIPT']);
const ATTRS = ['title', 'placeholder', 'aria-label', 'alt'] as const;

/** Keeps the page translated: walks it once and then follows its changes. */
export class PageTranslator {
  private dict: Dictionary | null = null;
  private readonly textSource = new WeakMap<Node, { source: string; shown: string }>();
  private readonly attrSource = new WeakMap<Element, Map<string, { source: string; shown: string }>>();
  private observer: MutationObserver | null = null;

  constructor(private readonly root: Element) {}

  setDictionary(dict: Dictionary | null): void {
    this.dict = dict;
    this.walk(this.root);
    if (!this.observer && typeof MutationObserver !== 'undefined') {
      this.observer = new MutationObserver((records) => this.onMutations(records));
      this.observer.observe(this.root, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
        attributeFilter: [...ATTRS],
      });
    }
  }

  translate(text: string): string {
    return this.dict ? (translateText(text, this.dict) ?? text) : text;
  }

  dispose(): void {
    this.observer?.disconnect();
    this.observer = null;
  }

  private skipped(el: Element | null): boolean {
    for (let e = el; e; e = e.parentElement) {
      if (e.hasAttribute('data-i18n-skip') || (e as HTMLElement).isContentEditable) return true;
      if (e.getAttribute('contenteditable') === 'true') return true;
    }
    return false;
  }

  private walk(node: Node): void {
    if (node.nodeType === 3) {
      this.text(node);
      return;
    }
    if (node.nodeType !== 1) return;
    const el = node as Element;
    if (this.skipped(el)) return;
    this.attributes(el);
    if (SKIP_INSIDE.has(el.tagName)) return;
    for (const child of Array.from(el.childNodes)) this.walk(child);
  }

  private text(node: Node): void {
    const parent = node.parentElement;
    if (!parent || SKIP_INSIDE.has(parent.tagName) || this.skipped(parent)) return;
    const current = node.nodeValue ?? '';
    let rec = this.textSource.get(node);
    if (!rec || current !== rec.shown) rec = { source: current, shown: current };
    const shown = this.translate(rec.source);
    rec.shown = shown;
    this.textSource.set(node, rec);
    if (shown !== current) node.nodeValue = shown;
  }

  private attributes(el: Element): void {
    for (const name of ATTRS) {
      const current = el.getAttribute(name);
      if (current === null) continue;
      let map = this.attrSource.get(el);
      if (!map) this.attrSource.set(el, (map = new Map()));
      let rec = map.get(name);
      if (!rec || current !== rec.shown) rec = { source: current, shown: current };
      const shown = this.translate(rec.source);
      rec.shown = shown;
      map.set(name, rec);
      if (shown !== current) el.setAttribute(name, shown);
    }
  }

  private onMutations(records: MutationRecord[]): void {
    for (const r of records) {
      if (r.type === 'characterData') this.text(r.target);
      else if (r.type === 'attributes') {
        const el = r.target as Element;
        if (!this.skipped(el)) this.attributes(el);
      } else r.addedNodes.forEach((n) => this.walk(n));
    }
  }
}

export type DictionaryLoader = (lang: Exclude<Lang, 'ru'>) => Promise<Record<string, string>>;

export const loadDictionary: DictionaryLoader = async (lang) => {
  switch (lang) {
    case 'en':
      return (await import('./en')).default;
    case 'ja':
      return (await import('./ja')).default;
    case 'he':
      return (await import('./he')).default;
    case 'zh':
      return (await import('./zh')).default;
  }
};

let translator: PageTranslator | null = null;
let currentLang: Lang = 'ru';
const listeners = new Set<(lang: Lang) => void>();

export function getLanguage(): Lang {
  return currentLang;
}

export function onLanguageChange(fn: (lang: Lang) => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

/** Translates a text for alerts, confirms and prompts in the current language. */
export function tr(text: string): string {
  return translator ? translator.translate(text) : text;
}

export async function applyLanguage(lang: Lang, loader: DictionaryLoader = loadDictionary): Promise<void> {
  currentLang = lang;
  const { lang: tag, dir } = documentLang(lang);
  document.documentElement.lang = tag;
  document.documentElement.dir = dir;
  let dict: Dictionary | null = null;
  if (lang !== 'ru') {
    try {
      dict = compileDictionary(await loader(lang));
    } catch {
      dict = compileDictionary({});
    }
  }
  if (currentLang !== lang) return;
  if (!translator) translator = new PageTranslator(document.body);
  translator.setDictionary(dict);
  listeners.forEach((fn) => fn(lang));
}
