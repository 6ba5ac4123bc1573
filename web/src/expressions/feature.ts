// The expression store as the features registry's `expressions` feature: it
// owns READY's packs, EXPRESSIONS_UPDATED, SPACE_CREATED and SPACE_DELETED,
// and forgets the packs at sign-out.
import type { Feature } from '../features/contracts';
import { expressionActions } from './expressionStore';

export const expressionsFeature: Feature<'expressions'> = {
  reset: (packs) => expressionActions.reset(packs),
  loadSpacePack: (spaceId) => expressionActions.load(spaceId),
  dropSpacePack: (spaceId) => expressionActions.remove(spaceId),
  upsert: (pack) => expressionActions.upsert(pack),
  clearOnSignOut: () => expressionActions.reset([]),
};
