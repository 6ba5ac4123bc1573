import { afterEach, describe, expect, it, vi } from 'vitest';
import { debouncedSaver, loadMerged, loadStored, saveStored } from './storage';

const defaults = { mode: 'cozy', width: 240, open: true, list: [1], map: { a: 1 }, maybe: null as string | null };

function store(name: string, text: string) {
  localStorage.setItem(`qn.${name}`, text);
}

describe('loadMerged', () => {
  it.each([
    ['nothing stored', null, defaults],
    ['unparsable text', '{"mode":', defaults],
    ['a list instead of an object', '[1,2]', defaults],
    ['a number instead of an object', '42', defaults],
    ['null', 'null', defaults],
    ['a newer key missing', '{"mode":"compact"}', { ...defaults, mode: 'compact' }],
    [
      'all keys of the right type',
      '{"mode":"compact","width":300,"open":false,"list":[],"map":{},"maybe":"x"}',
      { mode: 'compact', width: 300, open: false, list: [], map: {}, maybe: 'x' },
    ],
    ['a key of the wrong type keeps its default', '{"mode":7,"width":"wide","open":"yes","list":{},"map":[]}', defaults],
    ['an infinite number keeps its default', '{"width":1e999}', defaults],
    ['keys the defaults do not name are dropped', '{"width":10,"stale":1}', { ...defaults, width: 10 }],
    ['a null default accepts any value', '{"maybe":{"x":1}}', { ...defaults, maybe: { x: 1 } }],
  ])('%s', (_name, text, expected) => {
    if (text !== null) store('rec', text);
    expect(loadMerged('rec', defaults)).toEqual(expected);
  });

  it('returns a copy, never the defaults object itself', () => {
    const got = loadMerged('rec', defaults);
    got.width = 1;
    expect(defaults.width).toBe(240);
  });

  it('falls back when storage throws', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(loadMerged('rec', defaults)).toEqual(defaults);
  });
});

describe('loadStored', () => {
  it.each([
    ['nothing stored', null, [], []],
    ['a stored list', '[{"id":1}]', [], [{ id: 1 }]],
    ['an object where a list is expected', '{"id":1}', [], []],
    ['a list where an object is expected', '[1]', {}, {}],
    ['a stored object', '{"1":"draft"}', {}, { 1: 'draft' }],
    ['a null fallback accepts anything', '{"v":2}', null, { v: 2 }],
    ['unparsable text', 'nope', null, null],
  ])('%s', (_name, text, fallback, expected) => {
    if (text !== null) store('rec', text);
    expect(loadStored('rec', fallback)).toEqual(expected);
  });
});

describe('saveStored', () => {
  it('writes JSON under the qn. key and ignores a full storage', () => {
    saveStored('rec', { a: 1 });
    expect(localStorage.getItem('qn.rec')).toBe('{"a":1}');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => saveStored('rec', { a: 2 })).not.toThrow();
  });
});

describe('debouncedSaver', () => {
  afterEach(() => {
    vi.useRealTimers();
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
  });

  it('writes only the last value, after the quiet time', () => {
    vi.useFakeTimers();
    const save = debouncedSaver<number>('d1', 300);
    save(1);
    vi.advanceTimersByTime(200);
    save(2);
    vi.advanceTimersByTime(299);
    expect(localStorage.getItem('qn.d1')).toBeNull();
    vi.advanceTimersByTime(1);
    expect(localStorage.getItem('qn.d1')).toBe('2');
  });

  it('defaults to 400 ms', () => {
    vi.useFakeTimers();
    const save = debouncedSaver<string>('d2');
    save('x');
    vi.advanceTimersByTime(399);
    expect(localStorage.getItem('qn.d2')).toBeNull();
    vi.advanceTimersByTime(1);
    expect(localStorage.getItem('qn.d2')).toBe('"x"');
  });

  it.each([
    ['pagehide', () => window.dispatchEvent(new Event('pagehide'))],
    ['beforeunload', () => window.dispatchEvent(new Event('beforeunload'))],
    [
      'the page turning hidden',
      () => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
      },
    ],
  ])('writes a pending value at once on %s, and only once', (_name, fire) => {
    vi.useFakeTimers();
    const save = debouncedSaver<number>('d3', 500);
    save(7);
    fire();
    expect(localStorage.getItem('qn.d3')).toBe('7');
    localStorage.removeItem('qn.d3');
    vi.advanceTimersByTime(1000);
    expect(localStorage.getItem('qn.d3')).toBeNull();
  });

  it('writes nothing on unload or visibility when nothing is pending', () => {
    vi.useFakeTimers();
    debouncedSaver<number>('d4', 500);
    window.dispatchEvent(new Event('pagehide'));
    document.dispatchEvent(new Event('visibilitychange'));
    expect(localStorage.getItem('qn.d4')).toBeNull();
  });

  it('keeps waiting when the page becomes visible', () => {
    vi.useFakeTimers();
    const save = debouncedSaver<number>('d5', 500);
    save(3);
    document.dispatchEvent(new Event('visibilitychange'));
    expect(localStorage.getItem('qn.d5')).toBeNull();
    vi.advanceTimersByTime(500);
    expect(localStorage.getItem('qn.d5')).toBe('3');
  });
});
