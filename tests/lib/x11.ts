// Looking at and poking the X server of a test world (xdotool, xprop, import, xclip).
import { mkdir, rm, writeFile } from 'node:fs/promises';
import { dirname } from 'node:path';
import { run } from './procs.ts';

export interface Geometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

export class X11 {
  constructor(readonly env: NodeJS.ProcessEnv) {}

  get display(): string {
    return this.env.DISPLAY!;
  }

  async xdotool(...args: string[]): Promise<string> {
    const r = await run('xdotool', args, { env: this.env, timeoutMs: 10_000 });
    if (r.code !== 0) throw new Error(`xdotool ${args.join(' ')} failed (${r.code}): ${r.stderr.trim()}`);
    return r.stdout;
  }

  /** Window ids from `xdotool search`; an empty list when nothing matches. */
  async search(...criteria: string[]): Promise<string[]> {
    const r = await run('xdotool', ['search', ...criteria], { env: this.env, timeoutMs: 10_000 });
    if (r.code !== 0 && r.code !== 1) throw new Error(`xdotool search ${criteria.join(' ')}: ${r.stderr.trim()}`);
    return r.stdout
      .split('\n')
      .map((s) => s.trim())
      .filter(Boolean);
  }

  /** Mapped (viewable) top-level windows owned by `pid`, optionally with a title matching `name`. */
  async visibleWindowsOf(pid: number, name?: string): Promise<string[]> {
    const crit = ['--onlyvisible', '--pid', String(pid)];
    if (name) crit.push('--name', name);
    return this.search(...crit);
  }

  /** Windows of any owner whose title matches `name` (a regular expression). */
  async windowsNamed(name: string, onlyVisible = true): Promise<string[]> {
    return this.search(...(onlyVisible ? ['--onlyvisible'] : []), '--name', name);
  }

  /**
   * The clipboard as another program reads it (xclip): its text, or with
   * `target` 'TARGETS' the types its owner offers; '' when nothing owns it.
   */
  async clipboard(target?: string): Promise<string> {
    const r = await run('xclip', ['-o', '-selection', 'clipboard', ...(target ? ['-t', target] : [])], {
      env: this.env,
      timeoutMs: 5000,
    });
    return r.code === 0 ? r.stdout : '';
  }

  async geometry(windowId: string): Promise<Geometry> {
    const out = await this.xdotool('getwindowgeometry', '--shell', windowId);
    const v = Object.fromEntries(
      out
        .split('\n')
        .filter((l) => l.includes('='))
        .map((l) => l.split('=') as [string, string]),
    );
    return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
  }

  /** The atoms of _NET_WM_STATE (e.g. _NET_WM_STATE_MAXIMIZED_VERT). */
  async netWmState(windowId: string): Promise<string[]> {
    const r = await run('xprop', ['-id', windowId, '_NET_WM_STATE'], { env: this.env, timeoutMs: 5000 });
    const m = /=\s*(.*)$/.exec(r.stdout.trim());
    return m
      ? m[1]
          .split(',')
          .map((s) => s.trim())
          .filter(Boolean)
      : [];
  }

  /** The window's icons (_NET_WM_ICON), each as its size and ARGB pixels. */
  async windowIcons(windowId: string): Promise<{ width: number; height: number; argb: number[] }[]> {
    const r = await run('xprop', ['-id', windowId, '-notype', '-f', '_NET_WM_ICON', '32c', ' = $0+\n', '_NET_WM_ICON'], {
      env: this.env,
      timeoutMs: 10_000,
    });
    const m = /=\s*([\d,\s]+)$/.exec(r.stdout.trim());
    if (!m) return [];
    const values = m[1].split(',').map((v) => Number(v.trim()));
    const icons: { width: number; height: number; argb: number[] }[] = [];
    for (let i = 0; i + 2 <= values.length;) {
      const [width, height] = [values[i], values[i + 1]];
      icons.push({ width, height, argb: values.slice(i + 2, i + 2 + width * height) });
      i += 2 + width * height;
    }
    return icons;
  }

