import { describe, expect, it } from 'vitest';
import { message } from '../messages/testing';
import type { OutboxEntry } from '../messages';
import type { Message } from '../stores/records';
import { buildRows, isPrepend, slidOutOfWindow, typingText, unreadSummary, unreadText, type Row, type RowInput } from './rows';

const ME = '1';
const T0 = Date.parse('2026-03-10T10:00:00.000Z');
const at = (ms: number) => new Date(T0 + ms).toISOString();
const msg = (id: string, ms: number, extra: Partial<Message> = {}) => message(id, { createdAt: at(ms), ...extra });

function entry(nonce: string, extra: Partial<OutboxEntry> = {}): OutboxEntry {
  return {
    nonce,
    channelId: '10',
    content: 'hi',
    uploads: [],
    status: 'sending',
    error: null,
    createdAt: T0,
    account: { origin: 'http://x', userId: ME },
    encrypted: false,
    ...extra,
  };
}

function rows(input: Partial<RowInput>): Row[] {
  return buildRows({ messages: [], pending: [], hasMoreBefore: false, hasMoreAfter: false, readMarker: null, me: ME, ...input });
}

/** Compact picture of the rows: "msg:12" plain, "msg:12+" grouped. */
function shape(list: Row[]): string[] {
  return list.map((r) =>
    r.kind === 'msg' || r.kind === 'pending'
      ? `${r.kind}:${r.kind === 'msg' ? r.key : r.entry.nonce}${r.grouped ? '+' : ''}`
      : r.kind,
  );
}

describe('buildRows grouping', () => {
  const cases: { name: string; second: Partial<Message> & { ms: number }; first?: Partial<Message>; grouped: boolean }[] = [
    { name: '6 min 59 s apart', second: { ms: 419_000 }, grouped: true },
    { name: '7 min apart', second: { ms: 420_000 }, grouped: false },
    { name: 'another author', second: { ms: 1000, authorId: '3' }, grouped: false },
    { name: 'a reply', second: { ms: 1000, reference: { messageId: '100', authorId: '2', content: 'x' } }, grouped: false },
    { name: 'a call message after', second: { ms: 1000, call: { endedAt: null, participantIds: [] } }, grouped: false },
    {
      name: 'after a call message',
      first: { call: { endedAt: null, participantIds: [] } },
      second: { ms: 1000 },
      grouped: false,
    },
  ];
  it.each(cases)('$name → grouped $grouped', ({ first, second, grouped }) => {
    const { ms, ...rest } = second;
    const list = rows({ messages: [msg('100', 0, first), msg('101', ms, rest)] });
    expect(shape(list)).toEqual(['intro', 'day', 'msg:100', grouped ? 'msg:101+' : 'msg:101', 'end']);
  });

  it('local midnight starts a new day and breaks the group (Berlin time)', () => {
    // 22:59:00 and 23:01:00 UTC are 23:59 and 00:01 in Berlin in March.
    const a = message('100', { createdAt: '2026-03-10T22:59:00.000Z' });
    const b = message('101', { createdAt: '2026-03-10T23:01:00.000Z' });
    const list = rows({ messages: [a, b] });
    expect(list.map((r) => r.key)).toEqual(['intro', 'day-2026-3-10', '100', 'day-2026-3-11', '101', 'end']);
    expect(list.find((r) => r.key === '101')).toMatchObject({ grouped: false });
  });

  it('the first row is a spinner while older pages exist, the intro at the start of the channel', () => {
    expect(shape(rows({ hasMoreBefore: true }))).toEqual(['loading', 'end']);
    expect(shape(rows({ hasMoreBefore: false }))).toEqual(['intro', 'end']);
  });
});

