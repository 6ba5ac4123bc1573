// The page's start-up wiring, in one place: the session is connected to the
// gateway, and every feature registers with the features registry and the
// frame's slots. The entry module calls this once before the first render;
// importing a module never wires anything by itself. A new feature adds its
// one registration here.
import { readMarkersFeature } from '../actions/messages';
import { draftsFeature } from '../composer/feature';
import { appAudioFeature } from '../appAudio/feature';
import { registerEmojiPicker } from '../emoji/register';
import { encryptionFeature, registerSealer } from '../e2e/feature';
import { registerEncryptionScreens } from '../e2e/screens/register';
import { expressionsFeature } from '../expressions/feature';
import { registerChat } from '../chat/register';
import { registerMemberList } from '../members/register';
import { registerCalls } from '../calls/register';
import { registerFeature } from '../features/registry';
import { registerFrameSlot } from '../frame/slots';
import { lazyPlace } from '../frame/lazyPlace';
import { messagesFeature } from '../messages/feature';
import { autoAwayFeature } from '../idle';
import { navigationFeature } from '../navigation';
import { notificationsFeature } from '../notify/feature';
import { registerNotifySlots } from '../notify/register';
import { wireSession } from '../session';
import { registerKeybinds } from '../keybinds';
import { registerQuickSwitcher } from '../switcher/register';
import { voiceFeature } from '../voice/feature';
import { registerVoiceInterface } from '../voiceui/register';
import { registerStartScreens } from './registerScreens';

let featuresComposed = false;
let pageComposed = false;

/** The session and every feature: what any entry that signs in needs. */
export function composeFeatures(): void {
  if (featuresComposed) return;
  featuresComposed = true;
  wireSession();
  registerFeature('navigation', navigationFeature);
  registerFeature('messages', messagesFeature);
  registerFeature('drafts', draftsFeature);
  registerFeature('readMarkers', readMarkersFeature);
  registerFeature('notifications', notificationsFeature);
  registerNotifySlots();
  registerFeature('autoAway', autoAwayFeature);
  registerFeature('expressions', expressionsFeature);
  // A component other features open (composer, reactions, status); loaded on first open.
  registerEmojiPicker();
  registerKeybinds();
  registerQuickSwitcher();
  registerFrameSlot(
    'Composer',
    lazyPlace(() => import('../composer/Composer').then((m) => m.Composer), { load: 'withFrame' }),
  );
  registerChat();
  registerMemberList();
  registerFeature('voice', voiceFeature);
  registerFeature('encryption', encryptionFeature);
  registerSealer();
  registerEncryptionScreens();
  registerVoiceInterface();
  registerFeature('appAudio', appAudioFeature);
  registerCalls();
}

/** The application page: the features and the screens the frame shows around its content. */
export function composePage(): void {
  if (pageComposed) return;
  pageComposed = true;
  composeFeatures();
  registerStartScreens();
}
