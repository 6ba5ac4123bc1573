import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppState } from '../stores/appStore';
import type { Channel, Id, ReadState, User } from '../stores/records';

// Store writes change entries of `channels` and `readStates` in place and log
// which, and the sidebars' values derived from every channel then redo only
// the Spaces and conversations those entries belong to. Each case runs twice
// on fresh modules (fresh caches) from the same fixture: once through the
// store's actions (the patched path), once from copies of the records before
// and after, which have no log (the full pass). Both must give the same
// answers and keep the identity of the same values.

type Modules = {
  store: typeof import('../stores/appStore');
  edits: typeof import('../stores/recordEdits');
  markers: typeof import('./markers');
  grouping: typeof import('./grouping');
};

async function fresh(): Promise<Modules> {
  vi.resetModules();
  return {
    store: await import('../stores/appStore'),
    edits: await import('../stores/recordEdits'),
    markers: await import('./markers'),
    grouping: await import('./grouping'),
  };
}

const text = (id: Id, spaceId: Id, lastMessageId: Id | null, extra: Partial<Channel> = {}): Channel => ({
  id,
  spaceId,
  type: 'text',
  name: `c${id}`,
  position: 0,
  lastMessageId,
  ...extra,
});
const read = (channelId: Id, lastReadMessageId: Id | null, mentionCount = 0): ReadState => ({
  channelId,
  lastReadMessageId,
  mentionCount,
});
const user = (id: Id, displayName: string) => ({ id, username: displayName.toLowerCase(), displayName }) as User;
const space = (id: Id) => ({ id, name: id, ownerId: '1', icon: null, color: null, description: null });

const SPACES = ['S', 'T', 'U', 'V'];

function fixture(modules: Modules): AppState {
  return {
    ...modules.store.initialAppState(),
    me: user('1', 'Me'),
    users: { '1': user('1', 'Me'), '2': user('2', 'Ann') },
    spaces: { S: space('S'), T: space('T'), U: space('U') },
    spaceOrder: ['S', 'T', 'U'],
    channels: {
      '10': { id: '10', spaceId: 'S', type: 'category', name: 'cat', position: 0 },
      '11': text('11', 'S', '100', { parentId: '10' }),
      '12': text('12', 'S', '200', { position: 1 }),
      '13': { id: '13', spaceId: 'S', type: 'voice', name: 'v', position: 2, lastMessageId: '900' },
      '21': text('21', 'T', '300'),
      '41': { id: '41', spaceId: 'U', type: 'voice', name: 'v', position: 0 },
      '31': { id: '31', type: 'dm', name: null, position: 0, recipientIds: ['1', '2'], lastMessageId: '400' },
      '32': { id: '32', type: 'group_dm', name: null, position: 0, recipientIds: ['1', '2'], lastMessageId: '50' },
    },
    readStates: {
      '11': read('11', '100'),
      '12': read('12', '150', 1),
      '21': read('21', '300'),
      '31': read('31', '400', 2),
    },
  };
}

function derive(m: Modules, s: AppState) {
  const out: Record<string, unknown> = {
    home: m.markers.homeCount(s),
    conversations: m.markers.conversationIds(s.channels),
  };
  for (const id of SPACES) {
    out[`marker ${id}`] = m.markers.spaceMarker(s, id);
    out[`channels ${id}`] = m.grouping.spaceChannels(s.channels, id);
  }
  return out;
}

/** Which derived values are the very objects they were before the write. */
const kept = (before: Record<string, unknown>, after: Record<string, unknown>) =>
  Object.keys(after).filter((key) => typeof after[key] === 'object' && after[key] === before[key]);

type Actions = Modules['store']['appActions'];

