// The page's one audio context: every synthesised sound plays through it.
let context: AudioContext | null = null;

/** The shared context, made on first use; null where Web Audio is missing. */
export function sharedAudioContext(): AudioContext | null {
  if (context) return context;
  const Ctor = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
  if (!Ctor) return null;
  context = new Ctor();
  return context;
}
