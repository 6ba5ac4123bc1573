// Hold actions (push-to-talk, push-to-mute) are down while any of their
// bindings is held, wherever the edges come from (the window or the shell):
// down on the first press, up on the last release.
import type { KeybindActionId } from './keybindActions';

export type RunAction = (action: KeybindActionId, down: boolean) => void;

export function createHolds(run: RunAction) {
  const holders = new Map<KeybindActionId, Set<string>>();
  return {
    press(action: KeybindActionId, holder: string): void {
      const set = holders.get(action) ?? new Set<string>();
      const first = set.size === 0;
      set.add(holder);
      holders.set(action, set);
      if (first) run(action, true);
    },
    release(action: KeybindActionId, holder: string): void {
      const set = holders.get(action);
      if (!set || !set.delete(holder)) return;
      if (set.size === 0) run(action, false);
    },
    /** Releases every holder whose name starts with `prefix`. */
    releaseAll(prefix: string): void {
      for (const [action, set] of holders) {
        for (const holder of [...set]) if (holder.startsWith(prefix)) this.release(action, holder);
      }
    },
  };
}

export type Holds = ReturnType<typeof createHolds>;