describe('buildRows new divider', () => {
  it('goes before the first unread message of someone else, never before mine', () => {
    const list = rows({
      messages: [msg('100', 0), msg('101', 1000, { authorId: ME }), msg('102', 2000), msg('103', 3000)],
      readMarker: '100',
    });
    expect(shape(list)).toEqual(['intro', 'day', 'msg:100', 'msg:101', 'new', 'msg:102', 'msg:103+', 'end']);
  });

  it('is absent without a read marker or when only my messages follow it', () => {
    expect(shape(rows({ messages: [msg('100', 0)], readMarker: null }))).not.toContain('new');
    expect(shape(rows({ messages: [msg('100', 0), msg('101', 1, { authorId: ME })], readMarker: '100' }))).not.toContain('new');
  });

  it('waits until the window reaches back to the read marker or the channel start', () => {
    const later = [msg('100', 0), msg('101', 1000)];
    for (const { name, hasMoreBefore, readMarker, expected } of [
      { name: 'marker before the window, more before', hasMoreBefore: true, readMarker: '50', expected: false },
      { name: 'marker before the window, channel start', hasMoreBefore: false, readMarker: '50', expected: true },
      { name: 'marker is the first message, more before', hasMoreBefore: true, readMarker: '100', expected: true },
    ]) {
      expect(shape(rows({ messages: later, hasMoreBefore, readMarker })).includes('new'), name).toBe(expected);
    }
  });

  it('compares ids as numbers of any length', () => {
    const list = rows({ messages: [msg('99', 0), msg('100', 1000)], readMarker: '99' });
    expect(shape(list)).toEqual(['intro', 'day', 'msg:99', 'new', 'msg:100', 'end']);
  });
});

describe('buildRows pending entries', () => {
  it('follow the messages, grouped under my last message unless a reply', () => {
    const list = rows({
      messages: [msg('100', 0, { authorId: ME })],
      pending: [entry('a'), entry('b', { replyToId: '100' }), entry('c')],
    });
    expect(shape(list)).toEqual(['intro', 'day', 'msg:100', 'pending:a+', 'pending:b', 'pending:c+', 'end']);
  });

  it('start a group after someone else or a call message', () => {
    expect(shape(rows({ messages: [msg('100', 0)], pending: [entry('a')] }))).toContain('pending:a');
    const call = msg('100', 0, { authorId: ME, call: { endedAt: null, participantIds: [] } });
    expect(shape(rows({ messages: [call], pending: [entry('a')] }))).toContain('pending:a');
  });

  it('are hidden while the window is detached from the present', () => {
    expect(shape(rows({ messages: [msg('100', 0)], pending: [entry('a')], hasMoreAfter: true }))).toEqual([
      'intro',
      'day',
      'msg:100',
      'end',
    ]);
  });
});

describe('unread summary', () => {
  const three = [msg('100', 0), msg('101', 1000), msg('102', 2000), msg('103', 3000, { authorId: ME })];
  it.each([
    { name: 'three unread', list: three, marker: '99', more: false, text: '3 new messages since 11:00' },
    { name: 'one unread', list: three, marker: '101', more: false, text: '1 new message since 11:00' },
    {
      name: 'one unread, more before the window',
      list: three.slice(2),
      marker: '99',
      more: true,
      text: '1+ new messages since 11:00',
    },
  ])('$name', ({ list, marker, more, text }) => {
    const summary = unreadSummary(list, more, marker, ME)!;
    expect(summary.more).toBe(more);
    expect(unreadText(summary, '11:00')).toBe(text);
  });

  it('is null without a marker, without messages, or when only mine are after it', () => {
    expect(unreadSummary(three, false, null, ME)).toBeNull();
    expect(unreadSummary([], true, '5', ME)).toBeNull();
    expect(unreadSummary(three, false, '102', ME)).toBeNull();
  });

  it('takes "since" from the first unread message', () => {
    expect(unreadSummary(three, false, '100', ME)?.since).toBe(at(1000));
  });
});

describe('small list rules', () => {
  it('a prepend is a new first message with the same last one', () => {
    expect(isPrepend({ first: '50', last: '99' }, { first: '1', last: '99' })).toBe(true);
    expect(isPrepend({ first: '50', last: '99' }, { first: '50', last: '100' })).toBe(false);
    expect(isPrepend({ first: null, last: null }, { first: '1', last: '99' })).toBe(false);
  });

  // A window holding 50…99: a message beyond an edge with more past it was
  // slid away from; one inside, or past an edge with nothing beyond, was deleted.
  const held = (hasMoreBefore: boolean, hasMoreAfter: boolean) => ({
    messages: [{ id: '50' }, { id: '99' }],
    hasMoreBefore,
    hasMoreAfter,
  });
  it.each([
    ['100', held(false, true), true],
    ['100', held(true, false), false],
    ['9', held(true, false), true],
    ['49', held(false, true), false],
    ['70', held(true, true), false],
    ['99', held(true, true), false],
  ])('message %s against the window %o slid out of it: %s', (id, window, slid) => {
    expect(slidOutOfWindow(id, window)).toBe(slid);
  });
  it('nothing slides out of an empty window', () => {
    expect(slidOutOfWindow('1', { messages: [], hasMoreBefore: true, hasMoreAfter: true })).toBe(false);
  });

  // Each name between a first-strong isolate and its pop: whatever direction
  // controls a name holds end with it.
  const [fsi, pdi] = ['\u2068', '\u2069'];
  it.each([
    [[], ''],
    [['Ana'], `${fsi}Ana${pdi} is typing…`],
    [['Ana', 'Bo'], `${fsi}Ana${pdi} and ${fsi}Bo${pdi} are typing…`],
    [['Ana', 'Bo', 'Cy'], `${fsi}Ana${pdi}, ${fsi}Bo${pdi} and ${fsi}Cy${pdi} are typing…`],
    [['Ana', 'Bo', 'Cy', 'Di'], 'Several people are typing…'],
    [['\u202Ekai'], `${fsi}\u202Ekai${pdi} is typing…`],
    [['\u202Ekai', 'Bo\u202B'], `${fsi}\u202Ekai${pdi} and ${fsi}Bo\u202B${pdi} are typing…`],
  ])('typing line for %j', (names, text) => {
    expect(typingText(names)).toBe(text);
  });
});

