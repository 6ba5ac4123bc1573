// The page's one audio context: every synthesised sound plays through it, to
// the chosen output device. The shell's web engine has no
// AudioContext.setSinkId, so a chosen device is reached through a media-stream
// destination in a hidden element that takes the sink.
//
// A running context holds a rendering thread in the page and an output stream
// in the engine's audio service, with their buffers, even while it plays
// nothing. So it rests (is suspended) once nothing holds it (a speaking meter,
// a volume boost, a playing clip) and no sound has asked for it for a while;
// the next sound resumes it.
let context: AudioContext | null = null;
let outputDeviceId = 'default';
/** Where sounds go: the context's own destination, or the stream of the device's element. */
let output: { node: AudioNode; el: HTMLAudioElement | null } | null = null;

type SinkElement = HTMLMediaElement & { setSinkId?: (id: string) => Promise<void> };
type SinkContext = AudioContext & { setSinkId?: (id: string) => Promise<void> };

/**
 * How long the shared context runs on after its last use with nothing holding it: longer than
 * any interface sound, and than the gaps between a ring's repeats.
 */
export const SHARED_AUDIO_REST_MS = 15_000;
/** Meters, boosts and clips playing now: the context does not rest while any is held. */
let holds = 0;
let restTimer: ReturnType<typeof setTimeout> | null = null;

/** The shared context, made on first use and resumed when suspended; null where Web Audio is missing. */
export function sharedAudioContext(): AudioContext | null {
  if (!context) {
    const Ctor = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
    if (!Ctor) return null;
    context = new Ctor({ latencyHint: 'interactive' });
    route();
  }
  if (context.state === 'suspended') void context.resume().catch(() => {});
  restLater();
  return context;
}

/**
 * The shared context, kept running until `release` (a meter reads it, a boost or a clip plays
 * through it for as long as it lasts); null where Web Audio is missing.
 */
export function holdSharedAudioContext(): { ctx: AudioContext; release(): void } | null {
  const ctx = sharedAudioContext();
  if (!ctx) return null;
  holds++;
  let held = true;
  return {
    ctx,
    release() {
      if (!held) return;
      held = false;
      holds--;
      restLater();
    },
  };
}

/** Suspends the context SHARED_AUDIO_REST_MS after its last use, if nothing holds it then. */
function restLater(): void {
  if (restTimer) clearTimeout(restTimer);
  restTimer = setTimeout(() => {
    restTimer = null;
    if (holds === 0 && context?.state === 'running') void context.suspend().catch(() => {});
  }, SHARED_AUDIO_REST_MS);
}

/** Forgets the context and its holds (page tests that make a new fake context each). */
export function resetSharedAudioContextForTests(): void {
  if (restTimer) clearTimeout(restTimer);
  restTimer = null;
  holds = 0;
  context = null;
  output = null;
}

/**
 * Makes the shared context ahead of its first sound: creating one blocks the
 * page for up to half a second in the shell (the audio set-up). A context made
 * here is suspended at once, so no output stream stays open until a sound
 * resumes it; one that already exists is left as it is.
 */
export function prepareSharedAudioContext(): void {
  if (context) return;
  const made = sharedAudioContext();
  if (made) void made.suspend().catch(() => {});
}

/** The node sounds connect to (it follows the output device). */
export function soundOutput(ctx: AudioContext): AudioNode {
  return output?.node ?? ctx.destination;
}

/** Remembers the output device ("default": the system's) and moves the context there. */
export function setSoundOutput(deviceId: string): void {
  outputDeviceId = deviceId || 'default';
  if (context) route();
}

function route(): void {
  const ctx = context!;
  const sink = outputDeviceId === 'default' ? '' : outputDeviceId;
  try {
    if ((ctx as SinkContext).setSinkId) {
      void (ctx as SinkContext).setSinkId!(sink).catch(() => {});
      output = null;
      return;
    }
    if (!sink) {
      output?.el?.remove();
      output = null;
      return;
    }
    if (!output?.el) {
      const dest = ctx.createMediaStreamDestination();
      const el = document.createElement('audio');
      el.hidden = true;
      el.autoplay = true;
      el.srcObject = dest.stream;
      document.body.appendChild(el);
      void el.play().catch(() => {});
      output = { node: dest, el };
    }
    void (output.el as SinkElement).setSinkId?.(sink).catch(() => {});
  } catch {
    // Sounds then play on the default device.
  }
}
