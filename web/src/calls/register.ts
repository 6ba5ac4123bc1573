// The calls feature's registrations: the feature itself, its ring loops, and
// its places (the conversation header's buttons, the call pane, the call rows,
// the incoming-call card). The screens load with the frame.
import { createElement, type ComponentType } from 'react';
import { registerChatPlace } from '../chat/places';
import { registerFeature } from '../features/registry';
import { lazyPlace } from '../frame/lazyPlace';
import { registerFrameSlot } from '../frame/slots';
import { appStore } from '../stores';
import type { Id } from '../stores/records';
import { channelVoiceStates, voiceStateStore } from '../voice/voiceStateStore';
import { callStore, incomingCalls } from './callStore';
import { callsFeature, followRingLoops } from './feature';

const views = () => import('./CallViews');

/** A place drawing the named screen from the calls' chunk, which loads with the frame (see lazyPlace). */
function callPlace<P extends object>(
  name: 'CallButtons' | 'DmCallPanel' | 'CallMessageRow' | 'IncomingCallLayer',
): ComponentType<P> {
  return lazyPlace(() => views().then((m) => m[name] as unknown as ComponentType<P>));
}

/** Whether a call goes on in a conversation: a call record, or someone in its voice room. */
export function useCallInProgress(channelId: Id): boolean {
  const call = callStore((s) => !!s.byChannel[channelId]);
  const present = voiceStateStore((s) => channelVoiceStates(s, channelId).length > 0);
  return call || present;
}

const IncomingCards = callPlace<object>('IncomingCallLayer');
/** Loads the card only once a call rings me. */
function IncomingCallLayer() {
  const me = appStore((s) => s.me?.id ?? null);
  const mine = voiceStateStore((s) => (s.status === 'idle' ? null : s.channelId));
  const ringing = callStore((s) => incomingCalls(s.byChannel, me, mine).length > 0);
  return ringing ? createElement(IncomingCards) : null;
}

export function registerCalls(): void {
  registerFeature('calls', callsFeature);
  followRingLoops();
  registerChatPlace('CallButtons', callPlace('CallButtons'));
  registerChatPlace('CallPanel', callPlace('DmCallPanel'));
  registerChatPlace('CallMessageRow', callPlace('CallMessageRow'));
  registerFrameSlot('IncomingCallLayer', IncomingCallLayer);
  registerFrameSlot('useCallInProgress', useCallInProgress);
}
