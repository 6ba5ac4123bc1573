import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { iceLiteInSession, unbundleRejected } from '../src/media/participant.js';

describe('publisher answers', () => {
  it('takes rejected sections out of the BUNDLE group and leaves an answer without them as it was', () => {
    const answer = [
      'v=0',
      'a=group:BUNDLE 0 1 2 3',
      'm=audio 9 UDP',
      'a=mid:0',
      'm=video 0 UDP',
      'a=inactive',
      'a=mid:1',
      'm=audio 0 UDP',
      'a=mid:2',
      'm=video 9 UDP',
      'a=mid:3',
      '',
    ].join('\r\n');
    const fixed = unbundleRejected(answer);
    assert.equal(fixed.split('\r\n')[1], 'a=group:BUNDLE 0 3');
    assert.equal(fixed.split('\r\n').length, answer.split('\r\n').length);
    assert.equal(unbundleRejected(fixed), fixed);
    const clean = answer.replace('m=video 0', 'm=video 9').replace('m=audio 0', 'm=audio 9');
    assert.equal(unbundleRejected(clean), clean);
  });
});

describe('ICE-lite in the server\u2019s descriptions', () => {
  it('says it once at session level, before the first section, where a browser reads it', () => {
    const offer = [
      'v=0',
      'a=group:BUNDLE 0 1',
      'm=audio 9 UDP',
      'a=ice-lite',
      'a=mid:0',
      'm=video 9 UDP',
      'a=ice-lite',
      'a=mid:1',
      '',
    ];
    assert.deepEqual(iceLiteInSession(offer.join('\r\n')).split('\r\n'), [
      'v=0',
      'a=group:BUNDLE 0 1',
      'a=ice-lite',
      'm=audio 9 UDP',
      'a=mid:0',
      'm=video 9 UDP',
      'a=mid:1',
      '',
    ]);
    const fixed = iceLiteInSession(offer.join('\r\n'));
    assert.equal(iceLiteInSession(fixed), fixed);
    // A description without sections (nothing offered yet) or without ICE-lite stays as it was.
    for (const same of [
      ['v=0', 'a=ice-lite', ''],
      ['v=0', 'm=audio 9 UDP', 'a=mid:0', ''],
    ].map((l) => l.join('\r\n')))
      assert.equal(iceLiteInSession(same), same);
  });
});
