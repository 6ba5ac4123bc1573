// The shell's memory in a two-person call (see README.md): the real shell under
// Xvfb with PulseAudio (a Feed microphone playing a tone), signed in to the
// test server; its process tree's RSS and PSS idle after READY, then in the
// Lounge with a Chromium participant speaking. Each measurement is a fresh
// shell in a fresh desktop; rounds interleave the kinds of call:
//   engine  the page's own join (the click on the Lounge)
//   bare    the reference: the same shell and page, the media library's room as
//           the engine sets it up, publishing the plain microphone and playing
//           what it receives in plain elements (no chain, meters or sounds)
//   main    the engine's join in another build (--reference BIN)
//
//   node --import tsx bench/voice/shell-memory.ts [--rounds 3] [--reference BIN] [--kinds engine,bare]
//     [--settle-ms 10000] [--engine-flag=<flag>]… [--voice-settings '{"noiseSuppression":"off"}']
//     [--variant '<name>=<expression>']…  (a join, then the expression; "bare…" names join the bare way)
//     [--detail]  (the page's heap by constructor, idle and in the call; its snapshots add to the RSS figures)
//     [--shell-env '<name>=<VAR>=<value>']…  (the engine's join with VAR=value in the shell's environment)
//     [--cycles 20]  (after the call: leave, join and leave again until that many calls, then the tree
//     against idle once more: what leaving gives back; the engine's joins only; 1: leave once)
//   (VOICE_MEMORY_CONSOLE=1 prints the page's console from the first leave on)
//   (VELKO_BIN=<binary> runs another build as "engine"; --engine-flag adds a flag to the engine's own;
//   --voice-settings starts the page with those voice settings)
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { PAGES, Teardown, servePage, voiceParticipant } from '../../tests/browser/harness.ts';
import { sleep, type CdpClient } from '../../tests/lib/cdp.ts';
import { writeToneWav } from '../../tests/lib/media.ts';
import { Managed, descendants, threadArenaStarts } from '../../tests/lib/procs.ts';
import { addFeedMicrophone, playerProgram, startPulse, toneArgs } from '../../tests/lib/pulse.ts';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { asRemoteServer, startTestServer } from '../../tests/lib/testserver.ts';
import { World } from '../../tests/lib/world.ts';
import {
  clickOn,
  findChannelRow,
  signInThroughForm,
  SIDEBAR_CHANNELS,
  SIDEBAR_DMS,
  waitForSelector,
} from '../../tests/shell/start-page.ts';
import { cpuBetween, machine, round, sampleCpu, sampleTree } from '../shell-start/run.ts';

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '1' },
    kinds: { type: 'string', default: 'engine,bare' },
    reference: { type: 'string' },
    'settle-ms': { type: 'string', default: '10000' },
    'engine-flag': { type: 'string', multiple: true },
    'voice-settings': { type: 'string' },
    variant: { type: 'string', multiple: true },
    detail: { type: 'boolean', default: false },
    'shell-env': { type: 'string', multiple: true },
    cycles: { type: 'string', default: '0' },
  },
});
const SETTLE_MS = Number(values['settle-ms']);
const ROUNDS = Number(values.rounds);
const CYCLES = Number(values.cycles);
type Kind = string;
/**
 * `--variant name=expression`: the engine's join (the bare call for a name that starts with
 * "bare"), then the expression evaluated in the call: what a part weighs.
 */
const VARIANTS = new Map((values.variant ?? []).map((v) => [v.slice(0, v.indexOf('=')), v.slice(v.indexOf('=') + 1)]));
/** `--shell-env name=VAR=value`: the engine's join in a shell started with VAR=value in its environment. */
const SHELL_ENVS = new Map(
  (values['shell-env'] ?? []).map((v) => {
    const [name, variable, ...value] = v.split('=');
    return [name, { [variable]: value.join('=') }];
  }),
);
const KINDS: Kind[] = [
  ...values.kinds!.split(','),
  ...(values.reference ? ['main'] : []),
  ...VARIANTS.keys(),
  ...SHELL_ENVS.keys(),
];
const teardown = new Teardown();
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

