// The page's one audio context: every synthesised sound plays through it, to
// the chosen output device. The shell's web engine has no
// AudioContext.setSinkId, so a chosen device is reached through a media-stream
// destination in a hidden element that takes the sink.
let context: AudioContext | null = null;
let outputDeviceId = 'default';
/** Where sounds go: the context's own destination, or the stream of the device's element. */
let output: { node: AudioNode; el: HTMLAudioElement | null } | null = null;

type SinkElement = HTMLMediaElement & { setSinkId?: (id: string) => Promise<void> };
type SinkContext = AudioContext & { setSinkId?: (id: string) => Promise<void> };

/** The shared context, made on first use and resumed when suspended; null where Web Audio is missing. */
export function sharedAudioContext(): AudioContext | null {
  if (!context) {
    const Ctor = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
    if (!Ctor) return null;
    context = new Ctor({ latencyHint: 'interactive' });
    route();
  }
  if (context.state === 'suspended') void context.resume().catch(() => {});
  return context;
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
