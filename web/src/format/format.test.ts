import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  formatBytes,
  formatCount,
  shownFileName,
  formatDuration,
  formatLongDate,
  formatLongDateTime,
  formatTime,
  formatTimestamp,
  prepareDateFormatters,
  setFormatLocale,
} from './format';
import { settingsStore } from '../settings/settingsStore';

// Local times below are Europe/Berlin (set in the test set-up): daylight saving
// starts 2026-03-29 02:00 (a 23-hour day) and ends 2026-10-25 03:00 (25 hours).
const local = (y: number, mo: number, d: number, h: number, mi: number) => new Date(y, mo - 1, d, h, mi);

beforeAll(() => setFormatLocale('en-US'));
afterAll(() => setFormatLocale(undefined));
afterEach(() => {
  vi.useRealTimers();
  settingsStore.setState({ clock24: true });
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1_572_864, '1.5 MB'],
    [2 * 1024 ** 3, '2.00 GB'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    // What a hostile server may send: out of any range, or not a number at all.
    [0.5, '0 B'],
    [-1e300, '0 B'],
    [Number.NEGATIVE_INFINITY, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [1024 ** 4, '1024.00 GB'],
    [Number.MAX_SAFE_INTEGER, '8388608.00 GB'],
    [Number.MAX_SAFE_INTEGER + 2, '8388608.00 GB+'],
    [1e21, '8388608.00 GB+'],
    [1e300, '8388608.00 GB+'],
    [Number.MAX_VALUE, '8388608.00 GB+'],
    ['NaN', '0 B'],
    ['1e300', '0 B'],
    ['12', '0 B'],
    [null, '0 B'],
  ])('%s bytes -> %s', (bytes, text) => {
    expect(formatBytes(bytes as number)).toBe(text);
  });
});

describe('formatCount', () => {
  it.each([
    [1, '1'],
    [999, '999'],
    [1234, '1.2K'],
    [12_345, '12.3K'],
    [2_500_000, '2.5M'],
    [999_000_000, '999M'],
    [999_000_001, '999M+'],
    [1e21, '999M+'],
    [Number.MAX_VALUE, '999M+'],
    [2.9, '2'],
    [0, '0'],
    [-5, '0'],
    [Number.NaN, '0'],
    [Number.POSITIVE_INFINITY, '0'],
  ])('%s -> %s', (count, text) => {
    expect(formatCount(count)).toBe(text);
  });

  it('follows the locale set', () => {
    setFormatLocale('de-DE');
    try {
      expect(formatCount(1234)).toBe('1234');
      expect(formatCount(2_500_000)).toBe('2,5\u00a0Mio.');
    } finally {
      setFormatLocale('en-US');
    }
  });
});

describe('shownFileName', () => {
  it.each([
    ['report\u202Efdp.exe', 'reportfdp.exe'],
    ['\u2066notes\u2069.pdf', 'notes.pdf'],
    ['a\u200Bb\u200E.txt', 'ab.txt'],
    ['tab\there\n.txt', 'tabhere.txt'],
    ['résumé 2024 (1).pdf', 'résumé 2024 (1).pdf'],
    ['日本語.png', '日本語.png'],
  ])('%j is shown as %j', (name, shown) => {
    expect(shownFileName(name)).toBe(shown);
  });
});