/** Median of five samples a second apart, in MiB. */
async function memory(root: number): Promise<{ rssMiB: number; pssMiB: number; processes: number }> {
  const samples = [];
  for (let i = 0; i < 5; i++) {
    samples.push(sampleTree(root));
    await sleep(1000);
  }
  return {
    rssMiB: round(median(samples.map((s) => s.rssKiB)) / 1024),
    pssMiB: round(median(samples.map((s) => s.pssKiB)) / 1024),
    processes: samples[0].processes,
  };
}

function kib(text: string, field: string): number {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text);
  return m ? Number(m[1]) : 0;
}

type ProcessMemory = Record<
  string,
  { rss: number; pss: number; dirty: number; threads?: number; arenas?: number; kinds?: Record<string, number> }
>;

/**
 * A process's RSS by what its mappings hold, in MiB: anonymous memory (the heaps, thread
 * stacks), shared memory (memfd and /dev/shm: audio and media buffers pass through it) and
 * files (libraries, fonts). Of the anonymous memory, `mainHeap` is the C library's main
 * arena (the brk heap) and `arenas` its thread arenas (each a 64 MiB reservation at a
 * 64 MiB boundary, written from its start: `arenaCount` of them), so what is left in
 * `anonymous` is the other allocators' (the engine's own, V8's), thread stacks and blocks
 * the C library mapped on their own.
 */
function rssByMapping(pid: number): Record<string, number> {
  const arenas = threadArenaStarts(pid);
  const out: Record<string, number> = { anonymous: 0, mainHeap: 0, arenas: 0, shared: 0, files: 0, arenaCount: arenas.size };
  let kind = 'anonymous';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^([0-9a-f]+)-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[2];
      kind = /^\/memfd:|^\/dev\/shm/.test(name)
        ? 'shared'
        : name.startsWith('/')
          ? 'files'
          : name === '[heap]'
            ? 'mainHeap'
            : arenas.has(BigInt(`0x${head[1]}`))
              ? 'arenas'
              : 'anonymous';
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss) out[kind] += Number(rss[1]);
  }
  for (const k of Object.keys(out)) if (k !== 'arenaCount') out[k] = round(out[k] / 1024);
  return out;
}

/** A process's kind: the engine's `--type` and the service a utility process runs ("shell" for the root). */
function processKind(pid: number): string {
  const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  const type = /--type=([a-z-]+)/.exec(cmd)?.[1] ?? 'shell';
  const service = /--utility-sub-type=([A-Za-z.]+)/.exec(cmd)?.[1];
  return service ? `${type} ${service}` : type;
}

/**
 * Each process of the tree by its kind (the engine's `--type`, and the
 * service a utility process runs), with its RSS, PSS and private dirty
 * memory in MiB: where a call's memory lands.
 */
function byProcess(root: number): ProcessMemory {
  const out: ProcessMemory = {};
  for (const pid of [root, ...descendants(root)]) {
    try {
      let name = processKind(pid);
      while (out[name]) name += "'";
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      out[name] = {
        rss: round(kib(readFileSync(`/proc/${pid}/status`, 'utf8'), 'VmRSS') / 1024),
        pss: round(kib(rollup, 'Pss') / 1024),
        dirty: round(kib(rollup, 'Private_Dirty') / 1024),
        threads: readdirSync(`/proc/${pid}/task`).length,
        kinds: rssByMapping(pid),
      };
    } catch {
      // Ended meanwhile.
    }
  }
  return out;
}

/** What each process gained from idle to the call (a process new in the call counts whole). */
function added(idle: ProcessMemory, inCall: ProcessMemory): ProcessMemory {
  const out: ProcessMemory = {};
  for (const [name, m] of Object.entries(inCall)) {
    const before = idle[name] ?? { rss: 0, pss: 0, dirty: 0 };
    const kinds = Object.fromEntries(Object.entries(m.kinds ?? {}).map(([k, v]) => [k, round(v - (before.kinds?.[k] ?? 0))]));
    out[name] = {
      rss: round(m.rss - before.rss),
      pss: round(m.pss - before.pss),
      dirty: round(m.dirty - before.dirty),
      threads: (m.threads ?? 0) - (before.threads ?? 0),
      arenas: m.kinds?.arenaCount,
      kinds,
    };
  }
  return out;
}

