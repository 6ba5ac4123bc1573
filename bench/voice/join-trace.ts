// Join timeline (see README.md), read by hand: the bare join of join.ts (or the engine's, with
// --engine) on both sides, one timeline per round in ms from the join's clock. The page: its peer
// connections (calls, states, candidates), its signal frames decoded, getUserMedia. The media
// server, in this process: requests and answers, werift's connection states, its timers of 20 ms
// or more with where they were set, packets that came before its DTLS listened, first RTP in and out.
//   node --import tsx bench/voice/join-trace.ts [--rounds 3] [--engine]
import { mkdtempSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SignalRequest, SignalResponse } from '@livekit/protocol';
import { RTCPeerConnection as WPC } from 'werift';
import { PAGES, Teardown, servePage, startTestServer, until, voiceParticipant } from '../../tests/browser/harness.ts';
import { writeToneWav } from '../../tests/lib/media.ts';
import { MediaServer } from '../../testserver/src/media/server.ts';
import { Participant } from '../../testserver/src/media/participant.ts';

const tp = createRequire(import.meta.url)('timers/promises');
const origSleep = tp.setTimeout;
tp.setTimeout = function (ms: number, ...a: any[]) {
  if (ms >= 20) {
    const where = (new Error().stack ?? '')
      .split('\n')
      .slice(2, 4)
      .map((l) => l.trim().replace(/.*node_modules\//, ''))
      .join(' < ');
    slog(`sleep ${ms} ms at ${where}`);
  }
  return origSleep(ms, ...a);
};
const engineMode = process.argv.includes('--engine');
const roundsArg = process.argv.indexOf('--rounds');
const rounds = roundsArg > 0 ? Number(process.argv[roundsArg + 1]) : 3;
const srv: { t: number; what: string }[] = [];
let tracing = false;
const slog = (what: string) => tracing && srv.push({ t: performance.timeOrigin + performance.now(), what });
const ids = new WeakMap<object, string>();
let pcN = 0;
const name = (pc: object) => {
  if (!ids.has(pc)) ids.set(pc, `S${++pcN}`);
  return ids.get(pc)!;
};
const watched = new WeakSet<object>();
function watch(pc: any) {
  if (watched.has(pc)) return;
  watched.add(pc);
  pc.iceConnectionStateChange.subscribe((s: string) => {
    slog(`${name(pc)} ice ${s}`);
    if (s !== 'checking') return;
    for (const t of pc.iceTransports ?? []) {
      const ev = t.connection.onData;
      if (ev.__traced) continue;
      ev.__traced = true;
      const exec = ev.execute;
      ev.execute = (...a: any[]) => {
        if (!ev.event.stack.length && !ev.event.promiseStack.length)
          slog(`${name(pc)} ${a[0]?.length} bytes before DTLS listens`);
        return exec(...a);
      };
    }
  });
  pc.connectionStateChange.subscribe((s: string) => slog(`${name(pc)} conn ${s}`));
  pc.iceGatheringStateChange.subscribe((s: string) => slog(`${name(pc)} gathering ${s}`));
  pc.onIceCandidate.subscribe((c: any) => slog(`${name(pc)} candidate ${c?.candidate?.slice(0, 60) ?? 'end'}`));
}
for (const m of ['setRemoteDescription', 'createAnswer', 'createOffer', 'setLocalDescription', 'addIceCandidate'] as const) {
  const orig = (WPC.prototype as any)[m];
  (WPC.prototype as any)[m] = async function (this: any, ...a: any[]) {
    watch(this);
    slog(`${name(this)} ${m} start`);
    try {
      return await orig.apply(this, a);
    } finally {
      slog(`${name(this)} ${m} done`);
    }
  };
}
const ms: any = MediaServer.prototype;
const up = ms.handleUpgrade;
ms.handleUpgrade = function (this: any, ...a: any[]) {
  slog('ws upgrade');
  return up.apply(this, a);
};
const onReq = ms.onRequest;
ms.onRequest = async function (this: any, p: any, req: SignalRequest) {
  slog(`<- ${req.message.case}${req.message.case === 'trickle' ? ' ' + (req.message.value as any).target : ''}`);
  return onReq.call(this, p, req);
};
const pp: any = Participant.prototype;
const send = pp.send;
pp.send = function (this: any, m: any) {
  if (!['speakersChanged', 'connectionQuality', 'pong', 'pongResp'].includes(m.case))
    slog(
      `-> ${m.case}${m.case === 'trickle' ? ' ' + m.value.target : ''}${m.case === 'offer' || m.case === 'answer' ? ' id ' + m.value.id : ''}`,
    );
  return send.call(this, m);
};
const fwd = pp.forward;
pp.forward = function (this: any, track: any, ...a: any[]) {
  if (track.packets === 0) slog(`first rtp in from ${this.identity}`);
  return fwd.call(this, track, ...a);
};
const deliver = pp.deliver;
pp.deliver = function (this: any, sid: string, ...a: any[]) {
  const d = this.down.get(sid);
  const before = d?.forwarded;
  const r = deliver.call(this, sid, ...a);
  if (d && before === 0 && d.forwarded === 1) slog(`first rtp out to ${this.identity}`);
  return r;
};

const init = () => {
  const T: any[] = ((window as any).__trace = []);
  const log = (what: string) => T.push({ t: performance.timeOrigin + performance.now(), what });
  (window as any).__tlog = log;
  const PC = window.RTCPeerConnection;
  let n = 0;
  class Traced extends PC {
    constructor(...a: any[]) {
      super(...(a as [any]));
      const id = `C${++n}`;
      log(`${id} new`);
      this.addEventListener('icecandidate', (e: any) => log(`${id} candidate ${e.candidate?.candidate?.slice(0, 60) ?? 'end'}`));
      this.addEventListener('iceconnectionstatechange', () => log(`${id} ice ${this.iceConnectionState}`));
      this.addEventListener('connectionstatechange', () => log(`${id} conn ${this.connectionState}`));
      this.addEventListener('icegatheringstatechange', () => log(`${id} gathering ${this.iceGatheringState}`));
      this.addEventListener('signalingstatechange', () => log(`${id} signaling ${this.signalingState}`));
      this.addEventListener('track', (e: any) => log(`${id} track ${e.track.kind}`));
      for (const m of ['createOffer', 'createAnswer', 'setLocalDescription', 'setRemoteDescription', 'addIceCandidate']) {
        const orig = (this as any)[m].bind(this);
        (this as any)[m] = async (...b: any[]) => {
          log(`${id} ${m} start`);
          try {
            return await orig(...b);
          } finally {
            log(`${id} ${m} done`);
          }
        };
      }
    }
  }
  (window as any).RTCPeerConnection = Traced;
  // The microphone chain's steps: its audio context, worklet modules, nodes and resume.
  const AC = window.AudioContext;
  (window as any).AudioContext = class extends AC {
    constructor(...a: any[]) {
      super(...(a as []));
      log(`audio context new (${(a[0] as AudioContextOptions | undefined)?.sampleRate ?? 'default'} Hz)`);
    }
  };
  const tail = (url: string) =>
    String(url)
      .split('/')
      .pop()!
      .replace(/-[\w]{8}\./, '.');
  const addModule = AudioWorklet.prototype.addModule;
  AudioWorklet.prototype.addModule = async function (this: AudioWorklet, url: string | URL, ...a: any[]) {
    log(`addModule start ${tail(String(url))}`);
    try {
      return await addModule.call(this, url, ...a);
    } finally {
      log(`addModule done ${tail(String(url))}`);
    }
  };
  const resume = AudioContext.prototype.resume;
  AudioContext.prototype.resume = async function (this: AudioContext) {
    log(`audio context resume start (${this.state})`);
    try {
      return await resume.call(this);
    } finally {
      log('audio context resume done');
    }
  };
  const AWN = window.AudioWorkletNode;
  (window as any).AudioWorkletNode = class extends AWN {
    constructor(ctx: BaseAudioContext, name: string, opts?: AudioWorkletNodeOptions) {
      super(ctx, name, opts);
      log(`worklet node ${name}`);
    }
  };
  const gum = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  navigator.mediaDevices.getUserMedia = async (c: any) => {
    const r = await gum(c);
    log(`getUserMedia done${(window as any).__joining ? '' : ' (the clock starts)'}`);
    return r;
  };
  const WS = window.WebSocket;
  const b64 = (d: ArrayBuffer) => btoa(String.fromCharCode(...new Uint8Array(d)));
  class TWS extends WS {
    constructor(...a: any[]) {
      super(...(a as [any]));
      log(`ws new ${String(a[0]).split('?')[0]}`);
      this.addEventListener('open', () => log('ws open'));
      this.addEventListener('message', (e: any) => {
        if (e.data instanceof ArrayBuffer)
          T.push({ t: performance.timeOrigin + performance.now(), what: 'ws in', b: b64(e.data) });
      });
    }
    send(d: any) {
      if (d instanceof ArrayBuffer || ArrayBuffer.isView(d))
        T.push({
          t: performance.timeOrigin + performance.now(),
          what: 'ws out',
          b: b64(d instanceof ArrayBuffer ? d : (d as any).buffer.slice(d.byteOffset, d.byteOffset + d.byteLength)),
        });
      return super.send(d);
    }
  }
  (window as any).WebSocket = TWS;
};

async function main() {
  const teardown = new Teardown();
  try {
    const dir = mkdtempSync(join(tmpdir(), 'velko-trace-'));
    writeToneWav(join(dir, 'a440.wav'), 440);
    writeToneWav(join(dir, 'a880.wav'), 880);
    const server = await startTestServer();
    teardown.add('server', () => server.stop());
    const pageUrl = (await servePage(PAGES.voice, teardown)).url;
    const other = await voiceParticipant({ teardown, pageUrl, serverUrl: server.url, login: 'mira', wav: join(dir, 'a880.wav') });
    const me = await voiceParticipant({ teardown, pageUrl, serverUrl: server.url, login: 'demo', wav: join(dir, 'a440.wav') });
    await me.page.addInitScript(init);
    await me.page.reload();
    await me.page.waitForSelector('html[data-ready="1"]');
    await me.page.evaluate(() => (window as any).__vt.authenticate('login', { login: 'demo', password: 'velko-demo' }));
    await until(me.page, 'me', () => (window as any).__vt.gateway.state === 'connected', 15_000);
    const lounge = await me.page.evaluate(() => {
      const s = (window as any).__vt.appStore.getState();
      return Object.values(s.channels as Record<string, any>).find((c) => c.name === 'Lounge')!.id as string;
    });
    await other.page.evaluate((id) => (window as any).__vt.join(id), lounge);
    await until(other.page, 'other', () => (window as any).__vt.voiceStateStore.getState().status === 'connected', 20_000);
    for (let r = 0; r < rounds; r++) {
      await me.page.evaluate(() => ((window as any).__trace.length = 0));
      srv.length = 0;
      tracing = true;
      const t0 = Date.now();
      const res = await me.page.evaluate(
        ([c, u, e]) => {
          if (!e) return (window as any).__vt.timeBareConnect(c, u);
          (window as any).__joining = true;
          (window as any).__tlog('join (the clock starts)');
          (window as any).__statusOff?.();
          (window as any).__statusOff = (window as any).__vt.voiceStateStore.subscribe((n: any, p: any) => {
            if (n.status !== p.status) (window as any).__tlog(`status ${n.status}`);
          });
          return (window as any).__vt.timeEngineJoin(c, u);
        },
        [lounge, other.id, engineMode] as const,
      );
      tracing = false;
      if (engineMode) await me.page.evaluate(() => (window as any).__vt.leave());
      const client: any[] = await me.page.evaluate(() => (window as any).__trace);
      const rows = [
        ...client.map((x) => {
          let what = x.what;
          if (x.b) {
            const buf = Buffer.from(x.b, 'base64');
            try {
              const m = x.what === 'ws in' ? SignalResponse.fromBinary(buf).message : SignalRequest.fromBinary(buf).message;
              what = `${x.what} ${m.case}${m.case === 'trickle' ? ' ' + (m.value as any).target : ''}`;
            } catch {
              what = `${x.what} ?`;
            }
            if (/speakersChanged|connectionQuality|pong/.test(what)) return null;
          }
          return { t: x.t, side: 'page', what };
        }),
        ...srv.map((x) => ({ t: x.t, side: 'server', what: x.what })),
      ].filter(Boolean) as { t: number; side: string; what: string }[];
      rows.sort((a, b) => a.t - b.t);
      const start = rows.find((r) => r.what.includes('(the clock starts)'))?.t ?? t0;
      console.log(`\n=== round ${r + 1} ${JSON.stringify(res)}`);
      for (const row of rows) console.log(`${(row.t - start).toFixed(1).padStart(8)}  ${row.side.padEnd(6)}  ${row.what}`);
      await new Promise((res) => setTimeout(res, 1500));
    }
  } finally {
    await teardown.run();
  }
}
void main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
