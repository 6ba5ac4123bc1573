// The composer's registrations: the drafts' sign-out steps with the features
// registry, and the component in the frame's place under the chat view.
import type { Feature } from '../features/contracts';
import { closeDrafts, deleteSignedInDrafts } from './drafts';

export const draftsFeature: Feature<'drafts'> = {
  deleteSignedIn: deleteSignedInDrafts,
  clearOnSignOut: closeDrafts,
};
