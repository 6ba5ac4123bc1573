// The "Voice & video" settings section: devices, the mic test and its meter,
// the input mode and the processing choices. Each control reads and writes one
// key of the voice settings.
import { Suspense, useEffect, useRef, useState, type ReactNode } from 'react';
import { useSlot } from '../frame/slots';
import { clientPlatform } from '../native';
import { Button, RadioChips, Switch } from '../ui';
import { loadVoiceEngine } from './feature';
import { isolationModelStore } from './isolationModel';
import { micAssets } from './micAssets';
import type { LevelReport } from './engine';
import {
  confirmResetVoiceSettings,
  deviceChoices,
  isolationHint,
  meterPercent,
  percentText,
  suppressionChoices,
  thresholdMark,
  transmitChoices,
  type DeviceLike,
} from './voiceSection';
import { useVoiceSetting } from './voiceSettings';
import { voiceStateStore } from './voiceStateStore';
import css from './VoiceSection.module.css';

function Row({ label, hint, children }: { label: string; hint?: ReactNode; children: ReactNode }) {
  return (
    <div className={css.row}>
      <div className={css.rowText}>
        <div className={css.rowLabel}>{label}</div>
        {hint ? <div className={css.rowHint}>{hint}</div> : null}
      </div>
      <div className={css.rowControl}>{children}</div>
    </div>
  );
}

function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className={css.card} aria-label={title}>
      <h3 className={css.cardTitle}>{title}</h3>
      {children}
    </section>
  );
}

function Range(props: { label: string; min: number; max: number; step: number; value: number; onChange: (v: number) => void }) {
  const { label, onChange, ...rest } = props;
  return <input type="range" aria-label={label} {...rest} onChange={(e) => onChange(Number(e.target.value))} />;
}

/** Media devices, listed again on every change and whenever `refresh` moves (after a mic test starts). */
function useMediaDevices(refresh: number): DeviceLike[] {
  const [devices, setDevices] = useState<DeviceLike[]>([]);
  useEffect(() => {
    const md = navigator.mediaDevices;
    if (!md?.enumerateDevices) return;
    let alive = true;
    const list = () =>
      md.enumerateDevices().then(
        (all) => alive && setDevices(all.map(({ kind, deviceId, label }) => ({ kind, deviceId, label }))),
        () => {},
      );
    void list();
    md.addEventListener?.('devicechange', list);
    return () => {
      alive = false;
      md.removeEventListener?.('devicechange', list);
    };
  }, [refresh]);
  return devices;
}

