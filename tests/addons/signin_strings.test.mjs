// StringFromArgument through signInWeb, over random strings: lone surrogates,
// U+0000, pairs outside the Basic Multilingual Plane and plain text reach the
// session whole, each lone surrogate as U+FFFD.
import assert from 'node:assert/strict';
import { after, beforeEach, test } from 'node:test';

import { assertAllSettledOnJavaScriptThread, assertRejectsWith, host, scripted, signin } from './fixture.mjs';

const URL = 'https://appleid.example.com/auth/authorize?client_id=io.corvan';
const CALLBACK = 'corvan://auth/callback?code=abc';

beforeEach(scripted);
after(assertAllSettledOnJavaScriptThread);

// A small seeded generator, so that a failure names a string that can be replayed.
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state;
  };
}

const units = [
  () => 0x0000,
  () => 0xd800,
  () => 0xdbff,
  () => 0xdc00,
  () => 0xdfff,
  () => 0x0041,
  () => 0x00e9,
  () => 0xfffd,
  () => 0xffff,
];

function randomString(next) {
  const length = next() % 12;
  let text = '';
  for (let i = 0; i < length; i++) {
    const pick = next() % (units.length + 2);
    if (pick < units.length) text += String.fromCharCode(units[pick]());
    else if (pick === units.length) text += String.fromCodePoint(0x10000 + (next() % 0x100000));
    else text += String.fromCharCode(next() % 0x10000);
  }
  return text;
}

test('random schemes reach the session whole, lone surrogates replaced', async () => {
  const next = generator(0xc0ffee);
  for (let i = 0; i < 300; i++) {
    const scheme = randomString(next);
    host.reset();
    host.scriptWebSession({ callbackUrl: CALLBACK });
    const result = signin.signInWeb(URL, scheme);
    if (scheme === '') {
      await assertRejectsWith(result, 'Apple authorization URL and callback scheme are required.');
      continue;
    }
    assert.deepEqual(await result, { cancelled: false, callbackUrl: CALLBACK }, JSON.stringify(scheme));
    const [session] = host.record().sessions;
    assert.equal(session.callbackUrlScheme, scheme.toWellFormed(), JSON.stringify(scheme));
    assert.equal(session.url, URL);
  }
});

test('a URL is read past U+0000, so what follows the zero makes it invalid', async () => {
  for (const tail of ['\u0000', '\u0000x', '\ud800']) {
    host.reset();
    host.scriptWebSession({ callbackUrl: CALLBACK });
    await assertRejectsWith(signin.signInWeb(URL + tail, 'corvan'), 'Apple authorization URL is invalid.');
    assert.equal(host.record().sessions.length, 0);
  }
});
