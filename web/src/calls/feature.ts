// The calls feature as the rest of the page reaches it: the server's call
// records (READY and CALL_UPDATED), answering, declining and ringing, and the
// ring loops that follow the calls, my voice state and my presence.
import { apiErrorText, apiRequest } from '../api';
import type { CallsFeature } from '../features/contracts';
import { layoutActions } from '../navigation';
import { toast } from '../overlays';
import { appStore, groupName } from '../stores';
import type { Call, Id } from '../stores/records';
import { voiceFeature } from '../voice/feature';
import { voiceStateStore } from '../voice/voiceStateStore';
import { callActions, callStore, endedCallToast, incomingCalls } from './callStore';
import { RingLoops, planRingLoops, type CallSoundPort } from './ringLoops';

const myId = () => appStore.getState().me?.id ?? null;
const myVoiceChannel = () => {
  const v = voiceStateStore.getState();
  return v.status === 'idle' ? null : v.channelId;
};

/** The conversation's name for a toast: its group name, or "They" when the channel is unknown. */
function conversationName(channelId: Id): string {
  const s = appStore.getState();
  const c = s.channels[channelId];
  return c ? groupName(s, c) : 'They';
}

/** Switches to the conversation, joins its call and, when asked, turns the camera on once in. */
export async function joinCall(channelId: Id, withVideo = false): Promise<void> {
  layoutActions.go({ kind: 'dm', channelId });
  await voiceFeature.join(channelId);
  const v = voiceStateStore.getState();
  if (withVideo && v.status !== 'idle' && v.channelId === channelId && !v.cameraOn) await voiceFeature.toggleCamera?.();
}

export const acceptCall = joinCall;

export async function declineIncomingCall(channelId: Id): Promise<void> {
  try {
    await apiRequest('POST', `/channels/${channelId}/call/decline`, {});
  } catch (e) {
    toast.error(apiErrorText(e));
  }
}

export async function ringUsers(channelId: Id, userIds?: Id[]): Promise<void> {
  try {
    await apiRequest('POST', `/channels/${channelId}/call/ring`, userIds ? { userIds } : {});
  } catch (e) {
    toast.error(apiErrorText(e));
  }
}

/** Every sound the call loops asked for, newest last (tests and the debug overlay read it). */
export const callSoundLog: { name: string; at: number }[] = [];
let soundPort: CallSoundPort = () => {};

/** The interface sounds' player, once that feature fills it. */
export function setCallSoundPort(port: CallSoundPort): void {
  soundPort = port;
}

const loops = new RingLoops((name, evenWhenOff) => {
  callSoundLog.push({ name, at: Date.now() });
  if (callSoundLog.length > 200) callSoundLog.shift();
  soundPort(name, evenWhenOff);
});

/** The call records are the server's current word (see `RingInputs.current`). */
let recordsCurrent = true;

function updateLoops(): void {
  const v = voiceStateStore.getState();
  const s = appStore.getState();
  const me = s.me?.id ?? null;
  const mine = v.status === 'idle' ? null : v.channelId;
  loops.update(
    planRingLoops({
      byChannel: callStore.getState().byChannel,
      me,
      status: v.status,
      channelId: v.channelId,
      inMyChannel: mine ? Object.values(v.states).filter((x) => x.channelId === mine).length : 0,
      presence: me ? s.myPresence.status : null,
      current: recordsCurrent,
    }),
  );
}

let watching = false;
/** Starts following the stores for the loops (once). */
export function followRingLoops(): void {
  if (watching) return;
  watching = true;
  callStore.subscribe(updateLoops);
  voiceStateStore.subscribe((n, p) => {
    if (n.status !== p.status || n.channelId !== p.channelId || n.states !== p.states) updateLoops();
  });
  appStore.subscribe((n, p) => {
    // The gateway turns "connected" before READY is applied: only `onGatewayBack` makes the records current again.
    if (n.connection !== p.connection && n.connection !== 'connected') recordsCurrent = false;
    if (n.myPresence !== p.myPresence || n.me !== p.me || n.connection !== p.connection) updateLoops();
  });
}

export const callsFeature: CallsFeature & { clearOnSignOut(): void } = {
  reset: (calls: Call[]) => callActions.reset(calls),
  ringsMe: (channelId) => {
    const me = myId();
    return !!me && !!callStore.getState().byChannel[channelId]?.ringing.includes(me);
  },
  apply: (channelId, call, reason) => {
    const before = callActions.apply(channelId, call);
    if (call) return;
    const text = endedCallToast(before, myId(), reason, conversationName(channelId));
    if (text) toast.info(text);
  },
  incomingCalls: (except) =>
    incomingCalls(callStore.getState().byChannel, myId(), except ?? myVoiceChannel()).map((c) => c.channelId),
  acceptCall: (channelId) => acceptCall(channelId),
  declineIncomingCall: (channelId) => declineIncomingCall(channelId),
  onGatewayBack: () => {
    recordsCurrent = true;
    updateLoops();
  },
  // A ringing call must not ring on over the sign-in screen, nor for the next account.
  clearOnSignOut: () => {
    callActions.reset([]);
    loops.stop();
  },
};
