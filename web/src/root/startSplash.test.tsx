// The splash between the start-up decision and the frame: the real root and
// frame, with the frame's code held back until each case lets it "arrive",
// and the clock in the test's hands.
import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

let letFrameIn: () => void = () => {};
let frameArrived: Promise<unknown> = Promise.resolve();
vi.mock('./frameModule', () => ({
  loadFrame: () => {
    const gate = new Promise<void>((resolve) => (letFrameIn = resolve));
    const module = gate.then(() => import('../frame/AppShell'));
    frameArrived = module;
    return module;
  },
}));
// The session's start is the test's to drive.
vi.mock('./startup', () => ({ startSessionOnce: () => {} }));

type Page = {
  sessionStore: typeof import('../session').sessionStore;
  Root: typeof import('./Root').Root;
  SPLASH_DELAY_MS: number;
};

/** The root and its stores as a new page load has them: the frame's code not yet asked for. */
async function loadPage(): Promise<Page> {
  vi.resetModules();
  const { sessionStore } = await import('../session');
  const { registerStartScreens } = await import('./registerScreens');
  const { Root, SPLASH_DELAY_MS } = await import('./Root');
  // Evaluated ahead, so that the gate alone decides when the code "arrives".
  await import('../frame/AppShell');
  registerStartScreens();
  return { sessionStore, Root, SPLASH_DELAY_MS };
}

/** The status line of every splash put into the document, in the order they were inserted. */
function recordSplashMounts(): { mounted: () => string[]; stop: () => void } {
  const mounted: string[] = [];
  const take = (records: MutationRecord[]) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node instanceof Element && node.querySelector('[data-keep-motion="splash-ring"]')) {
          mounted.push(node.querySelector('p[data-status]')?.textContent ?? '');
        }
      }
    }
  };
  const observer = new MutationObserver(take);
  observer.observe(document.body, { childList: true, subtree: true });
  return {
    mounted: () => {
      take(observer.takeRecords());
      return mounted;
    },
    stop: () => observer.disconnect(),
  };
}

/** The splash's status line, or null while no splash is drawn. */
const statusLine = () => document.querySelector('p[data-status]')?.textContent ?? null;
const elapse = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const frameCodeArrives = () =>
  act(async () => {
    letFrameIn();
    await frameArrived;
  });

let splashes: ReturnType<typeof recordSplashMounts>;
let page: Page;
beforeEach(async () => {
  page = await loadPage();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  splashes = recordSplashMounts();
}, 60_000);
afterEach(() => {
  splashes?.stop();
  vi.useRealTimers();
});

describe('the splash on the way to the frame', () => {
  it('a stored session whose frame code comes before the splash is due: one splash, the frame’s', async () => {
    const { Root, sessionStore, SPLASH_DELAY_MS } = page;
    render(<Root />);
    elapse(30); // the stored session is read
    act(() => sessionStore.setState({ phase: 'signedIn' }));
    elapse(50);
    await frameCodeArrives();
    expect(statusLine()).toBe('Connecting…');
    elapse(SPLASH_DELAY_MS);
    expect(splashes.mounted()).toEqual(['Connecting…']);
  });

  it('frame code slower than the splash delay: the background until the splash is due, then the splash', async () => {
    const { Root, sessionStore, SPLASH_DELAY_MS } = page;
    render(<Root />);
    act(() => sessionStore.setState({ phase: 'signedIn' }));
    elapse(SPLASH_DELAY_MS - 1);
    expect(statusLine()).toBeNull();
    elapse(1);
    expect(statusLine()).toBe('Starting up…');
    await frameCodeArrives();
    expect(statusLine()).toBe('Connecting…');
  });

  it('a sign-in from the form: the splash at once while the frame code comes', async () => {
    const { Root, sessionStore, SPLASH_DELAY_MS } = page;
    sessionStore.setState({ phase: 'signedOut' });
    render(<Root />);
    elapse(SPLASH_DELAY_MS * 10);
    act(() => sessionStore.setState({ phase: 'signedIn' }));
    expect(statusLine()).toBe('Starting up…');
    await frameCodeArrives();
    expect(statusLine()).toBe('Connecting…');
  });
});
