// Media fixtures for tests: a solid-colour Y4M that Chromium loops as a fake
// camera (`--use-file-for-fake-video-capture`), a reading of the colour a
// page's video element or a part of the screen shows, WAV files for fake
// microphones, and what a page hears of a voice user at chosen frequencies.
import { writeFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { seededRandom } from './seededRandom.ts';

export type Rgb = [number, number, number];

/** BT.601 studio-range YCbCr of an RGB colour, as 4:2:0 Y4M files carry it. */
export function rgbToYuv([r, g, b]: Rgb): Rgb {
  const y = 16 + 0.257 * r + 0.504 * g + 0.098 * b;
  const u = 128 - 0.148 * r - 0.291 * g + 0.439 * b;
  const v = 128 + 0.439 * r - 0.368 * g - 0.071 * b;
  return [y, u, v].map((x) => Math.max(0, Math.min(255, Math.round(x)))) as Rgb;
}

/** Writes a Y4M of `frames` identical frames of one colour (the capture loops the file). */
export function writeColourY4m(path: string, rgb: Rgb, width = 640, height = 360, frames = 5): void {
  const [y, u, v] = rgbToYuv(rgb);
  const header = Buffer.from(`YUV4MPEG2 W${width} H${height} F30:1 Ip A1:1 C420jpeg\n`);
  const luma = width * height;
  const chroma = (width / 2) * (height / 2);
  const frame = Buffer.alloc(6 + luma + 2 * chroma);
  frame.write('FRAME\n', 0);
  frame.fill(y, 6, 6 + luma);
  frame.fill(u, 6 + luma, 6 + luma + chroma);
  frame.fill(v, 6 + luma + chroma);
  writeFileSync(path, Buffer.concat([header, ...Array.from({ length: frames }, () => frame)]));
}

/** A part of a frame in fractions of its width and height. */
export interface FrameRegion {
  x: number;
  y: number;
  width: number;
  height: number;
}

const MIDDLE: FrameRegion = { x: 0.25, y: 0.25, width: 0.5, height: 0.5 };

/**
 * The mean colour of a region (by default the middle) of a video element's
 * current frame, with the frame's size, or null while it shows nothing.
 */
export function videoColour(
  page: Page,
  selector: string,
  region: FrameRegion = MIDDLE,
): Promise<{ rgb: Rgb; width: number; height: number } | null> {
  return page.evaluate(
    ([sel, r]) => {
      const video = document.querySelector<HTMLVideoElement>(sel);
      if (!video || !video.videoWidth || video.readyState < 2) return null;
      const canvas = document.createElement('canvas');
      canvas.width = 16;
      canvas.height = 16;
      const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
      const w = video.videoWidth;
      const h = video.videoHeight;
      ctx.drawImage(video, w * r.x, h * r.y, w * r.width, h * r.height, 0, 0, 16, 16);
      const px = ctx.getImageData(0, 0, 16, 16).data;
      const sum = [0, 0, 0];
      for (let i = 0; i < px.length; i += 4) for (let c = 0; c < 3; c++) sum[c] += px[i + c];
      const n = px.length / 4;
      return { rgb: sum.map((s) => Math.round(s / n)) as [number, number, number], width: w, height: h };
    },
    [selector, region] as const,
  );
}

/** The RGBA bytes of a PNG, decoded by the page's engine (a screenshot's pixels, row by row). */
export async function pngPixels(page: Page, png: Buffer): Promise<number[]> {
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
    ctx.drawImage(image, 0, 0);
    return [...ctx.getImageData(0, 0, image.width, image.height).data];
  }, png.toString('base64'));
}

/**
 * The mean colour of a part of what the page shows (CSS pixels of the viewport), read
 * from a screenshot: what a person sees there, layers and all, not one element's pixels.
 */
export async function shownColour(page: Page, clip: { x: number; y: number; width: number; height: number }): Promise<Rgb> {
  const px = await pngPixels(page, await page.screenshot({ clip }));
  const sum = [0, 0, 0];
  for (let i = 0; i < px.length; i += 4) for (let c = 0; c < 3; c++) sum[c] += px[i + c];
  const n = px.length / 4;
  return sum.map((x) => Math.round(x / n)) as Rgb;
}

