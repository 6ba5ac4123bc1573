import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { OutboxAccount } from '../messages/types';
import { closeDrafts, deleteSignedInDrafts, getDraft, resetDraftsForTests, setDraft, WRITE_DELAY_MS } from './drafts';

const A: OutboxAccount = { origin: 'https://one.example', userId: '10' };
const B: OutboxAccount = { origin: 'https://one.example', userId: '20' };
const A_ON_OTHER_SERVER: OutboxAccount = { origin: 'https://two.example', userId: '10' };

let signedIn: OutboxAccount | null = A;
const encrypted = new Set<string>();

const stored = () => JSON.parse(localStorage.getItem('qn.drafts') ?? 'null') as unknown;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  signedIn = A;
  encrypted.clear();
  resetDraftsForTests({ account: () => signedIn, isEncrypted: (id) => encrypted.has(id) });
});

afterEach(() => {
  resetDraftsForTests();
  vi.useRealTimers();
});

describe('drafts', () => {
  it('steady typing is written within the delay of the first unsaved change, not after a pause', () => {
    let text = '';
    for (let i = 0; i < WRITE_DELAY_MS / 100 - 1; i++) {
      text += 'a';
      setDraft('1', text);
      vi.advanceTimersByTime(100);
    }
    expect(stored()).toBeNull();
    setDraft('1', text + 'b');
    vi.advanceTimersByTime(100);
    expect(stored()).toEqual({ 'https://one.example 10': { '1': 'aaaab' } });
    // The next change starts a new delay.
    setDraft('1', 'c');
    vi.advanceTimersByTime(WRITE_DELAY_MS - 1);
    expect(stored()).toEqual({ 'https://one.example 10': { '1': 'aaaab' } });
    vi.advanceTimersByTime(1);
    expect(stored()).toEqual({ 'https://one.example 10': { '1': 'c' } });
  });

  it('writes a pending change at once when the page goes away, and removes emptied drafts', () => {
    setDraft('1', 'half');
    setDraft('2', 'other');
    window.dispatchEvent(new Event('pagehide'));
    expect(stored()).toEqual({ 'https://one.example 10': { '1': 'half', '2': 'other' } });
    setDraft('1', '');
    setDraft('2', '');
    vi.advanceTimersByTime(WRITE_DELAY_MS);
    expect(stored()).toEqual({});
  });

  it('keeps each account’s drafts apart, per server and user', () => {
    setDraft('1', 'from A');
    signedIn = B;
    expect(getDraft('1')).toBe('');
    setDraft('1', 'from B');
    signedIn = A_ON_OTHER_SERVER;
    expect(getDraft('1')).toBe('');
    signedIn = A;
    expect(getDraft('1')).toBe('from A');
    vi.advanceTimersByTime(WRITE_DELAY_MS);
    expect(stored()).toEqual({ 'https://one.example 10': { '1': 'from A' }, 'https://one.example 20': { '1': 'from B' } });
  });

  it('a sign-out writes pending drafts and forgets them; the account gets them back when it returns', () => {
    setDraft('1', 'unsent');
    signedIn = null;
    closeDrafts();
    expect(stored()).toEqual({ 'https://one.example 10': { '1': 'unsent' } });
    expect(getDraft('1')).toBe('');
    signedIn = B;
    expect(getDraft('1')).toBe('');
    signedIn = A;
    expect(getDraft('1')).toBe('unsent');
  });

  it('"Log out" deletes the account’s drafts, pending ones too, and leaves other accounts’', () => {
    signedIn = B;
    setDraft('1', 'B keeps this');
    signedIn = A;
    setDraft('1', 'written');
    vi.advanceTimersByTime(WRITE_DELAY_MS);
    setDraft('2', 'pending');
    deleteSignedInDrafts();
    signedIn = null;
    closeDrafts();
    vi.advanceTimersByTime(WRITE_DELAY_MS);
    expect(stored()).toEqual({ 'https://one.example 20': { '1': 'B keeps this' } });
    signedIn = A;
    expect(getDraft('1')).toBe('');
  });

  it('keeps encrypted conversations’ drafts in memory only, and drops one stored before the conversation was encrypted', () => {
    setDraft('1', 'plain');
    setDraft('9', 'before encryption');
    vi.advanceTimersByTime(WRITE_DELAY_MS);
    encrypted.add('9');
    encrypted.add('8');
    setDraft('8', 'secret');
    vi.advanceTimersByTime(WRITE_DELAY_MS);
    expect(getDraft('8')).toBe('secret');
    expect(localStorage.getItem('qn.drafts')).not.toContain('secret');
    expect(stored()).toEqual({ 'https://one.example 10': { '1': 'plain' } });
  });

  it('ignores what it cannot read in storage', () => {
    localStorage.setItem('qn.drafts', JSON.stringify({ 'https://one.example 10': { '1': 5, '2': 'ok' }, '3': 'old shape' }));
    expect(getDraft('1')).toBe('');
    expect(getDraft('2')).toBe('ok');
    setDraft('2', 'ok!');
    vi.advanceTimersByTime(WRITE_DELAY_MS);
    expect(stored()).toEqual({ 'https://one.example 10': { '2': 'ok!' }, '3': 'old shape' });
  });
});
