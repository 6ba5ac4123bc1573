import { describe, expect, it } from 'vitest';
import type { MediaRoom } from './engine';
import { Layer, WatchControl, inboundSample, reportBetween, type StreamReport } from './watch';
import { initialVoiceState, voiceStateActions, voiceStateStore, type VoiceStateData } from './voiceStateStore';

/** A remote publication that records what the engine asked of it. */
function pub(source: string) {
  return {
    trackSid: `TR_${source}`,
    source,
    kind: source === 'screen_share' ? 'video' : 'audio',
    subscribed: undefined as boolean | undefined,
    quality: undefined as number | undefined,
    setSubscribed(on: boolean) {
      this.subscribed = on;
    },
    setVideoQuality(q: number) {
      this.quality = q;
    },
  };
}

function setup() {
  const handlers = new Map<string, (...args: any[]) => void>();
  const participants = new Map<string, { identity: string; trackPublications: Map<string, ReturnType<typeof pub>> }>();
  const room = { remoteParticipants: participants, on: (e: string, f: (...a: any[]) => void) => void handlers.set(e, f) };
  const w = {
    state: { ...initialVoiceState, status: 'connected' } as VoiceStateData,
    flags: 0,
    sounds: [] as string[],
    reports: [] as StreamReport[],
  };
  const ctl = new WatchControl({
    room: () => room as unknown as MediaRoom,
    myId: () => 'me',
    get: () => w.state,
    set: (p) => void (w.state = { ...w.state, ...p }),
    sendFlags: () => void w.flags++,
    sendReport: (r) => void w.reports.push(r),
    playSound: (n) => void w.sounds.push(n),
    now: () => 0,
  });
  ctl.attachRoom(room as unknown as MediaRoom, () => true);
  /** A participant publishes a share (with or without sound). */
  const share = (identity: string, audio = true) => {
    const pubs = new Map([['v', pub('screen_share')]]);
    if (audio) pubs.set('a', pub('screen_share_audio'));
    pubs.set('m', pub('microphone'));
    participants.set(identity, { identity, trackPublications: pubs });
    for (const p of pubs.values()) handlers.get('trackPublished')!(p, { identity });
    return pubs;
  };
  return { w, ctl, handlers, participants, share, room };
}

describe('watching shares', () => {
  it('receives a share and its sound only while watched, at the layer of the chosen quality', () => {
    const { w, ctl, share } = setup();
    const pubs = share('ann');
    expect(pubs.get('v')!.subscribed).toBe(false);
    expect(pubs.get('a')!.subscribed).toBe(false);
    expect(pubs.get('m')!.subscribed).toBeUndefined(); // microphones are the engine's rule
    expect(w.state.streams).toEqual([{ userId: 'ann', hasAudio: true }]);

    ctl.watch('ann', true);
    expect(pubs.get('v')!.subscribed).toBe(true);
    expect(pubs.get('a')!.subscribed).toBe(true);
    expect(pubs.get('v')!.quality).toBe(Layer.HIGH);
    expect(w.state.focused).toBe('ann');
    const rows: [Parameters<WatchControl['setQuality']>[1], number][] = [
      ['saver', Layer.LOW],
      ['720p', Layer.MEDIUM],
      ['source', Layer.HIGH],
      ['auto', Layer.HIGH],
    ];
    for (const [q, layer] of rows) {
      ctl.setQuality('ann', q);
      expect(pubs.get('v')!.quality).toBe(layer);
    }
    ctl.watch('ann', false);
    expect(pubs.get('v')!.subscribed).toBe(false);
    expect(pubs.get('a')!.subscribed).toBe(false);
    expect(w.state.focused).toBeNull();
  });

  it('plays no sound for the list found on connecting, then one per appearing or vanishing share; a vanished share is unwatched', () => {
    const { w, ctl, share, participants, handlers } = setup();
    share('ann');
    expect(w.sounds).toEqual([]); // the first refresh after attaching records only
    share('bob', false);
    expect(w.sounds).toEqual(['otherStreamStart']);
    ctl.watch('bob', true);
    const flagsBefore = w.flags;
    participants.get('bob')!.trackPublications.delete('v');
    handlers.get('trackUnpublished')!();
    expect(w.sounds).toEqual(['otherStreamStart', 'otherStreamStop']);
    expect(w.state.watching).toEqual({});
    expect(w.state.focused).toBeNull();
    expect(w.flags).toBe(flagsBefore + 1);
    // Someone leaving while streaming is not a stopped stream.
    participants.delete('ann');
    handlers.get('participantDisconnected')!();
    expect(w.sounds).toHaveLength(2);
  });
});

