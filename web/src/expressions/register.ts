// Makes the expression store the owner of the realtime `expressions` events.
import { registerRealtimeOwner, registerSignOutTrace } from '../session/owners';
import { expressionActions } from './expressionStore';

let registered = false;

export function registerExpressions(): void {
  if (registered) return;
  registered = true;
  registerRealtimeOwner('expressions', {
    reset: (packs) => expressionActions.reset(packs),
    loadSpacePack: (spaceId) => expressionActions.load(spaceId),
    dropSpacePack: (spaceId) => expressionActions.remove(spaceId),
    upsert: (pack) => expressionActions.upsert(pack),
  });
  registerSignOutTrace('expressions', () => expressionActions.reset([]));
}
