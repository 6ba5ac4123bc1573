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
