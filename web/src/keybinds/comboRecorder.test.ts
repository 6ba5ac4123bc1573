import { describe, expect, it } from 'vitest';
import { recordKeyDown, recordKeyUp, recordMouseDown, startRecording, type RecorderStep } from './comboRecorder';

type Ev = ['down', string, string?] | ['up', string] | ['mouse', number, string?];

const mods = (m = '') => ({ ctrlKey: m.includes('c'), shiftKey: m.includes('s'), altKey: m.includes('a') });

function record(events: Ev[]): RecorderStep {
  let step = startRecording();
  for (const e of events) {
    if (e[0] === 'down') step = recordKeyDown(step, { code: e[1], ...mods(e[2]) });
    else if (e[0] === 'up') step = recordKeyUp(step, { code: e[1] });
    else step = recordMouseDown(step, { button: e[1], ...mods(e[2]) });
  }
  return step;
}

describe('recording a combination', () => {
  it.each<[string, Ev[], RecorderStep['kind'], object?]>([
    [
      'Ctrl+Shift+X',
      [
        ['down', 'ControlLeft', 'c'],
        ['down', 'ShiftLeft', 'cs'],
        ['down', 'KeyX', 'cs'],
      ],
      'done',
      { code: 'KeyX', ctrl: true, shift: true },
    ],
    [
      'lone Left Ctrl',
      [
        ['down', 'ControlLeft', 'c'],
        ['up', 'ControlLeft'],
      ],
      'done',
      { code: 'ControlLeft' },
    ],
    [
      'Ctrl then Shift, Ctrl let go: still waiting',
      [
        ['down', 'ControlLeft', 'c'],
        ['down', 'ShiftLeft', 'cs'],
        ['up', 'ControlLeft'],
      ],
      'pending',
    ],
    ['Mouse back with Alt', [['mouse', 3, 'a']], 'done', { mouse: 3, alt: true }],
    [
      'left and right buttons do not finish',
      [
        ['mouse', 0],
        ['mouse', 2],
      ],
      'pending',
    ],
    ['Escape cancels', [['down', 'Escape']], 'cancel'],
    [
      'Shift+Escape is a combination',
      [
        ['down', 'ShiftLeft', 's'],
        ['down', 'Escape', 's'],
      ],
      'done',
      { code: 'Escape', shift: true },
    ],
  ])('%s', (_name, events, kind, combo) => {
    const step = record(events);
    expect(step.kind).toBe(kind);
    if (combo) expect(step).toEqual({ kind: 'done', combo });
  });
});
