import { describe, expect, it } from 'vitest';
import { micPrePrompt, micPromptStore } from './micPrompt';

const perms = (state: PermissionState | Error) => ({
  query: async () => {
    if (state instanceof Error) throw state;
    return { state } as PermissionStatus;
  },
});

describe('asking before the microphone', () => {
  it('asks only in a browser whose permission is undecided, and the answer ends the question', async () => {
    expect(await micPrePrompt(true, perms('prompt'))).toBe(true);
    expect(await micPrePrompt(false, perms('granted'))).toBe(true);
    expect(await micPrePrompt(false, perms('denied'))).toBe(true);
    expect(await micPrePrompt(false, perms(new TypeError('no such permission')))).toBe(true);

    const asked = micPrePrompt(false, perms('prompt'));
    await new Promise((r) => setTimeout(r, 0));
    micPromptStore.getState().pending!(false);
    expect(await asked).toBe(false);
    expect(micPromptStore.getState().pending).toBeNull();

    // A second question while one is open answers the first with no.
    const first = micPrePrompt(false, perms('prompt'));
    await new Promise((r) => setTimeout(r, 0));
    const second = micPrePrompt(false, perms('prompt'));
    await new Promise((r) => setTimeout(r, 0));
    expect(await first).toBe(false);
    micPromptStore.getState().pending!(true);
    expect(await second).toBe(true);
  });
});