describe('scrolling rules', async () => {
  const { follows, knownOffset, movedUpSince, pageToLoad } = await import('./scrolling');
  const window = { hasMoreBefore: true, hasMoreAfter: true, loading: null, messages: [message('1')] };
  const none = { before: false, after: false };

  it('follows within 48 px of the bottom, not 49', () => {
    expect([0, 47.5, 48].map(follows)).toEqual([true, true, true]);
    expect(follows(49)).toBe(false);
  });

  it.each([
    { name: 'near the top: older first', offset: 100, distance: 100, c: window, want: 'before' },
    { name: 'near the bottom only', offset: 5000, distance: 100, c: window, want: 'after' },
    { name: 'in the middle', offset: 5000, distance: 5000, c: window, want: null },
    { name: 'while loading', offset: 0, distance: 0, c: { ...window, loading: 'before' as const }, want: null },
    { name: 'nothing loaded yet', offset: 0, distance: 0, c: { ...window, messages: [] }, want: null },
    { name: 'at the start of the channel', offset: 0, distance: 5000, c: { ...window, hasMoreBefore: false }, want: null },
  ])('$name → $want', ({ offset, distance, c, want }) => {
    expect(pageToLoad(offset, distance, c, none, true)).toBe(want);
  });

  it('the timed check skips a direction whose last load failed; a scroll retries it', () => {
    const failed = { before: true, after: false };
    expect(pageToLoad(0, 0, window, failed, true)).toBe('after');
    expect(pageToLoad(0, 5000, window, failed, true)).toBeNull();
    expect(pageToLoad(0, 5000, window, failed, false)).toBe('before');
  });

  // Seen at the bottom of 6,000 px of rows in a 1,000 px viewport.
  it.each([
    { name: 'nothing moved', top: 5000, height: 6000, viewport: 1000, want: false },
    { name: 'moved up by 100 px', top: 4900, height: 6000, viewport: 1000, want: true },
    { name: 'moved up within the follow distance', top: 4960, height: 6000, viewport: 1000, want: false },
    { name: 'a row changed size', top: 4000, height: 6200, viewport: 1000, want: false },
    { name: 'the viewport grew 300 px and clamped the offset', top: 4700, height: 6000, viewport: 1300, want: false },
    { name: 'the viewport grew and the offset moved up besides', top: 4600, height: 6000, viewport: 1300, want: true },
    { name: 'the viewport shrank', top: 5000, height: 6000, viewport: 700, want: false },
  ])('moved up by someone else: $name → $want', ({ want, ...now }) => {
    expect(movedUpSince({ top: 5000, height: 6000 }, now)).toBe(want);
  });

  // The previous scroll event found the scroller at 4000; the list then put it at 5000.
  it.each([
    { name: 'where the list put it', offset: 5000, want: true },
    { name: 'where the list put it, read back rounded', offset: 4999.5, want: true },
    { name: 'where the previous event found it', offset: 4000, want: true },
    { name: 'a pixel above where the list put it', offset: 4999, want: false },
    { name: 'scrolled up by 100 px', offset: 4900, want: false },
    { name: 'further down than either', offset: 5100, want: false },
  ])('an offset the list knows: $name → $want', ({ offset, want }) => {
    expect(knownOffset(offset, [4000, 5000])).toBe(want);
  });

  it("nothing known yet: no offset is the list's own", () => {
    expect(knownOffset(0, [null, null])).toBe(false);
    expect(knownOffset(0, [])).toBe(false);
  });
});