describe('stream reports', () => {
  it('reads the last inbound video entry and reports rates between two samples', () => {
    const stats = [
      { type: 'inbound-rtp', kind: 'audio', bytesReceived: 1 },
      { type: 'inbound-rtp', kind: 'video', bytesReceived: 10, packetsLost: 0, packetsReceived: 5 },
      {
        type: 'inbound-rtp',
        kind: 'video',
        bytesReceived: 1_000_000,
        packetsLost: 2,
        packetsReceived: 98,
        framesPerSecond: 30,
        frameHeight: 720,
      },
    ];
    const a = inboundSample(stats, 1000)!;
    expect(a).toEqual({ bytes: 1_000_000, lost: 2, received: 98, fps: 30, height: 720, at: 1000 });
    expect(inboundSample([{ type: 'outbound-rtp', kind: 'video' }], 0)).toBeNull();
    const b = { ...a, bytes: 1_375_000, lost: 10, received: 190, at: 4000 };
    expect(reportBetween(a, b)).toEqual({ fps: 30, kbps: 1000, loss: 8, height: 720 });
    // Nothing received or lost: 0 % loss; a clock that did not move counts as half a second.
    expect(reportBetween(a, { ...a, bytes: a.bytes + 125, at: 1000 })).toEqual({ fps: 30, kbps: 2, loss: 0, height: 720 });
  });
});

describe('peers’ reports and reactions as stored', () => {
  it('keeps an unfinite or out-of-range number as unknown and an unknown quality as auto; draws only short text reactions', () => {
    voiceStateActions.addViewerReport(
      { userId: 'v', quality: 'ultra' as never, fps: 'x' as never, kbps: Infinity, loss: 2, height: 720 },
      5,
    );
    expect(voiceStateStore.getState().viewerReports.v).toEqual({
      quality: 'auto',
      fps: NaN,
      kbps: NaN,
      loss: 2,
      height: 720,
      at: 5,
    });
    // Numbers outside what they count: negative rates and sizes, a loss beyond 0–100 %.
    const rows: [Partial<Record<'fps' | 'kbps' | 'loss' | 'height', number>>, Record<string, number>][] = [
      [{ fps: -30 }, { fps: NaN }],
      [{ kbps: -1 }, { kbps: NaN }],
      [{ height: -720 }, { height: NaN }],
      [{ loss: -0.5 }, { loss: NaN }],
      [{ loss: 100.01 }, { loss: NaN }],
      [
        { loss: 100, fps: 0, kbps: 0, height: 0 },
        { loss: 100, fps: 0, kbps: 0, height: 0 },
      ],
    ];
    for (const [sent, kept] of rows) {
      voiceStateActions.addViewerReport({ userId: 'v', quality: 'auto', fps: 30, kbps: 2000, loss: 1, height: 720, ...sent }, 6);
      expect(voiceStateStore.getState().viewerReports.v, JSON.stringify(sent)).toEqual({
        quality: 'auto',
        fps: 30,
        kbps: 2000,
        loss: 1,
        height: 720,
        at: 6,
        ...kept,
      });
    }
    const before = voiceStateStore.getState().reactions.length;
    for (const emoji of [42, '', 'x'.repeat(17), null]) voiceStateActions.addReaction('s', 'u', emoji as never);
    expect(voiceStateStore.getState().reactions).toHaveLength(before);
    voiceStateActions.addReaction('s', 'u', '👨‍👩‍👧‍👦');
    expect(voiceStateStore.getState().reactions).toHaveLength(before + 1);
  });
});