/** The page's JavaScript heap in use, in MiB. */
async function jsHeapMiB(page: CdpClient): Promise<number> {
  return round((await page.evaluate<number>('performance.memory.usedJSHeapSize')) / 1048576);
}

/**
 * `--detail`: the renderer's main-thread heap as V8 counts it (precise, where
 * `performance.memory` is rounded and cached), its DOM counts, and a heap snapshot's self sizes
 * by constructor (native and code nodes by their kind): what the call adds there.
 */
async function pageDetail(page: CdpClient): Promise<Record<string, unknown>> {
  const usage = await page.send<{ usedSize: number; totalSize: number }>('Runtime.getHeapUsage');
  const dom = await page.send<Record<string, number>>('Memory.getDOMCounters');
  let text = '';
  const off = page.on('HeapProfiler.addHeapSnapshotChunk', (p: { chunk: string }) => void (text += p.chunk));
  try {
    await page.send('HeapProfiler.enable');
    await page.send('HeapProfiler.collectGarbage');
    await page.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false }, 120_000);
  } finally {
    off();
  }
  const snap = JSON.parse(text) as {
    snapshot: { meta: { node_fields: string[]; node_types: [string[]] } };
    nodes: number[];
    strings: string[];
  };
  const fields = snap.snapshot.meta.node_fields;
  const types = snap.snapshot.meta.node_types[0];
  const [fType, fName, fSize] = ['type', 'name', 'self_size'].map((f) => fields.indexOf(f));
  const byConstructor: Record<string, { count: number; bytes: number }> = {};
  for (let i = 0; i < snap.nodes.length; i += fields.length) {
    const type = types[snap.nodes[i + fType]];
    const key = type === 'object' || type === 'native' ? snap.strings[snap.nodes[i + fName]] : `(${type})`;
    const entry = (byConstructor[key] ??= { count: 0, bytes: 0 });
    entry.count++;
    entry.bytes += snap.nodes[i + fSize];
  }
  return {
    heapUsedMiB: round(usage.usedSize / 1048576),
    heapTotalMiB: round(usage.totalSize / 1048576),
    dom,
    byConstructor,
  };
}

/** What grew from one detail to the other: the constructors that gained most, in KiB. */
function detailAdded(idle: Record<string, any>, inCall: Record<string, any>): Record<string, unknown> {
  const a = idle.byConstructor as Record<string, { count: number; bytes: number }>;
  const b = inCall.byConstructor as Record<string, { count: number; bytes: number }>;
  const grown = Object.keys(b)
    .map((k) => ({ k, kib: round((b[k].bytes - (a[k]?.bytes ?? 0)) / 1024), count: b[k].count - (a[k]?.count ?? 0) }))
    .sort((x, y) => y.kib - x.kib)
    .slice(0, 25);
  const wanted =
    /^(WebAssembly\.|AudioContext|AudioWorklet|AudioBuffer|MediaStream|RTCPeerConnection|HTMLAudioElement|ArrayBuffer$|system \/ JSArrayBufferData)/;
  const counted = Object.fromEntries(
    Object.keys(b)
      .filter((k) => wanted.test(k))
      .map((k) => [k, `${a[k]?.count ?? 0} → ${b[k].count}`]),
  );
  return {
    heapUsedMiB: `${idle.heapUsedMiB} → ${inCall.heapUsedMiB}`,
    heapTotalMiB: `${idle.heapTotalMiB} → ${inCall.heapTotalMiB}`,
    dom: Object.fromEntries(Object.keys(inCall.dom).map((k) => [k, `${idle.dom[k]} → ${inCall.dom[k]}`])),
    counted,
    grownKiB: Object.fromEntries(grown.map((g) => [g.k, `${g.kib} (${g.count >= 0 ? '+' : ''}${g.count})`])),
  };
}

