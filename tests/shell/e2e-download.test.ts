// Saving a decrypted file in the real shell: the page hands the bytes to
// save_download, and the file lands in the XDG download folder under the
// peer-given name reduced to a plain file name, never over an existing file.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { World } from '../lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../lib/shell.ts';

const notBuilt = shellBuilt() ? false : `the shell is not built (${shellBinary()} is missing)`;

describe('shell: saving a decrypted file', { skip: notBuilt }, () => {
  let world: World | undefined;
  let shell: Shell | undefined;
  after(
    async () => {
      await shell?.stop();
      await world?.dispose();
    },
    { timeout: 30_000 },
  );

  it('lands in the XDG download folder with its bytes and a cleaned, new name', { timeout: 90_000 }, async () => {
    world = await World.create({ label: 'download' });
    const saved = join(world.dirs.home, 'Saved files');
    await writeFile(join(world.dirs.config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Saved files"\n');
    await mkdir(saved, { recursive: true });
    await writeFile(join(saved, 'report.pdf'), 'already here');
    shell = await Shell.launch(world);
    await shell.waitForPage();

    const bytes = Buffer.from('%PDF-1.4 decrypted \u0000\u00ff bytes', 'latin1');
    const path = await shell.invokeOk<string>('save_download', {
      name: '../../.config/report.pdf',
      data: bytes.toString('base64'),
    });
    assert.equal(path, join(saved, 'report (1).pdf'));
    assert.deepEqual(await readFile(path), bytes);
    assert.equal(await readFile(join(saved, 'report.pdf'), 'utf8'), 'already here', 'the existing file is untouched');
    assert.deepEqual((await readdir(saved)).sort(), ['report (1).pdf', 'report.pdf']);

    const refused = await shell.invoke('save_download', { name: 'x', data: 'not base64!' });
    assert.equal(refused.ok, false);
    assert.equal(refused.ok ? null : refused.error, 'data is not base64');
  });
});
