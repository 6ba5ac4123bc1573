// The calls feature's registrations: the feature itself, its ring loops, and
// its places (the conversation header's buttons, the call pane, the call rows,
// the incoming-call card). The screens load on first use.
import { createElement, lazy, Suspense, type ComponentType } from 'react';
import { registerChatPlace } from '../chat/places';
import { registerFeature } from '../features/registry';
import { registerFrameSlot } from '../frame/slots';
import { appStore } from '../stores';
import type { Id } from '../stores/records';
import { channelVoiceStates, voiceStateStore } from '../voice/voiceStateStore';
import { callStore, incomingCalls } from './callStore';
import { callsFeature, followRingLoops } from './feature';

const views = () => import('./CallViews');

/** A place that draws the named screen once its module has loaded (nothing meanwhile). */
function lazyPlace<P extends object>(
  name: 'CallButtons' | 'DmCallPanel' | 'CallMessageRow' | 'IncomingCallLayer',
): ComponentType<P> {
  const Lazy = lazy(() => views().then((m) => ({ default: m[name] as unknown as ComponentType<P> })));
  return (props: P) => createElement(Suspense, { fallback: null }, createElement(Lazy, props));
}

/** Whether a call goes on in a conversation: a call record, or someone in its voice room. */
export function useCallInProgress(channelId: Id): boolean {
  const call = callStore((s) => !!s.byChannel[channelId]);
  const present = voiceStateStore((s) => channelVoiceStates(s, channelId).length > 0);
  return call || present;
}

const IncomingCards = lazyPlace<object>('IncomingCallLayer');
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
  registerChatPlace('CallButtons', lazyPlace('CallButtons'));
  registerChatPlace('CallPanel', lazyPlace('DmCallPanel'));
  registerChatPlace('CallMessageRow', lazyPlace('CallMessageRow'));
  registerFrameSlot('IncomingCallLayer', IncomingCallLayer);
  registerFrameSlot('useCallInProgress', useCallInProgress);
}
