// Client of tray_watcher.py: a fake tray host on a test world's session bus.
import { fileURLToPath } from 'node:url';
import { BusFake } from './busFake.ts';
import type { Managed } from './procs.ts';
import { waitUntil } from './cdp.ts';

export const TRAY_WATCHER_SCRIPT = fileURLToPath(new URL('./tray_watcher.py', import.meta.url));

/** One node of a com.canonical.dbusmenu layout. */
export interface MenuNode {
  id: number;
  props: Record<string, unknown>;
  children: MenuNode[];
}

/** A menu entry reduced to what a user sees: a label, or "separator". */
export function visibleEntries(root: MenuNode): string[] {
  return root.children
    .filter((c) => c.props.visible !== false)
    .map((c) => (c.props.type === 'separator' ? 'separator' : String(c.props.label ?? '').replace(/_(?=.)/, '')));
}

export function findEntry(root: MenuNode, label: string): MenuNode | undefined {
  for (const c of root.children) {
    if (String(c.props.label ?? '').replace(/_(?=.)/, '') === label) return c;
    const inner = findEntry(c, label);
    if (inner) return inner;
  }
  return undefined;
}

export class TrayWatcher extends BusFake {
  /** Items in the order they registered. */
  private constructor(
    proc: Managed,
    readonly registered: string[] = [],
  ) {
    super(proc, 'tray watcher', (msg) => {
      if (msg.event === 'registered') registered.push(msg.item);
    });
  }

  /** Starts the watcher on the bus in `env` and waits until it owns its name. */
  static async start(env: NodeJS.ProcessEnv, python = '/usr/bin/python3'): Promise<TrayWatcher> {
    const proc = BusFake.spawn('tray-watcher', TRAY_WATCHER_SCRIPT, [], env, python);
    const watcher = new TrayWatcher(proc);
    await BusFake.whenReady(proc);
    return watcher;
  }

  items(): Promise<string[]> {
    return this.request('items');
  }

  /** Waits for an item to register (optionally one whose bus name passes `filter`). */
  waitForItem(timeoutMs = 15_000, filter: (item: string) => boolean = () => true): Promise<string> {
    return waitUntil(async () => (await this.items()).find(filter), { timeoutMs, what: 'a tray item to register' });
  }

  /** Every org.kde.StatusNotifierItem property of the item. */
  props(item: string): Promise<Record<string, any>> {
    return this.request('props', { item });
  }

  async layout(item: string): Promise<MenuNode> {
    const r = await this.request<{ revision: number; root: MenuNode }>('layout', { item });
    return r.root;
  }

  /** Sends the dbusmenu "clicked" event for the entry `menuId`. */
  async click(item: string, menuId: number): Promise<void> {
    await this.request('click', { item, menuId });
  }

  /** The item's icon pictures: each size with its pixels as RGBA bytes. */
  async pixmaps(item: string): Promise<{ width: number; height: number; rgba: Uint8Array }[]> {
    const raw = await this.request<{ width: number; height: number; argb: string }[]>('pixmaps', { item });
    return raw.map(({ width, height, argb }) => {
      const src = Buffer.from(argb, 'base64');
      const rgba = new Uint8Array(src.length);
      for (let i = 0; i + 3 < src.length; i += 4) {
        rgba[i] = src[i + 1];
        rgba[i + 1] = src[i + 2];
        rgba[i + 2] = src[i + 3];
        rgba[i + 3] = src[i];
      }
      return { width, height, rgba };
    });
  }

  /** A primary click on the icon, as a tray host reports it. */
  async activate(item: string, x = 0, y = 0): Promise<void> {
    await this.request('activate', { item, x, y });
  }
}
