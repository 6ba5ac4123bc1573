// A stand-in for the desktop shell's bridge (`window.__velko`) for browser
// tests of shell-only paths: installed with addInitScript, so the page starts
// believing it runs in the shell. It answers the commands these paths use,
// keeps what the page sent on `window.__fakeShell`, lets a test raise shell
// events ("hotkey"), and plays listed "programs" into app-audio channels as
// the shell's capture would: 3840-byte blocks of 20 ms, s16le stereo 48 kHz.
//
// The function is serialised into the page: it must not use anything from
// its module.
export interface FakeAudioApp {
  pid: number;
  name: string;
  active: boolean;
  /** The sine this program plays. */
  hz: number;
}

export function installFakeShell(options: {
  apps: FakeAudioApp[];
  storage?: Record<string, string>;
  /**
   * Answers come this many ms later, in a task of their own, as the real
   * bridge's do (through its transport, behind what the page has queued).
   */
  answerAfterMs?: number;
  /** The window's answer to `window:is_focused` (in front unless false). */
  windowFocused?: boolean;
}): void {
  const later = setTimeout;
  for (const [k, v] of Object.entries(options.storage ?? {})) {
    try {
      localStorage.setItem(k, v);
    } catch {
      // An origin without storage (about:blank) gets none.
    }
  }
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const channels = new Map<number, (data: ArrayBuffer) => void>();
  const secure = new Map<string, string>();
  let nextChannel = 1;
  const RATE = 48_000;
  const FRAMES = 960;
  const state = {
    calls: [] as { cmd: string; args: any }[],
    binds: [] as { id: number; vk: number; ctrl: boolean; shift: boolean; alt: boolean }[],
    capture: null as null | { pid: number; exclude: boolean; blocks: number },
  };
  let timer: ReturnType<typeof setInterval> | null = null;

  function stopCapture(): void {
    if (timer) clearInterval(timer);
    timer = null;
    state.capture = null;
  }

  function startCapture(pid: number, exclude: boolean, channel: number): void {
    stopCapture();
    const playing = exclude ? options.apps : options.apps.filter((a) => a.pid === pid);
    const capture = { pid, exclude, blocks: 0 };
    state.capture = capture;
    const started = performance.now();
    let frame = 0;
    // Blocks follow the clock, not the timer: a late tick sends what is due.
    timer = setInterval(() => {
      const due = Math.floor(((performance.now() - started) / 1000) * RATE);
      while (frame + FRAMES <= due) {
        const block = new ArrayBuffer(FRAMES * 4);
        const view = new DataView(block);
        for (let i = 0; i < FRAMES; i++, frame++) {
          let s = 0;
          for (const app of playing) s += 0.3 * Math.sin((2 * Math.PI * app.hz * frame) / RATE);
          const v = Math.round(Math.max(-1, Math.min(1, s)) * 32767);
          view.setInt16(i * 4, v, true);
          view.setInt16(i * 4 + 2, v, true);
        }
        capture.blocks++;
        channels.get(channel)?.(block);
      }
    }, 10);
  }

  async function invoke(cmd: string, rawArgs?: unknown): Promise<unknown> {
    // What the real bridge sends: the arguments as JSON (a channel as {__channel}).
    const args = JSON.parse(JSON.stringify(rawArgs ?? {}));
    state.calls.push({ cmd, args });
    const after = options.answerAfterMs;
    if (after !== undefined) await new Promise((answered) => later(answered, after));
    return answer(cmd, args);
  }

  function answer(cmd: string, args: any): unknown {
    switch (cmd) {
      case 'hotkeys_set':
        state.binds = args.binds;
        return null;
      case 'hotkeys_listening':
        return state.binds.length > 0;
      case 'secure_get':
        return secure.get(args.key) ?? null;
      case 'secure_set':
        secure.set(args.key, args.value);
        return null;
      case 'secure_delete':
        secure.delete(args.key);
        return null;
      case 'app_info':
        return { version: '0.19.2', os: 'linux', arch: 'x86_64' };
      case 'idle_seconds':
        return 0;
      case 'app_audio_list':
        return options.apps.map(({ pid, name, active }) => ({ pid, name, active }));
      case 'app_audio_start':
        startCapture(args.pid, args.exclude, args.onData.__channel);
        return null;
      case 'app_audio_stop':
        stopCapture();
        return null;
      case 'window:is_focused':
        return options.windowFocused ?? true;
      case 'window:is_visible':
        return true;
      default:
        return cmd.startsWith('window:is_') ? false : null;
    }
  }

  (window as any).__velko = {
    invoke,
    listen(event: string, handler: (payload: unknown) => void) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
    channel(onMessage: (data: ArrayBuffer) => void) {
      const id = nextChannel++;
      channels.set(id, onMessage);
      return { id, toJSON: () => ({ __channel: id }), close: () => channels.delete(id) };
    },
    ready: Promise.resolve(),
  };
  (window as any).__fakeShell = {
    state,
    emit(event: string, payload: unknown) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
  };
}