describe('formatDuration', () => {
  it.each([
    [0, 'just now'],
    [59_999, 'just now'],
    [60_000, '1m'],
    [3_599_999, '59m'],
    [3_600_000, '1h 0m'],
    [3_600_000 * 2 + 60_000 * 5 + 59_000, '2h 5m'],
    [25 * 3_600_000, '1d 1h'],
    [3 * 86_400_000 + 23 * 3_600_000 + 3_599_999, '3d 23h'],
    [-1000, 'just now'],
  ])('%s ms -> %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe('formatTime', () => {
  it.each([
    [local(2026, 3, 29, 3, 15), true, '03:15'],
    [local(2026, 3, 29, 0, 5), true, '00:05'],
    [local(2026, 3, 29, 15, 7), false, '03:07 PM'],
    [local(2026, 10, 25, 23, 59), true, '23:59'],
  ])('%s (24h %s) -> %s', (date, clock24, text) => {
    // Some ICU versions put a narrow no-break space before AM/PM.
    expect(formatTime(date, clock24).replace(/\u202f/g, ' ')).toBe(text);
  });

  it('follows the clock24 setting', () => {
    const date = local(2026, 7, 1, 13, 5);
    expect(formatTime(date)).toBe('13:05');
    settingsStore.setState({ clock24: false });
    expect(formatTime(date).replace(/\u202f/g, ' ')).toBe('01:05 PM');
  });

  it('treats a number or ISO text as the same instant', () => {
    // 01:15 UTC on the spring-forward day is 03:15 CEST.
    expect(formatTime('2026-03-29T01:15:00Z', true)).toBe('03:15');
    expect(formatTime(Date.UTC(2026, 2, 29, 0, 59), true)).toBe('01:59');
  });
});

describe('formatTimestamp', () => {
  it.each([
    ['just after midnight today', local(2026, 7, 10, 12, 0), local(2026, 7, 10, 0, 1), 'Today at 00:01'],
    ['late yesterday', local(2026, 7, 10, 0, 30), local(2026, 7, 9, 23, 55), 'Yesterday at 23:55'],
    ['two days ago', local(2026, 7, 10, 12, 0), local(2026, 7, 8, 9, 0), '7/8/26 09:00'],
    // The day after the 23-hour day: "now minus 24 h" would land on the 28th.
    ['yesterday across spring-forward', local(2026, 3, 30, 0, 30), local(2026, 3, 29, 1, 0), 'Yesterday at 01:00'],
    // Late on the 25-hour day: "now minus 24 h" would land on the same day.
    ['yesterday across fall-back', local(2026, 10, 25, 23, 30), local(2026, 10, 24, 23, 0), 'Yesterday at 23:00'],
    ['tomorrow is not today', local(2026, 7, 10, 23, 0), local(2026, 7, 11, 1, 0), '7/11/26 01:00'],
  ])('%s', (_name, now, value, text) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(now);
    expect(formatTimestamp(value, true)).toBe(text);
  });
});

describe('unreadable times', () => {
  it.each(['not a date', Number.NaN, ''])('%j formats as an empty text everywhere', (value) => {
    expect([
      formatTime(value, true),
      formatTimestamp(value, true),
      formatLongDateTime(value, true),
      formatLongDate(value),
    ]).toEqual(['', '', '', '']);
  });
});

describe('long dates', () => {
  it('formats weekday, day, month, year and time', () => {
    const date = local(2026, 3, 29, 3, 15);
    expect(formatLongDateTime(date, true)).toMatch(/^Sunday, March 29, 2026(,| at) 03:15$/);
    expect(formatLongDateTime(date, false)).toMatch(/^Sunday, March 29, 2026(,| at) 03:15\sAM$/);
  });

  it('formats day, month and year', () => {
    expect(formatLongDate(local(2026, 10, 25, 2, 30))).toBe('October 25, 2026');
  });
});

describe('prepareDateFormatters', () => {
  it('builds every formatter a message row uses, for the clock in force: a row formatted later builds none', () => {
    const weeksAgo = new Date(Date.now() - 20 * 24 * 3600_000);
    const now = new Date();
    for (const clock24 of [true, false]) {
      setFormatLocale('en-US');
      settingsStore.setState({ clock24 });
      prepareDateFormatters();
      const built = vi.spyOn(Intl, 'DateTimeFormat');
      try {
        for (const at of [weeksAgo, now]) {
          formatTime(at);
          formatTimestamp(at);
          formatLongDateTime(at);
          formatLongDate(at);
        }
        expect(built).not.toHaveBeenCalled();
      } finally {
        built.mockRestore();
      }
    }
  });
});
