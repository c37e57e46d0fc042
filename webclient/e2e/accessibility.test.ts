// The main screens in English through the real client and service: an accessibility audit with
// axe-core finds no serious or critical violation, no text is left in the source language, and a
// wrong invite keeps the dialog with its reason.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { artifact, ClientRig, PASSWORD, ROOT, skipReason, unique, waitOnline } from './rig';

const reason = skipReason();
if (reason) console.log(`# SKIP ${reason}`);

const AXE = path.join(ROOT, 'webclient', 'node_modules', 'axe-core', 'axe.min.js');

interface Violation {
  id: string;
  impact: string | null;
  help: string;
  nodes: { target: unknown[] }[];
}

/** The serious and critical violations axe finds on the page as it is now. */
async function audit(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE });
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(): Promise<{ violations: unknown[] }> } }).axe;
    return (await axe.run()).violations;
  });
  return (violations as Violation[])
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.help}): ${v.nodes.map((n) => JSON.stringify(n.target)).join(', ')}`);
}

/** Source-language text still on the page (its text and the labels screen readers read). */
const cyrillicLeft = (page: Page) =>
  page.evaluate(() => {
    const cyr = /[\u0400-\u04FF]/;
    const left: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode())
      if (cyr.test(n.nodeValue ?? '') && n.parentElement?.closest('[data-i18n-skip], script, style') === null)
        left.push(n.nodeValue!);
    for (const el of document.querySelectorAll('[title], [placeholder], [aria-label], [alt]'))
      for (const a of ['title', 'placeholder', 'aria-label', 'alt'])
        if (cyr.test(el.getAttribute(a) ?? '')) left.push(`${a}=${el.getAttribute(a)}`);
    return left;
  });

/** Where the keyboard focus is: which control, what it is, and whether the user can see it. */
interface Stop {
  id: number;
  what: string;
  /** Why this element should not hold the focus; null for a control meant to take it. */
  notAControl: string | null;
  /** The outline and shadow it shows while focused, to compare with its look once focus moves on. */
  ring: string;
  inDialog: boolean;
}

/**
 * Describes the focused element. Elements are numbered in the page (a weak map, the document stays
 * untouched) so that a walk can tell when it has come round. Animations finish first: a ring that
 * fades in is judged as the user finally sees it.
 */
const focused = (page: Page) =>
  page.evaluate(async (): Promise<Stop | null> => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body || el === document.documentElement) return null;
    await Promise.all(el.getAnimations().map((a) => a.finished.catch(() => undefined)));
    const w = window as unknown as { __kbdIds?: WeakMap<Element, number>; __kbdNext?: number };
    w.__kbdIds ??= new WeakMap();
    if (!w.__kbdIds.has(el)) w.__kbdIds.set(el, (w.__kbdNext = (w.__kbdNext ?? 0) + 1));
    const role = el.getAttribute('role');
    const name = (
      el.getAttribute('aria-label') ??
      (el as HTMLInputElement).labels?.[0]?.textContent ??
      el.getAttribute('title') ??
      el.getAttribute('placeholder') ??
      el.textContent ??
      ''
    )
      .trim()
      .slice(0, 40);
    const tag = el.tagName.toLowerCase();
    const native =
      tag === 'button' ||
      tag === 'select' ||
      tag === 'textarea' ||
      tag === 'summary' ||
      (tag === 'a' && el.hasAttribute('href')) ||
      (tag === 'input' && (el as HTMLInputElement).type !== 'hidden');
    const widgetRoles = [
      'button',
      'link',
      'tab',
      'menuitem',
      'menuitemcheckbox',
      'menuitemradio',
      'checkbox',
      'radio',
      'switch',
      'slider',
      'textbox',
      'searchbox',
      'combobox',
      'option',
      'spinbutton',
      'treeitem',
    ];
    // A focusable piece of content (a message, a card) is fine when it says what it is.
    const namedContent =
      ['article', 'listitem', 'region', 'group', 'log'].includes(role ?? '') &&
      (el.hasAttribute('aria-label') || el.hasAttribute('aria-labelledby'));
    const notAControl =
      native || widgetRoles.includes(role ?? '') || namedContent
        ? name
          ? null
          : 'no name for screen readers'
        : `a ${tag}${role ? ` with role ${role}` : ''} that is no control`;
    const cs = getComputedStyle(el);
    const outline =
      cs.outlineStyle !== 'none' &&
      parseFloat(cs.outlineWidth) >= 1 &&
      !/rgba\([^)]*,\s*0\)|transparent/.test(cs.outlineColor)
        ? `${cs.outlineStyle} ${cs.outlineWidth} ${cs.outlineColor}`
        : '';
    const shadow = cs.boxShadow === 'none' ? '' : cs.boxShadow;
    return {
      id: w.__kbdIds.get(el)!,
      what: `${tag}${role ? `[role=${role}]` : ''} "${name}"`,
      notAControl,
      ring: outline || shadow ? `outline: ${outline || 'none'}; shadow: ${shadow || 'none'}` : '',
      inDialog: el.closest('[role="dialog"]') !== null,
    };
  });

/** The look of element `id` now that it no longer holds the focus (null: it is gone or focused). */
const unfocusedRing = (page: Page, id: number) =>
  page.evaluate(async (id) => {
    const w = window as unknown as { __kbdIds?: WeakMap<Element, number> };
    const el = Array.from(document.querySelectorAll<HTMLElement>('*')).find((e) => w.__kbdIds?.get(e) === id);
    if (!el || el === document.activeElement) return null;
    await Promise.all(el.getAnimations().map((a) => a.finished.catch(() => undefined)));
    const cs = getComputedStyle(el);
    const outline =
      cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) >= 1
        ? `${cs.outlineStyle} ${cs.outlineWidth} ${cs.outlineColor}`
        : '';
    const shadow = cs.boxShadow === 'none' ? '' : cs.boxShadow;
    return outline || shadow ? `outline: ${outline || 'none'}; shadow: ${shadow || 'none'}` : '';
  }, id);

/**
 * Presses `key` until the focus comes back to the first element it reached, and returns the stops
 * in order. Each stop's focused look is compared with its look once the focus has moved on: a ring
 * the user cannot tell from the resting state is no ring.
 */
async function walk(page: Page, key: 'Tab' | 'Shift+Tab', limit = 120): Promise<Stop[]> {
  const stops: Stop[] = [];
  const faults: string[] = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press(key);
    const stop = await focused(page);
    const prev = stops.at(-1);
    if (prev) {
      const rest = await unfocusedRing(page, prev.id);
      if (rest !== null && rest === prev.ring)
        faults.push(`${prev.what}: focus looks like rest (${rest || 'nothing'})`);
    }
    if (!stop) continue; // the page itself, between the last control and the first
    if (stops[0]?.id === stop.id) {
      assert.deepEqual(faults, [], `focus rings while walking with ${key}`);
      return stops;
    }
    if (!stop.ring) faults.push(`${stop.what}: no outline or shadow while focused`);
    if (stop.notAControl) faults.push(`${stop.what}: ${stop.notAControl}`);
    stops.push(stop);
  }
  assert.fail(`${key} did not come round in ${limit} presses: ${stops.map((s) => s.what).join(', ')}`);
}

/**
 * The visible, enabled controls of the page (or of its open dialog) that Tab never reached. A member
 * of a composite widget taken out of the Tab order (tabindex -1) counts when a sibling was reached:
 * arrow keys move within such a group.
 */
const unreached = (page: Page, reached: number[]) =>
  page.evaluate((reached) => {
    const w = window as unknown as { __kbdIds?: WeakMap<Element, number> };
    const scope = document.querySelector('[role="dialog"]') ?? document.body;
    const controls = scope.querySelectorAll<HTMLElement>(
      'button, a[href], input:not([type="hidden"]), select, textarea, summary, [role="button"], [role="tab"], [role="link"], [role="menuitem"], [role="checkbox"], [role="switch"], [role="slider"]',
    );
    const seen = (e: Element) => reached.includes(w.__kbdIds?.get(e) ?? -1);
    const missed: string[] = [];
    for (const c of controls) {
      if ((c as HTMLButtonElement).disabled || c.closest('[inert], [aria-hidden="true"]')) continue;
      const r = c.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || getComputedStyle(c).visibility === 'hidden') continue;
      if (seen(c)) continue;
      // Radio buttons of one name are one stop; the arrow keys choose among them.
      const radio = c as HTMLInputElement;
      if (radio.type === 'radio' && radio.name) {
        const peers = document.querySelectorAll(`input[type="radio"][name="${CSS.escape(radio.name)}"]`);
        if (Array.from(peers).some(seen)) continue;
      }
      const group = c.closest(
        '[role="tablist"], [role="menu"], [role="radiogroup"], [role="listbox"], [role="toolbar"], [role="grid"]',
      );
      if (c.tabIndex === -1 && group && Array.from(group.querySelectorAll('*')).some(seen)) continue;
      missed.push(
        `${c.tagName.toLowerCase()} "${(c.getAttribute('aria-label') ?? (c as HTMLInputElement).labels?.[0]?.textContent ?? c.textContent ?? '').trim().slice(0, 40)}"`,
      );
    }
    return missed;
  }, reached);

/**
 * The keyboard over the screen as it is: Tab reaches every control, each shows a focus ring and is
 * a control, and Shift+Tab walks the same stops backwards.
 */
async function keyboardWalk(page: Page, screen: string, fromTop = true) {
  if (fromTop) await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  const forward = await walk(page, 'Tab');
  assert.deepEqual(
    await unreached(
      page,
      forward.map((s) => s.id),
    ),
    [],
    `${screen}: not reachable by Tab`,
  );
  const back = await walk(page, 'Shift+Tab');
  // The backward walk starts one before the forward walk's last stop: compare as rings.
  const ids = forward.map((s) => s.id);
  const start = ids.indexOf(back[0]!.id);
  assert.notEqual(start, -1, `${screen}: Shift+Tab reached ${back[0]!.what}, which Tab never did`);
  const expected = [...ids.slice(0, start + 1).reverse(), ...ids.slice(start + 1).reverse()];
  assert.deepEqual(
    back.map((s) => s.id),
    expected,
    `${screen}: Shift+Tab does not retrace Tab`,
  );
  return forward;
}

/**
 * The dialog `open` brings up from the focused opener: focus goes in, Tab and Shift+Tab stay in it
 * and reach all of it, Escape closes it and gives the focus back to the opener.
 */
async function dialogWalk(page: Page, screen: string, opener: Stop) {
  await page.keyboard.press('Enter');
  await page.getByRole('dialog').waitFor();
  const first = await focused(page);
  assert.ok(first?.inDialog, `${screen}: focus did not move into the dialog`);
  // From where the dialog put the focus: a modal dialog gives the page behind it no way in.
  const stops = await keyboardWalk(page, screen, false);
  assert.deepEqual(
    stops.filter((s) => !s.inDialog).map((s) => s.what),
    [],
    `${screen}: Tab left the dialog`,
  );
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.equal((await focused(page))?.id, opener.id, `${screen}: focus did not return to ${opener.what}`);
}

/** Tabs to the control named `name` (as a stop's description shows it). */
async function tabTo(page: Page, name: RegExp): Promise<Stop> {
  for (let i = 0; i < 120; i++) {
    await page.keyboard.press('Tab');
    const stop = await focused(page);
    if (stop && name.test(stop.what)) return stop;
  }
  assert.fail(`Tab never reached ${name}`);
}

async function check(page: Page, shot: string) {
  await page.screenshot({ path: artifact(shot) });
  assert.deepEqual(await audit(page), [], shot);
  assert.deepEqual(await cyrillicLeft(page), [], shot);
}

describe(
  'accessibility of the main screens in English',
  { skip: reason ?? false, timeout: 5 * 60_000 },
  () => {
    const rig = new ClientRig();
    before(() => rig.start());
    after(() => rig.stop());

    it('sign-in, a server with a channel, a refused invite and the settings', async () => {
      // The smallest window the desktop program allows.
      const { page } = await rig.open('en-GB', { width: 960, height: 600 });
      await page.getByRole('tab', { name: 'Register' }).waitFor();
      await check(page, 'a11y-01-sign-in.png');

      const name = unique('ally');
      await page.getByRole('tab', { name: 'Register' }).click();
      await page.getByLabel('Username', { exact: true }).fill(name);
      await page.getByLabel('E-mail', { exact: true }).fill(`${name}@example.test`);
      await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
      await page.getByLabel('Repeat the password', { exact: true }).fill(PASSWORD);
      await page.getByRole('button', { name: 'Create account' }).click();
      await waitOnline(page);

      await page.getByRole('button', { name: 'Create a server or join one' }).click();
      // Typing goes straight into the name field.
      await page.keyboard.type('Raid Night');
      await page.getByRole('button', { name: 'Create', exact: true }).click();
      await page.getByRole('heading', { name: 'Raid Night' }).waitFor();
      await page.getByRole('heading', { name: '# general' }).waitFor();
      // The member list stays beside the channel, not over it.
      const content = await page.locator('main.content').boundingBox();
      const members = await page.locator('aside.members').boundingBox();
      assert.ok(
        content && members && content.x + content.width <= members.x + 1,
        'member list covers the channel',
      );
      await check(page, 'a11y-02-server-channel.png');

      await page.getByRole('button', { name: 'Create a server or join one' }).click();
      await page.getByRole('tab', { name: 'By invite' }).click();
      await page.getByLabel('Invite code or link').fill('NOSUCH99');
      await page.getByRole('button', { name: 'Join', exact: true }).click();
      await page.getByRole('alert').filter({ hasText: 'Invite not found' }).waitFor();
      assert.equal(await page.getByLabel('Invite code or link').inputValue(), 'NOSUCH99');
      await check(page, 'a11y-03-wrong-invite.png');
      await page.keyboard.press('Escape');

      await page.getByRole('button', { name: 'Settings' }).click();
      const dialogHeight = async () => (await page.getByRole('dialog').boundingBox())?.height;
      await page.getByRole('tab', { name: 'Voice and audio' }).click();
      await check(page, 'a11y-04-settings-voice.png');
      // The dialog keeps its size from a long section to a short one.
      const tall = await dialogHeight();
      await page.getByRole('tab', { name: 'Language' }).click();
      assert.equal(await dialogHeight(), tall);
    });

    it('every control of the main screens by keyboard, with a visible focus ring', async () => {
      const { page } = await rig.open('en-GB', { width: 1280, height: 800 });
      await page.getByRole('tab', { name: 'Register' }).waitFor();
      await keyboardWalk(page, 'sign-in');
      await tabTo(page, /"Register"/);
      await page.keyboard.press('Enter');
      await page.getByLabel('Repeat the password', { exact: true }).waitFor();
      await keyboardWalk(page, 'registration');

      const name = unique('keys');
      await page.getByLabel('Username', { exact: true }).fill(name);
      await page.getByLabel('E-mail', { exact: true }).fill(`${name}@example.test`);
      await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
      await page.getByLabel('Repeat the password', { exact: true }).fill(PASSWORD);
      await page.getByLabel('Repeat the password', { exact: true }).press('Enter');
      await waitOnline(page);
      await keyboardWalk(page, 'home');

      await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      const create = await tabTo(page, /Create a server or join one/);
      await dialogWalk(page, 'create-server dialog', create);
      await page.keyboard.press('Enter');
      await page.keyboard.type('Keyboard Club');
      await page.keyboard.press('Enter');
      await page.getByRole('heading', { name: '# general' }).waitFor();
      await keyboardWalk(page, 'server channel');
      // A message takes the focus, and its actions come with it.
      await page.getByTestId('composer').fill('hello by keyboard');
      await page.getByTestId('composer').press('Enter');
      await page.getByTestId('message').filter({ hasText: 'hello by keyboard' }).waitFor();
      await keyboardWalk(page, 'channel with a message');

      await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      const settings = await tabTo(page, /"Settings"/);
      await dialogWalk(page, 'settings dialog', settings);
    });
  },
);