/**
 * Counts, from here on, the audio contexts the page makes (and how many are still open) and
 * the worklet modules it loads: the parts of a call's memory the engine chooses.
 */
const COUNT_AUDIO = `(() => {
  const Base = window.AudioContext;
  const made = [];
  const modules = [];
  window.AudioContext = class extends Base {
    constructor(...args) { super(...args); made.push(this); }
  };
  const addModule = AudioWorklet.prototype.addModule;
  AudioWorklet.prototype.addModule = function (url, options) {
    modules.push(String(url).split('/').pop());
    return addModule.call(this, url, options);
  };
  const wasm = { compiles: 0, instantiations: 0 };
  for (const name of ['compile', 'instantiate']) {
    const real = WebAssembly[name];
    WebAssembly[name] = function (...args) {
      if (name === 'compile' || !(args[0] instanceof WebAssembly.Module)) wasm.compiles++;
      if (name === 'instantiate') wasm.instantiations++;
      return real.apply(this, args);
    };
  }
  const captures = [];
  const gum = MediaDevices.prototype.getUserMedia;
  MediaDevices.prototype.getUserMedia = async function (c) {
    const s = await gum.call(this, c);
    captures.push(...s.getTracks());
    return s;
  };
  window.__audioMade = made;
  window.__audioCounts = () => ({
    contextsMade: made.length,
    contextsOpen: made.filter((c) => c.state !== 'closed').length,
    contextsRunning: made.filter((c) => c.state === 'running').length,
    rates: made.map((c) => c.sampleRate),
    workletModules: modules,
    mediaElements: document.querySelectorAll('audio, video').length,
    pageWasm: wasm,
    capturedTracks: captures.length,
    capturedLive: captures.filter((t) => t.readyState === 'live').length,
  });
  return true;
})()`;

/**
 * The reference call in the shell's own page: the voice runtime's chunk loaded as the engine's
 * join loads it (its name read from the entry script: the app scheme has no fetch, so XHR), then
 * the media library's room as the engine creates it, a seat from the chat server, the plain
 * microphone published as the engine publishes its chain's track, everything subscribed, and
 * each remote track played by the library's own element.
 */
const bareCall = (channelId: string) => `(async () => {
  const entry = [...document.scripts].map((s) => s.src).find((s) => /\\/assets\\/index-[^/]*\\.js$/.test(s));
  const text = await new Promise((resolve, reject) => {
    const x = new XMLHttpRequest();
    x.open('GET', entry);
    x.onload = () => resolve(x.responseText);
    x.onerror = () => reject(new Error('entry not read'));
    x.send();
  });
  const chunk = /runtime-[\\w-]+\\.js/.exec(text)[0];
  const { voice } = await import(new URL(chunk, entry).href);
  const d = voice.d;
  const seat = await d.request('POST', '/voice/join', { channelId: ${JSON.stringify(channelId)}, sessionId: d.sessionId() });
  const room = d.createRoom();
  window.__bareRemote = 0;
  room.on('trackSubscribed', (track) => {
    if (track.kind !== 'audio') return;
    const el = track.attach();
    el.hidden = true;
    document.body.appendChild(el);
    window.__bareRemote++;
  });
  const mic = await navigator.mediaDevices.getUserMedia({ audio: true });
  await room.connect(seat.url, seat.token, { autoSubscribe: true });
  await room.localParticipant.publishTrack(mic.getAudioTracks()[0], { source: 'microphone', dtx: true, red: true });
  window.__bareRoom = room;
  return true;
})()`;

