// A world holding a stored session on a Space view, for the benchmarks that
// time a stored start (run.ts, steps.ts --stored).
import type { World } from '../../tests/lib/world.ts';
import { Shell } from '../../tests/lib/shell.ts';
import { sleep } from '../../tests/lib/cdp.ts';
import { findEntry } from '../../tests/lib/tray.ts';
import { clickOn, signInThroughForm, SIDEBAR_CHANNELS, waitForSelector } from '../../tests/shell/start-page.ts';

/** The test server as the shell reaches it (see asRemoteServer in tests/lib/testserver.ts). */
export interface RemoteServer {
  address: string;
  shellArgs: string[];
}

export async function quitFromTray(world: World, shell: Shell): Promise<void> {
  const tray = world.tray!;
  const item = await tray.waitForItem();
  await tray.click(item, findEntry(await tray.layout(item), 'Quit Velko')!.id);
  await shell.waitForExit(15_000);
}

/** Signs in once through the form and opens a Space, so later starts restore onto its channel list. */
export async function storeSession(world: World, binary: string, remote: RemoteServer): Promise<void> {
  const shell = await Shell.launch(world, { args: remote.shellArgs, binary });
  try {
    const page = await shell.waitForPage(60_000);
    await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
    await waitForSelector(page, 'button[data-space-id]');
    await clickOn(page, 'button[data-space-id]');
    await waitForSelector(page, `${SIDEBAR_CHANNELS} [data-channel-id]`);
    await sleep(600); // the layout (last view) is written 300 ms after the change
    await quitFromTray(world, shell);
  } catch (e) {
    await shell.stop();
    throw e;
  }
}
