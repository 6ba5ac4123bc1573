import { ReceiverEstimatedMaxBitrate, RtcpPayloadSpecificFeedback } from 'werift';

/**
 * The receive estimate (REMB) this server reports to every publisher, in bits per second.
 *
 * This server offers and accepts loopback candidates only, so each path is the machine's own and
 * its capacity is far above anything a client sends: the figure is a fixed ceiling for that path,
 * not a measurement, set above the sum of every layer a client asks for (a 8 Mbps screen, its
 * lower layers, a camera and a microphone) so it never decides which layers a sender can afford.
 * A rate measured from what arrives would be wrong here: a still screen sends little, and a sender
 * capped near that would never start its upper layers.
 */
export const LOOPBACK_ESTIMATE_BPS = 20_000_000;

/** The largest mantissa a REMB field holds (18 bits). */
const MANTISSA_MAX = (1 << 18) - 1;

/**
 * One REMB message (a payload-specific feedback of the draft-alvestrand-rmcat-remb format) that
 * tells the sender of `ssrcs` the receiver takes up to `bitrate` bits per second.
 */
export function estimatePacket(bitrate: number, senderSsrc: number, ssrcs: number[]): RtcpPayloadSpecificFeedback {
  let mantissa = Math.max(0, Math.floor(bitrate));
  let exponent = 0;
  while (mantissa > MANTISSA_MAX) {
    mantissa = Math.floor(mantissa / 2);
    exponent++;
  }
  return new RtcpPayloadSpecificFeedback({
    feedback: new ReceiverEstimatedMaxBitrate({
      senderSsrc,
      mediaSsrc: 0,
      ssrcNum: ssrcs.length,
      brExp: exponent,
      brMantissa: mantissa,
      bitrate: BigInt(mantissa) << BigInt(exponent),
      ssrcFeedbacks: ssrcs,
    }),
  });
}
