import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { preloadLazyPlaces } from '../frame/lazyPlace';
import { getSlot } from '../frame/slots';
import { registerStartScreens } from './registerScreens';

const setup = vi.hoisted(() => ({ loads: 0 }));
vi.mock('../signin/FirstRunSetup', () => {
  setup.loads++;
  return { FirstRunSetup: () => <p>Set up your profile</p> };
});

describe('registerStartScreens', () => {
  it('first-run set-up is loaded only for an account that draws it, and then at once', async () => {
    registerStartScreens();
    preloadLazyPlaces('withFrame');
    preloadLazyPlaces('whenIdle');
    await act(() => new Promise((done) => setTimeout(done, 20)));
    expect(setup.loads).toBe(0);

    const Setup = getSlot('FirstRunSetup')!;
    render(<Setup />);
    expect(await screen.findByText('Set up your profile')).toBeTruthy();
    expect(setup.loads).toBe(1);
  });
});