function DeviceSelect({ label, kind, devices }: { label: string; kind: 'audioinput' | 'audiooutput'; devices: DeviceLike[] }) {
  const [value, set] = useVoiceSetting(kind === 'audioinput' ? 'inputDeviceId' : 'outputDeviceId');
  const choices = deviceChoices(devices, kind, clientPlatform);
  return (
    <Row label={label}>
      <select aria-label={label} className={css.select} value={value} onChange={(e) => set(e.target.value)}>
        {choices.map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
    </Row>
  );
}

/** The mic test and the level meter beside it. */
function MicTest({ onStarted }: { onStarted: () => void }) {
  const [testing, setTesting] = useState(false);
  const [report, setReport] = useState<LevelReport | null>(null);
  const [lastThreshold, setLastThreshold] = useState<number | null>(null);
  const stop = useRef<(() => void) | null>(null);
  const inVoice = voiceStateStore((s) => s.status !== 'idle');
  const [mode] = useVoiceSetting('inputMode');
  const [vadAuto] = useVoiceSetting('vadAuto');
  const [vadThreshold] = useVoiceSetting('vadThreshold');

  // Level reports, at most one per animation frame.
  useEffect(() => {
    let pending: LevelReport | null = null;
    let frame = 0;
    let listeners: Set<(r: LevelReport) => void> | null = null;
    const listener = (r: LevelReport) => {
      pending = r;
      frame ||= requestAnimationFrame(() => {
        frame = 0;
        if (!pending) return;
        setReport(pending);
        setLastThreshold(pending.threshold);
      });
    };
    let alive = true;
    void loadVoiceEngine().then((engine) => {
      if (!alive) return;
      listeners = engine.levelListeners;
      listeners.add(listener);
    });
    return () => {
      alive = false;
      listeners?.delete(listener);
      cancelAnimationFrame(frame);
    };
  }, []);

  // Leaving the section stops a running test.
  useEffect(() => () => stop.current?.(), []);

  const toggle = async () => {
    if (stop.current) {
      stop.current();
      stop.current = null;
      setTesting(false);
      setReport(null);
      return;
    }
    setTesting(true);
    const engine = await loadVoiceEngine();
    stop.current = await engine.testMic(true);
    onStarted();
  };

  const shown = testing || inVoice;
  const level = shown && report ? meterPercent(report.level) : 0;
  const mark = mode === 'vad' ? meterPercent(thresholdMark({ vadAuto, vadThreshold }, lastThreshold)) : null;
  return (
    <>
      <div className={css.test}>
        <Button variant={testing ? 'secondary' : 'primary'} onClick={() => void toggle()}>
          {testing ? 'Stop test' : "Let's check"}
        </Button>
        <div
          className={css.meter}
          role="meter"
          aria-label="Mic level"
          aria-valuenow={Math.round(level)}
          aria-valuemin={0}
          aria-valuemax={100}
        >
          <div className={shown && report?.speaking ? css.fillOpen : css.fill} style={{ width: `${level}%` }} />
          {mark !== null ? <div className={css.mark} data-mark="" style={{ left: `${mark}%` }} /> : null}
        </div>
      </div>
      {testing ? (
        <div className={css.hint}>
          You're hearing yourself exactly as others will (after noise suppression and the gate). Use headphones to avoid feedback.
        </div>
      ) : null}
    </>
  );
}

function DevicesCard() {
  const [refresh, setRefresh] = useState(0);
  const devices = useMediaDevices(refresh);
  const [inputVolume, setInputVolume] = useVoiceSetting('inputVolume');
  const [outputVolume, setOutputVolume] = useVoiceSetting('outputVolume');
  const labelled = devices.some((d) => d.label);
  return (
    <Card title="Devices">
      <DeviceSelect label="Microphone" kind="audioinput" devices={devices} />
      <DeviceSelect label="Speakers / headphones" kind="audiooutput" devices={devices} />
      {!labelled ? <div className={css.hint}>Device names appear once you allow microphone access (run a mic test).</div> : null}
      <Row label="Input volume" hint={percentText(inputVolume)}>
        <Range label="Input volume" min={0} max={2} step={0.01} value={inputVolume} onChange={setInputVolume} />
      </Row>
      <Row label="Output volume" hint={percentText(outputVolume)}>
        <Range label="Output volume" min={0} max={1} step={0.01} value={outputVolume} onChange={setOutputVolume} />
      </Row>
      <MicTest onStarted={() => setRefresh((n) => n + 1)} />
    </Card>
  );
}

/** The push-to-talk key, recorded by the keybinds feature (no row while that feature is absent). */
function ShortcutRow() {
  const Recorder = useSlot('keybinds')?.PushToTalkRecorder;
  if (!Recorder) return null;
  return (
    <Row label="Shortcut" hint="A key or a mouse side button.">
      <Suspense fallback={null}>
        <Recorder />
      </Suspense>
    </Row>
  );
}

function InputModeCard() {
  const [mode, setMode] = useVoiceSetting('inputMode');
  const [vadAuto, setVadAuto] = useVoiceSetting('vadAuto');
  const [threshold, setThreshold] = useVoiceSetting('vadThreshold');
  const [release, setRelease] = useVoiceSetting('pttReleaseMs');
  return (
    <Card title="Input mode">
      <Row
        label="Transmit"
        hint={
          mode === 'vad' ? 'Your mic opens automatically when you talk.' : 'Hold a key to talk — works while you’re in a game.'
        }
      >
        <RadioChips label="Transmit" choices={transmitChoices} value={mode} onChange={setMode} className={css.segmented} />
      </Row>
      {mode === 'vad' ? (
        <>
          <Row label="Automatic sensitivity" hint="Adapts to the background noise around you.">
            <Switch checked={vadAuto} onChange={setVadAuto} label="Automatic sensitivity" />
          </Row>
          {!vadAuto ? (
            <Row label="Sensitivity" hint={`Opens above ${threshold} dB — the yellow line on the meter.`}>
              <Range label="Sensitivity" min={-90} max={-10} step={1} value={threshold} onChange={setThreshold} />
            </Row>
          ) : null}
        </>
      ) : (
        <>
          <ShortcutRow />
          <Row label="Release delay" hint={`${release} ms — keeps the end of your sentence from being cut off.`}>
            <Range label="Release delay" min={0} max={1000} step={20} value={release} onChange={setRelease} />
          </Row>
        </>
      )}
    </Card>
  );
}

function IsolationStrengthRow() {
  const model = isolationModelStore();
  const [level, setLevel] = useVoiceSetting('isolationLevel');
  useEffect(() => {
    micAssets.loadIsolationModel().catch(() => {});
  }, []);
  return (
    <Row label="Isolation strength" hint={isolationHint(model)}>
      <Range label="Isolation strength" min={20} max={100} step={1} value={level} onChange={setLevel} />
    </Row>
  );
}

function ProcessingCard() {
  const [choice, setChoice] = useVoiceSetting('noiseSuppression');
  const [echo, setEcho] = useVoiceSetting('echoCancellation');
  const [agc, setAgc] = useVoiceSetting('autoGain');
  return (
    <Card title="Voice processing">
      <Row label="Noise suppression" hint={suppressionChoices.find((c) => c.value === choice)?.hint}>
        <RadioChips
          label="Noise suppression"
          choices={suppressionChoices}
          value={choice}
          onChange={setChoice}
          className={css.segmented}
        />
      </Row>
      {choice === 'isolation' ? <IsolationStrengthRow /> : null}
      <Row label="Echo cancellation" hint="Stops others from hearing themselves through your speakers.">
        <Switch checked={echo} onChange={setEcho} label="Echo cancellation" />
      </Row>
      <Row label="Automatic gain control" hint="Keeps your volume even when you move away from the mic.">
        <Switch checked={agc} onChange={setAgc} label="Automatic gain control" />
      </Row>
    </Card>
  );
}

export function VoiceSection() {
  return (
    <div className={css.section}>
      <header className={css.header}>
        <h2>Voice &amp; video</h2>
        <p>Your mic is processed on this device before anything is sent: gain, noise suppression, then the voice gate.</p>
      </header>
      <DevicesCard />
      <InputModeCard />
      <ProcessingCard />
      <div>
        <Button variant="ghost" onClick={confirmResetVoiceSettings}>
          Reset voice settings
        </Button>
      </div>
    </div>
  );
}
