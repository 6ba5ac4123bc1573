import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { VideoQuality } from '@livekit/protocol';
import { LAYER_STALE_MS, flowingLayer, pickLayer, startsKeyframe, wantedQualities, type Layer } from '../src/media/layers.js';

const { LOW, MEDIUM, HIGH } = VideoQuality;
const screen720: Layer[] = [
  { quality: LOW, width: 640, height: 360 },
  { quality: MEDIUM, width: 1280, height: 720 },
];
const camera: Layer[] = [
  { quality: LOW, width: 320, height: 180 },
  { quality: MEDIUM, width: 640, height: 360 },
  { quality: HIGH, width: 1280, height: 720 },
];

describe('simulcast layer choice', () => {
  it('picks by quality (highest not above, else lowest), by size (smallest covering), pauses, and has one layer without simulcast', () => {
    const rows: [Layer[], Parameters<typeof pickLayer>[1], string | null][] = [
      [screen720, undefined, 'h'],
      [screen720, { disabled: false, quality: HIGH }, 'h'],
      [screen720, { disabled: false, quality: MEDIUM }, 'h'],
      [screen720, { disabled: false, quality: LOW }, 'q'],
      [
        [
          { quality: MEDIUM, width: 1280, height: 720 },
          { quality: HIGH, width: 1920, height: 1080 },
        ],
        { disabled: false, quality: LOW },
        'h',
      ],
      [camera, { disabled: false, width: 300, height: 170 }, 'q'],
      [camera, { disabled: false, width: 321, height: 180 }, 'h'],
      [camera, { disabled: false, width: 4000, height: 3000 }, 'f'],
      [camera, { disabled: true, quality: HIGH }, null],
      [[], { disabled: false, quality: LOW }, ''],
      [[{ quality: HIGH, width: 640, height: 400 }], undefined, ''],
    ];
    for (const [layers, wish, rid] of rows) assert.equal(pickLayer(layers, wish), rid, JSON.stringify({ layers, wish }));
  });

  it('enables the layers received and the lowest one, and none when nobody receives', () => {
    const enabled = (layers: Layer[], receiving: (string | null)[]) =>
      wantedQualities(layers, receiving).map((q) => [q.quality, q.enabled]);
    assert.deepEqual(enabled(screen720, []), [
      [LOW, false],
      [MEDIUM, false],
    ]);
    assert.deepEqual(enabled(screen720, [null, 'q']), [
      [LOW, true],
      [MEDIUM, false],
    ]);
    assert.deepEqual(enabled(camera, ['q', 'h']), [
      [LOW, true],
      [MEDIUM, true],
      [HIGH, false],
    ]);
    // One viewer at the top: the lowest stays on as its fallback, the middle one is off.
    assert.deepEqual(enabled(camera, ['f', null]), [
      [LOW, true],
      [MEDIUM, false],
      [HIGH, true],
    ]);
    assert.deepEqual(enabled(screen720, ['h']), [
      [LOW, true],
      [MEDIUM, true],
    ]);
    // A single-layer track is all on or all off, whatever quality the client files it under.
    assert.deepEqual(enabled([], ['']), [
      [LOW, true],
      [MEDIUM, true],
      [HIGH, true],
    ]);
  });

  it('forwards the wanted layer while it flows, else the best flowing one below it, else the lowest flowing one above', () => {
    const now = 100_000;
    const fresh = now - 100;
    const stale = now - LAYER_STALE_MS - 1;
    const rows: [string, Record<string, number>, string][] = [
      ['f', { q: fresh, h: fresh, f: fresh }, 'f'],
      // The sender left its top layer out: the next one down.
      ['f', { q: fresh, h: fresh }, 'h'],
      ['f', { q: fresh, h: stale, f: stale }, 'q'],
      // Nothing flows yet (a share just watched): wait for the wanted one.
      ['f', {}, 'f'],
      // Nothing at or below the wanted one: the lowest one sent stands in.
      ['h', { f: fresh }, 'f'],
      ['q', { h: fresh, f: fresh }, 'h'],
      ['q', { q: stale, f: fresh }, 'f'],
      ['h', { q: stale, h: stale, f: stale }, 'h'],
      // Without simulcast there is one layer.
      ['', {}, ''],
    ];
    for (const [target, lastAt, rid] of rows) {
      assert.equal(
        flowingLayer(target, (r) => lastAt[r], now),
        rid,
        JSON.stringify({ target, lastAt }),
      );
    }
  });
});

describe('keyframe starts', () => {
  it('finds H.264 parameter sets and IDR slices alone, aggregated or fragmented, and VP8 key frames', () => {
    const b = (...bytes: number[]) => Buffer.from(bytes);
    const rows: [string, Buffer, boolean][] = [
      ['video/H264', b(0x67, 0x42), true], // SPS
      ['video/H264', b(0x65, 0x88), true], // IDR
      ['video/H264', b(0x41, 0x9a), false], // non-IDR slice
      ['video/H264', b(0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xce), true], // STAP-A with SPS, PPS
      ['video/H264', b(0x78, 0x00, 0x02, 0x09, 0x10, 0x00, 0x02, 0x41, 0x9a), false], // STAP-A without
      ['video/H264', b(0x7c, 0x85, 0x00), true], // FU-A start of IDR
      ['video/H264', b(0x7c, 0x05, 0x00), false], // FU-A middle of IDR
      ['video/H264', b(0x7c, 0x81, 0x00), false], // FU-A start of a non-IDR slice
      ['video/VP8', b(0x10, 0x00), true], // S, PID 0, key frame
      ['video/VP8', b(0x10, 0x01), false], // inter frame
      ['video/VP8', b(0x00, 0x00), false], // not the frame's first packet
      ['video/VP8', b(0x90, 0x80, 0x81, 0x23, 0x00), true], // X with a 15-bit picture id
      ['video/VP8', b(0x90, 0xe0, 0x05, 0x01, 0x20, 0x01), false], // picture id, TL0PICIDX, TID; inter
    ];
    for (const [mime, payload, key] of rows)
      assert.equal(startsKeyframe(mime, payload), key, `${mime} ${payload.toString('hex')}`);
  });
});
