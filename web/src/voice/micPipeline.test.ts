import { describe, expect, it, vi } from 'vitest';
import type { MicOptions } from './engine';
import { captureConstraints, captureMic, clampIsolationLevel, planConfigure } from './micPipeline';

const base: MicOptions = {
  deviceId: 'default',
  noiseSuppression: 'enhanced',
  isolationLevel: 80,
  echoCancellation: true,
  autoGain: true,
  volume: 1,
};

describe('planConfigure: what a change of microphone options costs', () => {
  const cases: [string, Partial<MicOptions> | null, Partial<MicOptions>, { stream?: boolean; isolation?: boolean }, string][] = [
    ['first configure', null, {}, { stream: false }, 'recapture rewire'],
    ['no stream yet', {}, {}, { stream: false }, 'recapture rewire'],
    ['only the volume', {}, { volume: 1.7 }, {}, 'nothing'],
    ['another device', {}, { deviceId: 'usb-1' }, {}, 'recapture rewire'],
    ['echo cancellation off', {}, { echoCancellation: false }, {}, 'recapture rewire'],
    ['auto gain off', {}, { autoGain: false }, {}, 'recapture rewire'],
    ['off → enhanced', { noiseSuppression: 'off' }, { noiseSuppression: 'enhanced' }, {}, 'rewire'],
    ['enhanced → isolation', {}, { noiseSuppression: 'isolation' }, {}, 'rewire'],
    ['enhanced → standard (a capture constraint)', {}, { noiseSuppression: 'standard' }, {}, 'recapture rewire'],
    ['standard → off', { noiseSuppression: 'standard' }, { noiseSuppression: 'off' }, {}, 'recapture rewire'],
    [
      'only the strength, filter running',
      { noiseSuppression: 'isolation' },
      { noiseSuppression: 'isolation', isolationLevel: 40 },
      { isolation: true },
      'level 40',
    ],
    [
      'only the strength, no filter yet',
      { noiseSuppression: 'isolation' },
      { noiseSuppression: 'isolation', isolationLevel: 40 },
      {},
      'nothing',
    ],
    [
      'strength with a device change',
      { noiseSuppression: 'isolation' },
      { noiseSuppression: 'isolation', isolationLevel: 40, deviceId: 'x' },
      { isolation: true },
      'recapture rewire',
    ],
  ];
  it.each(cases)('%s', (_name, prev, next, has, want) => {
    const plan = planConfigure(prev && { ...base, ...prev }, { ...base, ...next }, has.stream ?? true, has.isolation ?? false);
    const got = [
      plan.recapture && 'recapture',
      plan.rewire && 'rewire',
      plan.isolationLevel !== null && `level ${plan.isolationLevel}`,
    ]
      .filter(Boolean)
      .join(' ');
    expect(got || 'nothing').toBe(want);
  });
});

describe('capture', () => {
  it('asks for one 48 kHz channel, the browser’s suppression only for standard, and the device only when named', () => {
    expect(captureConstraints({ ...base, noiseSuppression: 'standard', autoGain: false, deviceId: 'usb-1' })).toEqual({
      deviceId: { exact: 'usb-1' },
      echoCancellation: true,
      autoGainControl: false,
      noiseSuppression: true,
      channelCount: 1,
      sampleRate: 48000,
    });
    expect(captureConstraints(base)).not.toHaveProperty('deviceId');
    expect(captureConstraints(base).noiseSuppression).toBe(false);
  });

  it('falls back to the default device when the named one cannot meet the constraints, and only then', async () => {
    const stream = {} as MediaStream;
    const overconstrained = Object.assign(new Error('x'), { name: 'OverconstrainedError' });
    const gum = vi.fn().mockRejectedValueOnce(overconstrained).mockResolvedValueOnce(stream);
    await expect(captureMic({ ...base, deviceId: 'gone' }, gum)).resolves.toBe(stream);
    expect(gum.mock.calls[1][0].audio).not.toHaveProperty('deviceId');

    const refused = Object.assign(new Error('no'), { name: 'NotAllowedError' });
    await expect(captureMic({ ...base, deviceId: 'usb' }, vi.fn().mockRejectedValue(refused))).rejects.toBe(refused);
    await expect(captureMic(base, vi.fn().mockRejectedValue(overconstrained))).rejects.toBe(overconstrained);
  });

  it('rounds and clamps the isolation strength message', () => {
    expect([-5, 0, 40.4, 40.6, 100, 140].map(clampIsolationLevel)).toEqual([0, 0, 40, 41, 100, 100]);
  });
});
