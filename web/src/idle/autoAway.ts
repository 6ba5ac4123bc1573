// Auto-away: after ten minutes without input, while in no voice channel and
// not playing, the own presence carries `afk`; input clears it at once.
import type { PresencePatch } from './presenceSender';

export const IDLE_THRESHOLD_S = 600;
export const AUTO_AWAY_CHECK_MS = 15000;

export interface AutoAwayDeps {
  isConnected(): boolean;
  /** `idle` when I am in no voice channel or call. */
  voiceStatus(): string;
  activities(): { type?: string }[];
  afk(): boolean;
  idleSeconds(): Promise<number>;
  setPresence(patch: PresencePatch): void;
  onInput(listener: () => void): () => void;
  setInterval(fn: () => void, ms: number): unknown;
}

export function createAutoAway(deps: AutoAwayDeps) {
  let started = false;
  let inputCount = 0;

  async function check(): Promise<void> {
    if (!deps.isConnected()) return;
    const inputAtStart = inputCount;
    let away = false;
    if (deps.voiceStatus() === 'idle' && !deps.activities().some((a) => a?.type === 'playing')) {
      let idle: number;
      try {
        idle = await deps.idleSeconds();
      } catch {
        return;
      }
      away = idle >= IDLE_THRESHOLD_S;
      // The answer may arrive after the connection dropped, or after new input
      // made it stale (the input's own check decides then).
      if (!deps.isConnected()) return;
      if (away && inputCount !== inputAtStart) return;
    }
    if (away !== deps.afk()) deps.setPresence({ afk: away });
  }

  return {
    check,
    start(): void {
      if (started) return;
      started = true;
      deps.setInterval(() => void check(), AUTO_AWAY_CHECK_MS);
      deps.onInput(() => {
        inputCount += 1;
        if (deps.afk()) void check();
      });
    },
    get started() {
      return started;
    },
  };
}