/** Whether two colours are within `tolerance` on every channel (codecs and colour conversion move them a little). */
export const near = (a: Rgb, b: Rgb, tolerance = 30): boolean => a.every((x, i) => Math.abs(x - b[i]) <= tolerance);

/** A mono 48 kHz 16-bit WAV of a sine at `hz` (a fake microphone that always speaks; the capture loops it). */
export function writeToneWav(path: string, hz: number, seconds = 4, amp = 0.5): void {
  writeWav(path, seconds, (i, rate) => amp * Math.sin((2 * Math.PI * hz * i) / rate));
}

/** Steady white noise from a seeded generator: what noise suppression should take out. */
export function writeNoiseWav(path: string, seconds = 4, amp = 0.05, seed = 18): void {
  const random = seededRandom(seed);
  writeWav(path, seconds, () => amp * (2 * random() - 1));
}

/** A mono 48 kHz 16-bit WAV of `seconds` of `sample(i, rate)` (values in −1..1). */
export function writeWav(path: string, seconds: number, sample: (i: number, rate: number) => number): void {
  const rate = 48000;
  const n = rate * seconds;
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + n * 2, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(32767 * sample(i, rate)), 44 + i * 2);
  writeFileSync(path, buf);
}

export interface Heard {
  /** Level of the whole element in dBFS. */
  db: number;
  /** Level at each asked frequency, dB on the analyser's scale. */
  at: Record<number, number>;
  /** The strongest frequency. */
  peakHz: number;
}

/** What `page` hears from each of `userId`'s voice audio elements (microphone and share sound). */
export function hear(page: Page, userId: string, freqs: number[]): Promise<Heard[]> {
  return page.evaluate(
    async ([u, freqs]) => {
      const els = [...document.querySelectorAll<HTMLMediaElement>(`[data-voice-audio] audio[data-user-id="${u}"]`)];
      const ctx = new AudioContext();
      const probes = els.map((el) => {
        const an = ctx.createAnalyser();
        an.fftSize = 8192;
        // One frame's spectrum, not an average that starts from silence when the probe starts.
        an.smoothingTimeConstant = 0;
        ctx.createMediaStreamSource((el as HTMLMediaElement & { srcObject: MediaStream }).srcObject).connect(an);
        return an;
      });
      await new Promise((r) => setTimeout(r, 400));
      const out = probes.map((an) => {
        const freq = new Float32Array(an.frequencyBinCount);
        an.getFloatFrequencyData(freq);
        const time = new Float32Array(an.fftSize);
        an.getFloatTimeDomainData(time);
        let sum = 0;
        for (const v of time) sum += v * v;
        const at: Record<number, number> = {};
        for (const hz of freqs) {
          const bin = Math.round((hz * an.fftSize) / ctx.sampleRate);
          at[hz] = Math.max(freq[bin - 1]!, freq[bin]!, freq[bin + 1]!);
        }
        let peak = 1;
        for (let i = 2; i < freq.length; i++) if (freq[i]! > freq[peak]!) peak = i;
        return { db: 10 * Math.log10(sum / time.length + 1e-12), at, peakHz: Math.round((peak * ctx.sampleRate) / an.fftSize) };
      });
      await ctx.close();
      return out;
    },
    [userId, freqs] as const,
  );
}

/** Listens until `ok` holds (the media path takes a moment to settle). */
export async function hearsUntil(
  page: Page,
  userId: string,
  freqs: number[],
  ok: (h: Heard[]) => boolean,
  what: string,
): Promise<Heard[]> {
  let last: Heard[] = [];
  for (let i = 0; i < 40; i++) {
    last = await hear(page, userId, freqs);
    if (ok(last)) return last;
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error(`${what}: last heard ${JSON.stringify(last)}`);
}

/** The loudest of the elements, in dBFS (-200 with none). */
export const loudest = (h: Heard[]): number => Math.max(-200, ...h.map((x) => x.db));
/** The strongest level at `hz` over the elements. */
export const levelAt = (h: Heard[], hz: number): number => Math.max(-200, ...h.map((x) => x.at[hz] ?? -200));
