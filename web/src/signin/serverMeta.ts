import { serverRequest } from '../api/request';
import type { ServerMeta } from '../stores/records';

/** GET <address>/api/v1/meta without a token; anything but a JSON object is null. */
export async function fetchServerDescription(address: string): Promise<ServerMeta | null> {
  const answer = await serverRequest<unknown>(address, 'GET', '/meta');
  return answer !== null && typeof answer === 'object' && !Array.isArray(answer) ? (answer as ServerMeta) : null;
}
