// Shared formatters for times, dates, sizes, counts and durations. Dates use the
// platform's default locale; the 12/24-hour choice follows the clock24 setting.

import { settingsStore } from '../settings/settingsStore';

export type TimeValue = Date | number | string;

let locale: string | undefined;
const formatters = new Map<string, Intl.DateTimeFormat>();

/**
 * Overrides the default locale (undefined = the platform's). Used by tests,
 * which need one fixed locale whatever the machine says.
 */
export function setFormatLocale(next: string | undefined): void {
  locale = next;
  formatters.clear();
  countFormat = null;
}

function clockOptions(clock24: boolean): Intl.DateTimeFormatOptions {
  // hourCycle h23 rather than hour12:false, which some engines render as "24:05".
  return clock24 ? { hourCycle: 'h23' } : { hour12: true };
}

// Building a DateTimeFormat is slow and timelines format hundreds of times.
function formatter(kind: 'time' | 'longDateTime' | 'longDate' | 'shortDate', clock24: boolean): Intl.DateTimeFormat {
  const cacheKey = `${kind}:${clock24 ? 24 : 12}`;
  let f = formatters.get(cacheKey);
  if (!f) {
    const time: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit', ...clockOptions(clock24) };
    const options: Intl.DateTimeFormatOptions =
      kind === 'time'
        ? time
        : kind === 'longDateTime'
          ? { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric', ...time }
          : kind === 'longDate'
            ? { day: 'numeric', month: 'long', year: 'numeric' }
            : { dateStyle: 'short' };
    f = new Intl.DateTimeFormat(locale, options);
    formatters.set(cacheKey, f);
  }
  return f;
}

/**
 * Builds every date formatter a timeline row uses, for the clock24 setting in
 * force, at a moment the page has nothing else to do: the page's first
 * formatter loads the locale's data (tens to hundreds of milliseconds) and
 * each further kind costs more, which the first open of a conversation would
 * otherwise pay before its rows are drawn (one with messages older than
 * yesterday builds the short date's as well).
 */
export function prepareDateFormatters(clock24 = clock24Setting()): void {
  for (const kind of ['time', 'longDateTime', 'shortDate'] as const) formatter(kind, clock24);
  formatter('longDate', true);
}

function toDate(value: TimeValue): Date {
  return value instanceof Date ? value : new Date(value);
}

/** An unreadable time (bad server data) formats as "" rather than throwing mid-render. */
function isValid(date: Date): boolean {
  return Number.isFinite(date.getTime());
}

function clock24Setting(): boolean {
  return settingsStore.getState().clock24;
}

function sameCalendarDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** Hour and minute, two digits each, 12- or 24-hour by the clock24 setting. */
export function formatTime(value: TimeValue, clock24 = clock24Setting()): string {
  const date = toDate(value);
  return isValid(date) ? formatter('time', clock24).format(date) : '';
}

/** "Today at <time>", "Yesterday at <time>", else "<short date> <time>". */
export function formatTimestamp(value: TimeValue, clock24 = clock24Setting()): string {
  const date = toDate(value);
  if (!isValid(date)) return '';
  const time = formatTime(date, clock24);
  const now = new Date();
  if (sameCalendarDay(date, now)) return `Today at ${time}`;
  // The calendar day before, not "24 hours ago": days around a daylight-saving
  // change are 23 or 25 hours long.
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameCalendarDay(date, yesterday)) return `Yesterday at ${time}`;
  return `${formatter('shortDate', clock24).format(date)} ${time}`;
}

/** Weekday, day, month name, year, hour and minute. */
export function formatLongDateTime(value: TimeValue, clock24 = clock24Setting()): string {
  const date = toDate(value);
  return isValid(date) ? formatter('longDateTime', clock24).format(date) : '';
}

/** Day, month name and year. */
export function formatLongDate(value: TimeValue): string {
  const date = toDate(value);
  return isValid(date) ? formatter('longDate', true).format(date) : '';
}

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

/**
 * The largest size shown as it is: past 2^53 − 1 a number no longer counts
 * single bytes, and no file comes near it (it is 8 million GB). A server's
 * larger figure shows as this one with "+", never as "9.3e+290 GB".
 */
const LARGEST_SHOWN_BYTES = Number.MAX_SAFE_INTEGER;

/** "<n> B", then KB and MB with one decimal, GB with two; no size (negative, not a number) is 0 B. */
export function formatBytes(bytes: number): string {
  const n = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (n > LARGEST_SHOWN_BYTES) return `${formatBytes(LARGEST_SHOWN_BYTES)}+`;
  if (n < KIB) return `${Math.floor(n)} B`;
  if (n < MIB) return `${(n / KIB).toFixed(1)} KB`;
  if (n < GIB) return `${(n / MIB).toFixed(1)} MB`;
  return `${(n / GIB).toFixed(2)} GB`;
}

// Invisible controls and format characters: a direction override makes
// "report\u202Efdp.exe" read as "reportexe.pdf". Saved files lose them, so
// the name shown is the name a save writes.
const HIDDEN_IN_FILE_NAMES = /[\p{Cc}\p{Cf}]/gu;

/** A file name as shown: without the invisible characters a save leaves out. */
export function shownFileName(name: string): string {
  return name.replace(HIDDEN_IN_FILE_NAMES, '');
}

/** The first `max` characters (code points, never half a character) and "…" when longer than `max + 1`. */
export function cutText(text: string, max: number): string {
  // A text of at most max + 1 UTF-16 units has at most that many characters: nothing to cut.
  if (text.length <= max + 1) return text;
  // Any max + 2 characters fit in twice as many units: a text of megabytes is
  // never split into characters whole.
  const chars = Array.from(text.slice(0, 2 * (max + 2)));
  return chars.length > max + 1 ? chars.slice(0, max).join('') + '…' : text;
}

/**
 * A name set into a sentence, isolated (first-strong isolate … pop isolate):
 * a direction override in a person's name reorders the name only, never the
 * words of the sentence after it ("kai is typing…", not "…gnipyt si iak").
 */
export function isolatedName(name: string): string {
  return `\u2068${name}\u2069`;
}

let countFormat: Intl.NumberFormat | null = null;

/** Past this a count says "<this>+": a server can send any number, and no one counts that far. */
const COUNT_CAP = 999_000_000;

/**
 * A count as a person reads it: whole, short for large numbers ("999",
 * "1.2K", "12.3M"), "999M+" past the cap, and "0" for nothing, a fraction or
 * an unreadable number.
 */
export function formatCount(count: number): string {
  const n = Number.isFinite(count) && count > 0 ? Math.floor(count) : 0;
  countFormat ??= new Intl.NumberFormat(locale, { notation: 'compact', maximumFractionDigits: 1 });
  return n > COUNT_CAP ? `${countFormat.format(COUNT_CAP)}+` : countFormat.format(n);
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** "just now", "<m>m", "<h>h <m>m" or "<d>d <h>h", rounded down. */
export function formatDuration(ms: number): string {
  const n = Number.isFinite(ms) && ms > 0 ? ms : 0;
  if (n < MINUTE) return 'just now';
  if (n < HOUR) return `${Math.floor(n / MINUTE)}m`;
  if (n < DAY) return `${Math.floor(n / HOUR)}h ${Math.floor((n % HOUR) / MINUTE)}m`;
  return `${Math.floor(n / DAY)}d ${Math.floor((n % DAY) / HOUR)}h`;
}
