import { afterEach, describe, expect, it } from 'vitest';
import { registerFeature, resetFeaturesForTests } from '../features/registry';
import type { ModalRequest } from '../navigation/types';
import { confirmResetVoiceSettings, deviceChoices, isolationHint, meterPercent, thresholdMark } from './voiceSection';
import { voiceDefaults, voiceSettingsActions, voiceSettingsStore } from './voiceSettings';

describe('device choices', () => {
  const devices = [
    { kind: 'audioinput', deviceId: 'default', label: 'Default - Headset' },
    { kind: 'audioinput', deviceId: 'communications', label: 'Communications - Headset' },
    { kind: 'audioinput', deviceId: 'mic-a', label: 'Headset' },
    { kind: 'audioinput', deviceId: 'mic-b', label: '' },
    { kind: 'audiooutput', deviceId: 'out-a', label: 'Speakers' },
    { kind: 'videoinput', deviceId: 'cam', label: 'Camera' },
  ];

  it('puts the system default first, hides the aliases, and numbers unnamed devices within their list', () => {
    expect(deviceChoices(devices, 'audioinput', 'linux')).toEqual([
      { value: 'default', label: 'System default' },
      { value: 'mic-a', label: 'Headset' },
      { value: 'mic-b', label: 'Microphone 3' },
    ]);
    expect(deviceChoices(devices, 'audiooutput', 'windows')).toEqual([
      { value: 'default', label: 'Windows default' },
      { value: 'out-a', label: 'Speakers' },
    ]);
    expect(deviceChoices([], 'audiooutput', 'linux')).toEqual([{ value: 'default', label: 'System default' }]);
  });
});

describe('meter and texts', () => {
  it.each([
    [-120, 0],
    [-100, 0],
    [-50, 50],
    [-12.5, 87.5],
    [0, 100],
    [6, 100],
  ])('a level of %d dB fills %d %%', (db, pct) => expect(meterPercent(db)).toBe(pct));

  it('the mark follows the gate’s reported threshold with automatic sensitivity, else the chosen one', () => {
    expect(thresholdMark({ vadAuto: true, vadThreshold: -30 }, null)).toBe(-50);
    expect(thresholdMark({ vadAuto: true, vadThreshold: -30 }, -61)).toBe(-61);
    expect(thresholdMark({ vadAuto: false, vadThreshold: -30 }, -61)).toBe(-30);
  });

  it('the isolation row tells the download’s progress and failure', () => {
    expect(isolationHint({ state: 'downloading', progress: 0.426, error: null })).toBe(
      'Downloading the voice model… 43% (once, ~24 MB)',
    );
    expect(isolationHint({ state: 'error', progress: 0, error: "Couldn't download the voice isolation model (checksum)" })).toBe(
      "Couldn't load voice isolation: Couldn't download the voice isolation model (checksum) — using AI suppression meanwhile.",
    );
    expect(isolationHint({ state: 'ready', progress: 1, error: null })).toMatch(/^Lower keeps more/);
  });
});

describe('reset voice settings', () => {
  afterEach(() => resetFeaturesForTests());

  it('asks first, and only the confirmation resets everything, per-person volumes included', async () => {
    const asked: ModalRequest[] = [];
    registerFeature('navigation', {
      getView: () => ({ kind: 'home', tab: 'activity', channelId: null }),
      go: () => {},
      openChannel: () => {},
      setModal: (m) => void (m && asked.push(m)),
      getLastView: () => null,
      closeDialogs: () => {},
    });
    voiceSettingsActions.set('inputVolume', 1.6);
    voiceSettingsActions.setUserVolume('u1', 1.5);
    voiceSettingsActions.toggleLocalMute('u2');
    confirmResetVoiceSettings();
    expect(voiceSettingsStore.getState().inputVolume).toBe(1.6);
    expect(asked).toHaveLength(1);
    const confirm = asked[0] as Extract<ModalRequest, { kind: 'confirm' }>;
    expect([confirm.title, confirm.body, confirm.confirmLabel]).toEqual([
      'Reset voice settings?',
      'Devices, volumes, processing, per-person volumes and local mutes go back to their defaults.',
      'Reset',
    ]);
    await confirm.onConfirm();
    expect(voiceSettingsStore.getState()).toEqual({ ...voiceDefaults, userVolumes: {}, localMutes: {}, streamVolumes: {} });
  });
});
