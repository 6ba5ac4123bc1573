// Idle time in seconds: system-wide from the desktop shell, else from the
// page's own input clock.

export interface IdleSourceDeps {
  isNative: boolean;
  invoke(cmd: 'idle_seconds'): Promise<unknown>;
  pageIdleSeconds(): number;
}

export function createIdleSource(deps: IdleSourceDeps): () => Promise<number> {
  return async () => {
    if (!deps.isNative) return deps.pageIdleSeconds();
    try {
      const answer = await deps.invoke('idle_seconds');
      if (typeof answer === 'number' && Number.isFinite(answer) && answer >= 0) return answer;
    } catch {
      /* the shell refused or failed: fall back to the page clock */
    }
    return deps.pageIdleSeconds();
  };
}
