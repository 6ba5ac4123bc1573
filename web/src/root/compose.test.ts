import { describe, expect, it, vi } from 'vitest';
import { tokenManager } from '../api';
import { feature, featureNames } from '../features/registry';
import { getSlot } from '../frame/slots';
import { gateway } from '../gateway';
import { messageSealer } from '../messages/encryption';
import { navigationFeature } from '../navigation';
import { gatewayHandler, sessionStore } from '../session';
import { composePage } from './compose';

describe('composePage', () => {
  it('nothing is wired by importing; composing wires the session, the features and the start-up screens once', async () => {
    expect(feature('navigation')).toBeUndefined();
    expect(getSlot('Splash')).toBeUndefined();
    expect(messageSealer()).toBeNull();
    const setHandler = vi.spyOn(gateway, 'setHandler');

    composePage();
    composePage();

    expect(setHandler).toHaveBeenCalledTimes(1);
    expect(setHandler).toHaveBeenCalledWith(gatewayHandler);
    expect(feature('navigation')).toBe(navigationFeature);
    const registered = featureNames.filter((name) => feature(name) !== undefined);
    expect(registered).toEqual([
      'navigation',
      'gateway',
      'messages',
      'drafts',
      'readMarkers',
      'notifications',
      'encryption',
      'voice',
      'calls',
      'appAudio',
      'expressions',
      'autoAway',
    ]);
    expect(getSlot('Splash')).toBeTypeOf('function');
    expect(getSlot('FirstRunSetup')).toBeTypeOf('function');
    expect(getSlot('EmojiPicker')).toBeTypeOf('function');
    expect(getSlot('Composer')).toBeTypeOf('function');
    expect(getSlot('startBadgeSync')).toBeTypeOf('function');
    // Encrypted conversations send through the encryption engine.
    expect(messageSealer()).not.toBeNull();

    // A refused refresh token reaches the session's sign-out.
    vi.spyOn(gateway, 'stop').mockImplementation(() => {});
    vi.spyOn(tokenManager, 'clear').mockResolvedValue();
    sessionStore.setState({ phase: 'signedIn' });
    tokenManager.onLoggedOut();
    await vi.waitFor(() => expect(sessionStore.getState().phase).toBe('signedOut'));
  });
});