  async activeWindow(): Promise<string | undefined> {
    const r = await run('xdotool', ['getactivewindow'], { env: this.env, timeoutMs: 5000 });
    return r.code === 0 ? r.stdout.trim() : undefined;
  }

  /** True once a window manager has announced itself on the root window. */
  async hasWindowManager(): Promise<boolean> {
    const r = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: this.env, timeoutMs: 5000 });
    return r.code === 0 && /window id #/.test(r.stdout);
  }

  /** The whole screen as raw RGB bytes, plus a PNG copy at `pngPath` when given. */
  async captureScreen(pngPath?: string): Promise<{ width: number; height: number; rgb: Buffer }> {
    const r = await run('import', ['-display', this.display, '-window', 'root', '-depth', '8', 'ppm:-'], {
      env: this.env,
      timeoutMs: 20_000,
    });
    if (r.code !== 0) throw new Error(`import failed (${r.code}): ${r.stderr.trim()}`);
    const img = parsePpm(r.stdoutBuf);
    if (pngPath) {
      await mkdir(dirname(pngPath), { recursive: true });
      const ppm = `${pngPath}.ppm`;
      await writeFile(ppm, r.stdoutBuf);
      try {
        const c = await run('convert', [ppm, pngPath], { timeoutMs: 20_000 });
        if (c.code !== 0) throw new Error(`convert failed (${c.code}): ${c.stderr.trim()}`);
      } finally {
        await rm(ppm, { force: true });
      }
    }
    return img;
  }
}

/** Parses a binary PPM (P6, maxval 255). */
export function parsePpm(buf: Buffer): { width: number; height: number; rgb: Buffer } {
  let pos = 0;
  const fields: string[] = [];
  while (fields.length < 4) {
    while (pos < buf.length && /\s/.test(String.fromCharCode(buf[pos]))) pos++;
    if (buf[pos] === 0x23) {
      while (pos < buf.length && buf[pos] !== 0x0a) pos++;
      continue;
    }
    let s = '';
    while (pos < buf.length && !/\s/.test(String.fromCharCode(buf[pos]))) s += String.fromCharCode(buf[pos++]);
    fields.push(s);
  }
  pos++; // the single whitespace after maxval
  if (fields[0] !== 'P6' || fields[3] !== '255') throw new Error(`unsupported PPM header ${fields.join(' ')}`);
  const width = Number(fields[1]);
  const height = Number(fields[2]);
  return { width, height, rgb: buf.subarray(pos, pos + width * height * 3) };
}

export interface ColourCensus {
  pixels: number;
  /** Share of pixels equal (within tolerance) to the reference colour. */
  referenceShare: number;
  /** Share of pixels clearly different from the reference colour. */
  otherShare: number;
  distinctColours: number;
}

/** Counts colours inside `rect` of an RGB image against a reference colour like "#0B0C0F". */
export function colourCensus(
  img: { width: number; rgb: Buffer },
  rect: Geometry,
  reference: string,
  tolerance = 3,
): ColourCensus {
  const ref = [1, 3, 5].map((i) => parseInt(reference.slice(i, i + 2), 16));
  let total = 0;
  let same = 0;
  let other = 0;
  const distinct = new Set<number>();
  for (let y = rect.y; y < rect.y + rect.height; y++) {
    for (let x = rect.x; x < rect.x + rect.width; x++) {
      const o = (y * img.width + x) * 3;
      const r = img.rgb[o];
      const g = img.rgb[o + 1];
      const b = img.rgb[o + 2];
      total++;
      const d = Math.max(Math.abs(r - ref[0]), Math.abs(g - ref[1]), Math.abs(b - ref[2]));
      if (d <= tolerance) same++;
      else if (d > 24) other++;
      if (distinct.size < 4096) distinct.add((r << 16) | (g << 8) | b);
    }
  }
  return { pixels: total, referenceShare: same / total, otherShare: other / total, distinctColours: distinct.size };
}
