// The member list fills the frame's place beside a Space's text channels. It
// shows with the first channel a person opens, so it loads with the frame.
import { lazyPlace } from '../frame/lazyPlace';
import { registerFrameSlot } from '../frame/slots';

export function registerMemberList(): () => void {
  return registerFrameSlot(
    'MemberList',
    lazyPlace(() => import('./MemberList').then((m) => m.MemberList), { load: 'withFrame' }),
  );
}