interface Measured {
  kind: Kind;
  rssAdded: number;
  pssAdded: number;
  idle: { rssMiB: number; pssMiB: number; processes: number };
  inCall: { rssMiB: number; pssMiB: number; processes: number };
  processesAdded: ProcessMemory;
  /** CPU time over the five seconds of samples in the call: the shell process, and the rest of its tree. */
  callCpuMs: { shell: number; others: number };
  jsHeapMiB: { idle: number; inCall: number };
  audio: unknown;
  detail?: Record<string, unknown>;
  /** `--cycles`: the tree after the last of that many calls, against idle before the first. */
  afterLeaving?: {
    calls: number;
    callsHearingTheOther: number;
    rssAdded: number;
    pssAdded: number;
    processesAdded: ProcessMemory;
    jsHeapMiB: number;
    audio: unknown;
  };
}

/** One fresh desktop and shell: idle after READY, then in the Lounge by `kind`'s way. */
/** Joins the other participant again when its room gave up (its pings go unanswered on a loaded machine). */
let keepOtherInCall: () => Promise<void> = async () => {};

async function measure(kind: Kind, server: Awaited<ReturnType<typeof startTestServer>>, lounge: string): Promise<Measured> {
  const local = new Teardown();
  try {
    const world = await World.create({ keyring: true, label: 'voice-memory' });
    local.add('world', () => world.dispose());
    await startPulse(world);
    await addFeedMicrophone(world);
    const player = await playerProgram(world, 'feed');
    world.adopt(new Managed('feed', player, await toneArgs(world, 440, 600), { env: { ...world.env, PULSE_SINK: 'Feed' } }));

    const remote = asRemoteServer(server);
    const shell = await Shell.launch(world, {
      args: [...remote.shellArgs, ...(values['engine-flag'] ?? [])],
      binary: kind === 'main' ? values.reference : undefined,
      env: SHELL_ENVS.get(kind),
    });
    local.add('shell', () => shell.stop());
    let page = await shell.waitForPage(60_000);
    if (values['voice-settings']) {
      // Stored before the page reads them: the page starts again with them.
      await page.evaluate(`localStorage.setItem('qn.voice', ${JSON.stringify(values['voice-settings'])}); location.reload()`);
      await sleep(2000);
      page = await shell.waitForPage(60_000);
    }
    await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
    await waitForSelector(page, SIDEBAR_DMS);
    if ((await findChannelRow(page, 'Lounge')) !== lounge) throw new Error('no Lounge channel');
    await page.evaluate(COUNT_AUDIO);
    await sleep(SETTLE_MS);
    const idle = await memory(shell.pid);
    const idleProcesses = byProcess(shell.pid);
    const idleJsHeap = await jsHeapMiB(page);
    const idleDetail = values.detail ? await pageDetail(page) : null;

    if (kind.startsWith('bare')) {
      await page.evaluate(bareCall(lounge), { timeoutMs: 30_000 });
      await page.waitForExpression(`window.__bareRemote > 0`, 30_000, 'the bare call hearing the other');
      if (VARIANTS.has(kind)) await page.evaluate(VARIANTS.get(kind)!);
    } else {
      await clickOn(page, `${SIDEBAR_CHANNELS} [data-channel-id="${lounge}"]`);
      await page.waitForExpression(
        `window.__voice?.debugState.status === 'connected' && window.__voice.remote.size > 0`,
        30_000,
        'the shell in a call with the other',
      );
      if (VARIANTS.has(kind)) await page.evaluate(VARIANTS.get(kind)!);
    }
    await sleep(SETTLE_MS);
    const cpuBefore = sampleCpu(shell.pid);
    const inCall = await memory(shell.pid);
    const callCpu = cpuBetween(cpuBefore, sampleCpu(shell.pid));
    const inCallProcesses = byProcess(shell.pid);
    const audio = await page.evaluate('window.__audioCounts()');
    const afterLeaving =
      CYCLES > 0 && !kind.startsWith('bare') ? await leaveAndCycle(page, lounge, shell.pid, idle, idleProcesses) : undefined;
    const detail = idleDetail
      ? {
          pids: Object.fromEntries([shell.pid, ...descendants(shell.pid)].map((pid) => [pid, processKind(pid)])),
          ...detailAdded(idleDetail, await pageDetail(page)),
        }
      : undefined;
    return {
      kind,
      rssAdded: round(inCall.rssMiB - idle.rssMiB),
      pssAdded: round(inCall.pssMiB - idle.pssMiB),
      idle,
      inCall,
      processesAdded: added(idleProcesses, inCallProcesses),
      callCpuMs: { shell: callCpu.rootMs, others: round(callCpu.totalMs - callCpu.rootMs) },
      jsHeapMiB: { idle: idleJsHeap, inCall: await jsHeapMiB(page) },
      audio,
      detail,
      afterLeaving,
    };
  } finally {
    await local.run();
  }
}

