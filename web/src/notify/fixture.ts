// Test records: me, a one-to-one conversation, a group and a Space channel.
import { messageRecord, type Channel, type Message, type User } from '../stores/records';

export const me = { id: 'me', username: 'me', displayName: 'Me' } as User;
export const ana = { id: 'ana', username: 'ana', displayName: 'Ana' } as User;
export const dm: Channel = { id: 'dm1', type: 'dm', name: null, position: 0, recipientIds: ['me', 'ana'] };
export const group: Channel = { id: 'g1', type: 'group_dm', name: 'crew', position: 0, recipientIds: ['me', 'ana', 'bo'] };
export const spaceChannel: Channel = { id: 'c1', spaceId: 's1', type: 'text', name: 'general', position: 0 };

export function message(over: Partial<Message> = {}): Message {
  return messageRecord({
    id: 'm1',
    channelId: 'c1',
    authorId: 'ana',
    content: 'hello',
    createdAt: new Date(Date.now()).toISOString(),
    ...over,
  });
}