describe('derived sidebar values patched after a write equal the full pass', () => {
  beforeEach(() => vi.resetModules());

  // name, the writes, whether the log still reaches back to the fixture's records
  it.each<[string, (a: Actions) => void, boolean]>([
    ['a message in a read Space channel', (a) => a.bumpChannel('11', '120'), true],
    ['a message in a Space channel that was already unread', (a) => a.bumpChannel('12', '250'), true],
    ['a message in a voice channel', (a) => a.bumpChannel('13', '950'), true],
    ['a new message in the group moves it first', (a) => a.bumpChannel('32', '500'), true],
    ['an older message changes nothing', (a) => a.bumpChannel('21', '10'), true],
    ['reading a Space channel', (a) => a.setReadState(read('12', '200')), true],
    ['a mention in a conversation', (a) => a.setReadState(read('31', '400', 5)), true],
    ['a read state for an unknown channel', (a) => a.setReadState(read('99', null, 4)), true],
    [
      "a Space's only text channel turns into a voice channel",
      (a) => a.upsertChannel({ ...text('21', 'T', '300'), type: 'voice' }),
      true,
    ],
    [
      'channels moved within their Spaces, one of them twice',
      (a) =>
        a.setChannelPositions([
          { id: '11', position: 5, parentId: null },
          { id: '21', position: 2, parentId: null },
          { id: '11', position: 6, parentId: '10' },
          { id: 'gone', position: 1, parentId: null },
        ]),
      true,
    ],
    ['a channel moved to another Space', (a) => a.upsertChannel(text('12', 'T', '200')), true],
    ['a new unread channel in a Space without text channels', (a) => a.upsertChannel(text('42', 'U', '700')), true],
    ['a conversation becomes a Space channel', (a) => a.upsertChannel(text('31', 'U', '400')), true],
    [
      'a Space joined with its channels',
      (a) => a.addSpace(space('V'), [text('51', 'V', '10'), text('52', 'V', null)], [], null, []),
      true,
    ],
    ['a channel removed', (a) => a.removeChannel('12'), true],
    ['a Space left with its channels', (a) => a.removeSpace('S'), true],
    [
      'several writes before anything asks',
      (a) => {
        a.bumpChannel('21', '310');
        a.setReadState(read('21', '310'));
        a.bumpChannel('31', '450');
        a.bumpChannel('21', '320');
      },
      true,
    ],
    [
      'more writes before anything asks than the log keeps',
      (a) => {
        for (let i = 0; i < 200; i++) a.bumpChannel('12', String(300 + i));
        a.setReadState(read('31', '400', 3));
      },
      false,
    ],
  ])('%s', async (_name, write, logged) => {
    const patched = await fresh();
    const start = fixture(patched);
    // The writes change the fixture's records in place: the full pass starts from copies holding the same entries.
    const startCopy: AppState = { ...start, channels: { ...start.channels }, readStates: { ...start.readStates } };
    patched.store.appStore.setState(start, true);
    const before = derive(patched, start);
    const { changesSince, versionOf } = patched.edits;
    const versions = [versionOf(start.channels), versionOf(start.readStates)];
    write(patched.store.appActions);
    const next = patched.store.appStore.getState();
    expect(next.channels).toBe(start.channels);
    expect(changesSince(next.channels, versions[0]) !== null && changesSince(next.readStates, versions[1]) !== null).toBe(logged);
    const after = derive(patched, next);

    const full = await fresh();
    const fullBefore = derive(full, startCopy);
    const copy: AppState = { ...next, channels: { ...next.channels }, readStates: { ...next.readStates } };
    const fullAfter = derive(full, copy);

    expect(after).toEqual(fullAfter);
    expect(kept(before, after)).toEqual(kept(fullBefore, fullAfter));
  });

  it('counts a read state by the id of the channel it belongs to when a channel is stored under another key', async () => {
    const m = await fresh();
    const start = fixture(m);
    start.channels = { ...start.channels, alias: text('43', 'U', '800') };
    m.store.appStore.setState(start, true);
    // Unread looks the channel up by its id, which finds nothing; mentions come from the read state under its id.
    expect(m.markers.spaceMarker(start, 'U')).toEqual({ mentions: 0, unread: false });
    m.store.appActions.setReadState(read('43', '700', 3));
    expect(m.markers.spaceMarker(m.store.appStore.getState(), 'U')).toEqual({ mentions: 3, unread: false });
  });
});

describe('editEntries and changesSince', () => {
  it.each<[string, Record<string, number>, [string, number | undefined][]]>([
    [
      'id keys, one replaced and one added',
      { '20': 1, '10': 2 },
      [
        ['10', 3],
        ['15', 4],
      ],
    ],
    [
      'other keys keep their order, new ones last',
      { b: 1, a: 2 },
      [
        ['c', 3],
        ['b', 4],
      ],
    ],
    [
      'a deleted key added again comes last',
      { a: 1, b: 2 },
      [
        ['a', undefined],
        ['a', 5],
      ],
    ],
    ['a "__proto__" entry stays an entry', { a: 1 }, [['__proto__', 2]]],
  ])('writes in place what spread syntax would give: %s', async (_name, start, changes) => {
    const { editEntries } = (await fresh()).edits;
    let spread: Record<string, number> = { ...start };
    for (const [key, value] of changes) {
      if (value === undefined) delete spread[key];
      else spread = { ...spread, ...Object.fromEntries([[key, value]]) };
    }
    const record = { ...start };
    expect(editEntries(record, changes)).toBe(true);
    expect(Object.entries(record)).toEqual(Object.entries(spread));
    expect(Object.getPrototypeOf(record)).toBe(Object.prototype);
  });

  it('answers which entries changed since a version, with what they held then', async () => {
    const { editEntries, changesSince, changesFrom, versionOf, track } = (await fresh()).edits;
    const record: Record<string, number> = { x: 1, y: 2 };
    const seen = [versionOf(record)];
    const step = (changes: [string, number | undefined][]) => {
      editEntries(record, changes);
      seen.push(versionOf(record));
    };
    step([['x', 3]]);
    step([
      ['x', 4],
      ['z', 5],
    ]);
    step([['y', undefined]]);
    step([['x', 4]]); // the value it holds: no change, no new version
    const since = (i: number) => Object.fromEntries(changesSince(record, seen[i]) ?? [['null', 0]]);
    expect(seen[4]).toBe(seen[3]);
    expect([since(0), since(1), since(2), since(3)]).toEqual([
      { x: 1, z: undefined, y: 2 },
      { x: 3, z: undefined, y: 2 },
      { y: 2 },
      {},
    ]);
    expect(changesFrom(record, { ...record }, seen[0])).toBeNull();
    expect(changesSince(record, seen[3] + 1)).toBeNull();

    // A replaced record starts at a version of its own; a reader too far behind gets null.
    const fresh2: Record<string, number> = {};
    const first = track(fresh2);
    expect(first).toBeGreaterThan(seen[3]);
    for (let i = 0; i < 200; i++) editEntries(fresh2, [[`k${i % 3}`, i]]);
    expect(changesSince(fresh2, first)).toBeNull();
    expect([...(changesSince(fresh2, versionOf(fresh2) - 1) ?? [])]).toEqual([['k1', 196]]);
  });
});
