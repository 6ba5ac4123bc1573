// Reads an engine trace (the events Tracing.dataCollected delivers) for what the page's
// main thread spent its time on: self time per event name, so a paint inside a frame
// update is not counted twice, and what asked for paint (the invalidation-tracking
// events), so a change that repaints more than it should shows its reason and node.
import { writeFileSync } from 'node:fs';
import type { CDPSession } from 'playwright-core';

export type TraceEvent = {
  name: string;
  ph: string;
  pid: number;
  tid: number;
  ts: number;
  dur?: number;
  args?: any;
};

const CATEGORIES = [
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'disabled-by-default-devtools.timeline.invalidationTracking',
  'blink',
];

/** Traces `during` on `cdp`'s page; with `saveTo`, also writes the trace for the DevTools performance panel. */
export async function recordTrace(cdp: CDPSession, during: () => Promise<unknown>, saveTo?: string): Promise<TraceEvent[]> {
  const events: TraceEvent[] = [];
  const collect = (e: { value: unknown[] }) => events.push(...(e.value as TraceEvent[]));
  cdp.on('Tracing.dataCollected', collect);
  const done = new Promise<void>((r) => cdp.once('Tracing.tracingComplete', () => r()));
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: CATEGORIES }, transferMode: 'ReportEvents' });
  await during();
  await cdp.send('Tracing.end');
  await done;
  cdp.off('Tracing.dataCollected', collect);
  if (saveTo) writeFileSync(saveTo, JSON.stringify({ traceEvents: events }));
  return events;
}

/** The renderer main threads in the trace (pid:tid), by their thread-name metadata. */
function mainThreads(events: TraceEvent[]): Set<string> {
  const out = new Set<string>();
  for (const e of events)
    if (e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain') out.add(`${e.pid}:${e.tid}`);
  return out;
}

/**
 * Self time per event name on the renderer main thread: each complete event's duration
 * less that of the events nested in it.
 */
export function selfTimes(events: TraceEvent[]): Map<string, { n: number; ms: number }> {
  const threads = mainThreads(events);
  const byThread = new Map<string, TraceEvent[]>();
  for (const e of events) {
    if (e.ph !== 'X' || e.dur === undefined) continue;
    const key = `${e.pid}:${e.tid}`;
    if (!threads.has(key)) continue;
    let list = byThread.get(key);
    if (!list) byThread.set(key, (list = []));
    list.push(e);
  }
  const out = new Map<string, { n: number; ms: number }>();
  for (const list of byThread.values()) {
    // Parents first: by start, and the longer of two that start together.
    list.sort((a, b) => a.ts - b.ts || b.dur! - a.dur!);
    const stack: { end: number; name: string; self: number }[] = [];
    const close = (upTo: number) => {
      while (stack.length && stack[stack.length - 1].end <= upTo) {
        const top = stack.pop()!;
        const x = out.get(top.name) ?? { n: 0, ms: 0 };
        x.n++;
        x.ms += top.self / 1000;
        out.set(top.name, x);
      }
    };
    for (const e of list) {
      close(e.ts);
      if (stack.length) stack[stack.length - 1].self -= e.dur!;
      stack.push({ end: e.ts + e.dur!, name: e.name, self: e.dur! });
    }
    close(Infinity);
  }
  return out;
}

/** What asked for paint and style work: counts of invalidation-tracking events by kind, reason and node. */
export function invalidations(events: TraceEvent[]): Map<string, number> {
  const out = new Map<string, number>();
  for (const e of events) {
    if (!e.name.endsWith('InvalidationTracking')) continue;
    const d = e.args?.data ?? {};
    const key = `${e.name.replace('InvalidationTracking', '')}: ${d.reason ?? d.invalidationSet?.id ?? '?'} on ${d.nodeName ?? '?'}`;
    out.set(key, (out.get(key) ?? 0) + 1);
  }
  return out;
}

/**
 * Counts of main-thread work that do not grow with the machine's load: frames the main
 * thread produced, paints and their area in megapixels (from each one's clip quad),
 * elements whose style was recalculated, and transition events dispatched.
 */
export function workCounts(events: TraceEvent[]): {
  frames: number;
  paints: number;
  megapixels: number;
  styled: number;
  transitionEvents: number;
} {
  const threads = mainThreads(events);
  const out = { frames: 0, paints: 0, megapixels: 0, styled: 0, transitionEvents: 0 };
  for (const e of events) {
    if (e.ph !== 'X' || !threads.has(`${e.pid}:${e.tid}`)) continue;
    if (e.name === 'WebFrameWidgetImpl::BeginMainFrame') out.frames++;
    else if (e.name === 'UpdateLayoutTree') out.styled += e.args?.elementCount ?? e.args?.data?.elementCount ?? 0;
    else if (e.name === 'EventDispatch' && String(e.args?.data?.type).startsWith('transition')) out.transitionEvents++;
    else if (e.name === 'Paint') {
      out.paints++;
      const q: number[] | undefined = e.args?.data?.clip;
      if (q?.length === 8) out.megapixels += Math.abs((q[2] - q[0]) * (q[5] - q[3])) / 1e6;
    }
  }
  return out;
}

/**
 * The paints of the main thread by the element painted, and how many of its frames
 * painted at all: a change that should only touch the compositor (a layer shown or
 * hidden) paints nothing, where a repaint names the elements it went through.
 */
export function paintsByElement(events: TraceEvent[]): {
  frames: number;
  paintingFrames: number;
  byElement: Map<string, number>;
} {
  const threads = mainThreads(events);
  const main = events
    .filter((e) => e.ph === 'X' && threads.has(`${e.pid}:${e.tid}`))
    .filter((e) => e.name === 'WebFrameWidgetImpl::BeginMainFrame' || e.name === 'Paint')
    .sort((a, b) => a.ts - b.ts);
  const byElement = new Map<string, number>();
  let frames = 0;
  let paintingFrames = 0;
  let painted = false;
  for (const e of main) {
    if (e.name !== 'Paint') {
      frames++;
      painted = false;
      continue;
    }
    if (!painted && frames > 0) paintingFrames++;
    painted = true;
    const name = String(e.args?.data?.nodeName ?? '?');
    byElement.set(name, (byElement.get(name) ?? 0) + 1);
  }
  return { frames, paintingFrames, byElement };
}

type Profile = {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number }; hitCount?: number }[];
  samples?: number[];
  startTime: number;
  endTime: number;
};

/** Samples the page's script during `during`: self time per function (name, file and line), idle left out. */
export async function scriptSelfTimes(cdp: CDPSession, during: () => Promise<unknown>): Promise<Map<string, number>> {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  await during();
  const profile = (await cdp.send('Profiler.stop')).profile as Profile;
  const interval = (profile.endTime - profile.startTime) / Math.max(1, profile.samples?.length ?? 1) / 1000;
  const out = new Map<string, number>();
  for (const n of profile.nodes) {
    const f = n.callFrame;
    if (f.functionName === '(idle)' || f.functionName === '(program)') continue;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    out.set(key, (out.get(key) ?? 0) + (n.hitCount ?? 0) * interval);
  }
  return out;
}
