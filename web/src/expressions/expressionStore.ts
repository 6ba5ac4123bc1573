// The expression packs of the user's Spaces and of the server's global packs:
// filled by READY, kept current by EXPRESSIONS_UPDATED, SPACE_CREATED and
// SPACE_DELETED. Not persisted.
import { create } from 'zustand';
import { apiRequest } from '../api';
import type { ExpressionPack, Id } from '../stores/records';

export interface ExpressionState {
  /** Pack id (a Space id, or a global pack's id) → pack. */
  bySpace: Record<Id, ExpressionPack>;
}

export const expressionStore = create<ExpressionState>()(() => ({ bySpace: {} }));

export const expressionActions = {
  reset(packs: readonly ExpressionPack[]): void {
    const bySpace: Record<Id, ExpressionPack> = {};
    for (const pack of packs) bySpace[pack.spaceId] = pack;
    expressionStore.setState({ bySpace });
  },
  upsert(pack: ExpressionPack): void {
    expressionStore.setState((s) => ({ bySpace: { ...s.bySpace, [pack.spaceId]: pack } }));
  },
  remove(spaceId: Id): void {
    if (!(spaceId in expressionStore.getState().bySpace)) return;
    expressionStore.setState((s) => {
      const bySpace = { ...s.bySpace };
      delete bySpace[spaceId];
      return { bySpace };
    });
  },
  /** Fetches one Space's pack; a failure keeps what the store has. */
  async load(spaceId: Id): Promise<void> {
    try {
      const pack = await apiRequest<ExpressionPack>('GET', `/spaces/${encodeURIComponent(spaceId)}/expressions`);
      expressionActions.upsert(pack);
    } catch {
      // The list keeps its last content.
    }
  },
};
