// Memory of a shell under measurement, split by process kind.
import { readFileSync } from 'node:fs';
import { descendants } from '../../tests/lib/procs.ts';

/** RSS in MiB of the shell's own process and of its engine's renderers. */
export function rssByKind(root: number): { shell: number; renderer: number } {
  const out = { shell: 0, renderer: 0 };
  for (const pid of [root, ...descendants(root)]) {
    try {
      const kib = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
      if (pid === root) out.shell += kib / 1024;
      else if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) out.renderer += kib / 1024;
    } catch {
      // Ended meanwhile.
    }
  }
  return out;
}
