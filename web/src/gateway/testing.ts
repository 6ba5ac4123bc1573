// Fakes for driving a GatewayClient in unit tests and benchmarks: a socket the
// test opens, feeds and closes by hand, and a seeded random source.
import type { GatewaySocket } from './GatewayClient';

export class FakeSocket implements GatewaySocket {
  readyState = 0;
  readonly sent: Record<string, any>[] = [];
  closedWith: { code?: number; reason?: string } | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: { code: number; reason: string }) => void) | null = null;
  onopen: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;

  constructor(readonly url: string) {}

  send(data: string): void {
    if (this.readyState !== 1) throw new Error('socket not open');
    this.sent.push(JSON.parse(data));
  }

  close(code?: number, reason?: string): void {
    this.closedWith = { code, reason };
    this.readyState = 2;
  }

  /** The server side opens the connection. */
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }

  /** The server sends one frame. */
  deliver(frame: unknown): void {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
  }

  /** The server (or the network) ends the connection. */
  drop(code = 1006, reason = ''): void {
    this.readyState = 3;
    this.onclose?.({ code, reason });
  }

  ops(): string[] {
    return this.sent.map((f) => f.op);
  }
}

export { seededRandom } from '../../../tests/lib/seededRandom';