/**
 * Leaves the call, joins and leaves again until CYCLES calls, then measures the tree against
 * `idle` (the same settle first): what a call leaves behind once the person has left.
 */
async function leaveAndCycle(
  page: CdpClient,
  lounge: string,
  pid: number,
  idle: Awaited<ReturnType<typeof memory>>,
  idleProcesses: ProcessMemory,
): Promise<Measured['afterLeaving']> {
  const left = `window.__voice.debugState.status === 'idle'`;
  if (process.env.VOICE_MEMORY_CONSOLE) {
    await page.send('Runtime.enable');
    page.on('Runtime.consoleAPICalled', (p: { type: string; args: { value?: unknown; description?: string }[] }) =>
      console.error(
        `[page ${p.type}]`,
        p.args
          .map((a) => a.value ?? a.description)
          .join(' ')
          .slice(0, 400),
      ),
    );
  }
  console.error(`leaving, then ${CYCLES - 1} more calls`);
  await page.evaluate('void window.__voice.leave(), true');
  await page.waitForExpression(left, 30_000, 'the shell out of the call');
  let heard = 1;
  for (let call = 2; call <= CYCLES; call++) {
    await keepOtherInCall();
    await page.evaluate(`void window.__voice.join(${JSON.stringify(lounge)}), true`);
    await page
      .waitForExpression(`window.__voice.debugState.status === 'connected'`, 30_000, `call ${call} connected`)
      .catch(async (e: Error) => {
        throw new Error(`${e.message}: ${await page.evaluate<string>('JSON.stringify(window.__voice.debugState)')}`);
      });
    // The other's sound (and its meter) too, when the other is still in the room: on a loaded
    // machine its room sometimes gives up on unanswered pings.
    heard += Number(
      await page.waitForExpression('window.__voice.remote.size > 0', 5000, 'the other').then(
        () => true,
        () => false,
      ),
    );
    await sleep(1500);
    await page.evaluate('void window.__voice.leave(), true');
    await page.waitForExpression(left, 30_000, `out of call ${call}`);
  }
  await sleep(SETTLE_MS);
  const after = await memory(pid);
  return {
    calls: CYCLES,
    callsHearingTheOther: heard,
    rssAdded: round(after.rssMiB - idle.rssMiB),
    pssAdded: round(after.pssMiB - idle.pssMiB),
    processesAdded: added(idleProcesses, byProcess(pid)),
    jsHeapMiB: await jsHeapMiB(page),
    audio: await page.evaluate('window.__audioCounts()'),
  };
}

/** Per kind: the medians of what the call added, whole and by process. */
function summary(all: Measured[]) {
  const out: Record<string, unknown> = {};
  for (const kind of KINDS) {
    const runs = all.filter((m) => m.kind === kind);
    if (!runs.length) continue;
    const names = [...new Set(runs.flatMap((m) => Object.keys(m.processesAdded)))];
    const field = (f: 'rss' | 'pss' | 'dirty') =>
      Object.fromEntries(names.map((n) => [n, median(runs.map((m) => m.processesAdded[n]?.[f] ?? 0))]));
    const mappings = Object.fromEntries(
      names.map((n) => {
        const keys = [...new Set(runs.flatMap((m) => Object.keys(m.processesAdded[n]?.kinds ?? {})))];
        return [n, Object.fromEntries(keys.map((k) => [k, median(runs.map((m) => m.processesAdded[n]?.kinds?.[k] ?? 0))]))];
      }),
    );
    out[kind] = {
      rssAddedMiB: median(runs.map((m) => m.rssAdded)),
      pssAddedMiB: median(runs.map((m) => m.pssAdded)),
      rounds: runs.map((m) => m.rssAdded),
      rssAddedByProcess: field('rss'),
      dirtyAddedByProcess: field('dirty'),
      rssAddedByMapping: mappings,
      arenasInCall: Object.fromEntries(names.map((n) => [n, runs.map((m) => m.processesAdded[n]?.arenas ?? 0).join(', ')])),
      callCpuMs: {
        shell: median(runs.map((m) => m.callCpuMs.shell)),
        others: median(runs.map((m) => m.callCpuMs.others)),
      },
      ...(runs[0].afterLeaving
        ? {
            afterLeaving: {
              calls: CYCLES,
              rssAddedMiB: median(runs.map((m) => m.afterLeaving!.rssAdded)),
              pssAddedMiB: median(runs.map((m) => m.afterLeaving!.pssAdded)),
              rounds: runs.map((m) => m.afterLeaving!.rssAdded),
              rssAddedByProcess: Object.fromEntries(
                names.map((n) => [n, median(runs.map((m) => m.afterLeaving!.processesAdded[n]?.rss ?? 0))]),
              ),
            },
          }
        : {}),
    };
  }
  return out;
}

async function main(): Promise<void> {
  if (!shellBuilt()) throw new Error(`the shell is not built (${shellBinary()})`);
  try {
    const server = await startTestServer();
    teardown.add('test server', () => server.stop());

    const dir = mkdtempSync(join(tmpdir(), 'velko-voice-memory-'));
    writeToneWav(join(dir, 'a880.wav'), 880);
    const pageUrl = (await servePage(PAGES.voice, teardown)).url;
    const other = await voiceParticipant({ teardown, pageUrl, serverUrl: server.url, login: 'mira', wav: join(dir, 'a880.wav') });
    const lounge = await other.page.evaluate(() => {
      const s = (window as any).__vt.appStore.getState();
      return Object.values(s.channels as Record<string, any>).find((c) => c.name === 'Lounge')!.id as string;
    });
    await other.page.evaluate((id) => (window as any).__vt.join(id), lounge);
    keepOtherInCall = async () => {
      const rejoined = await other.page.evaluate(async (id) => {
        const w = window as any;
        if (w.__voice?.debugState.status !== 'idle') return false;
        await w.__vt.join(id);
        return true;
      }, lounge);
      if (rejoined) console.error('the other participant joined again');
    };

    const all: Measured[] = [];
    const loads: number[] = [];
    for (let r = 0; r < ROUNDS; r++) {
      // Each round starts with the next kind, so none is always first after a quiet spell.
      const order = KINDS.map((_, i) => KINDS[(i + r) % KINDS.length]);
      for (const kind of order) {
        loads.push(round(loadavg()[0]));
        const m = await measure(kind, server, lounge);
        console.error(`round ${r + 1} ${kind}: +${m.rssAdded} MiB RSS, +${m.pssAdded} PSS (load ${loads.at(-1)})`);
        all.push(m);
      }
    }
    const s = summary(all) as Record<string, { rssAddedMiB: number; pssAddedMiB: number }>;
    console.log(
      JSON.stringify(
        {
          machine: machine(),
          settleMs: SETTLE_MS,
          loadAverage: { min: Math.min(...loads), max: Math.max(...loads) },
          runs: all,
          summary: s,
          figures: {
            goal: 'RSS ≤ +40 MiB against idle after READY',
            engineRssAddedMiB: s.engine?.rssAddedMiB,
            bareRssAddedMiB: s.bare?.rssAddedMiB,
            mainRssAddedMiB: s.main?.rssAddedMiB,
            engineOverBareMiB: s.engine && s.bare ? round(s.engine.rssAddedMiB - s.bare.rssAddedMiB) : undefined,
          },
        },
        null,
        2,
      ),
    );
  } finally {
    await teardown.run();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
