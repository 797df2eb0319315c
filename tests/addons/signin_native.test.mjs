// signIn: the native Sign in with Apple flow, against the scripted controller.
import assert from 'node:assert/strict';
import { after, beforeEach, describe, test } from 'node:test';

import {
  assertAllSettledOnJavaScriptThread,
  assertRejectsWith,
  host,
  scripted,
  signin,
  stateNow,
} from './fixture.mjs';

const AUTH_DOMAIN = 'com.apple.AuthenticationServices.AuthorizationError';
const fullCredential = {
  user: '001234.abcd',
  identityToken: 'eyJ.token',
  authorizationCode: 'c0de',
  email: 'user@example.com',
  fullName: { givenName: 'Ada', familyName: 'Lovelace' },
};

beforeEach(scripted);
after(assertAllSettledOnJavaScriptThread);

describe('credential result', () => {
  test('every key, in table order', async () => {
    host.scriptAuthorization({ credential: fullCredential });
    const result = await signIn();
    assert.deepEqual(Object.keys(result), [
      'cancelled', 'identityToken', 'authorizationCode', 'appleUserId', 'email', 'fullName',
    ]);
    assert.deepEqual(result, {
      cancelled: false,
      identityToken: 'eyJ.token',
      authorizationCode: 'c0de',
      appleUserId: '001234.abcd',
      email: 'user@example.com',
      fullName: { givenName: 'Ada', familyName: 'Lovelace' },
    });
    assert.deepEqual(Object.keys(result.fullName), ['givenName', 'familyName']);
  });

  const cases = [
    {
      name: 'no e-mail and no name components',
      credential: { user: 'u', identityToken: 't' },
      expected: { cancelled: false, identityToken: 't', appleUserId: 'u' },
    },
    {
      name: 'only a family name',
      credential: { user: 'u', identityToken: 't', fullName: { familyName: 'Hopper' } },
      expected: { cancelled: false, identityToken: 't', appleUserId: 'u', fullName: { familyName: 'Hopper' } },
    },
    {
      name: 'empty given and family names give no fullName',
      credential: { user: 'u', identityToken: 't', fullName: { givenName: '', familyName: '' } },
      expected: { cancelled: false, identityToken: 't', appleUserId: 'u' },
    },
    {
      name: 'empty texts add no key, one space does',
      credential: { user: '', identityToken: 't', authorizationCode: '', email: ' ' },
      expected: { cancelled: false, identityToken: 't', email: ' ' },
    },
    {
      name: 'a token that is not UTF-8 passes the token test and gives no key',
      credential: { user: 'u', identityToken: Uint8Array.of(0xff), authorizationCode: Uint8Array.of(0xc3, 0x28) },
      expected: { cancelled: false, appleUserId: 'u' },
    },
    {
      name: 'characters outside the Basic Multilingual Plane pass',
      credential: { user: '\u{1F600}', identityToken: Buffer.from('t\u{10348}'), email: '\u{1F4E7}@example.com' },
      expected: { cancelled: false, identityToken: 't\u{10348}', appleUserId: '\u{1F600}', email: '\u{1F4E7}@example.com' },
    },
    {
      name: 'a text holding U+0000 reaches JavaScript whole',
      credential: { user: 'ab\u0000cd', identityToken: 't\u0000u', email: '\u0000x', fullName: { givenName: '\u0000' } },
      expected: { cancelled: false, identityToken: 't\u0000u', appleUserId: 'ab\u0000cd', email: '\u0000x', fullName: { givenName: '\u0000' } },
    },
  ];
  for (const { name, credential, expected } of cases) {
    test(name, async () => {
      host.scriptAuthorization({ credential });
      assert.deepEqual(await signIn(), expected);
    });
  }

  test('a subclass of the Apple ID credential passes the kind test', async () => {
    host.scriptAuthorization({ credential: { user: 'u', identityToken: 't' }, subclass: true });
    assert.deepEqual(await signIn(), { cancelled: false, identityToken: 't', appleUserId: 'u' });
  });
});

describe('failures', () => {
  test('a credential of another kind', async () => {
    host.scriptAuthorization({ otherCredential: true });
    await assertRejectsWith(signIn(), 'Apple returned an unsupported credential.');
  });

  for (const [name, token] of [['missing', undefined], ['empty', ''], ['empty bytes', new Uint8Array()]]) {
    test(`a ${name} identity token`, async () => {
      host.scriptAuthorization({ credential: { ...fullCredential, identityToken: token } });
      await assertRejectsWith(signIn(), 'Apple did not return an identity token.');
    });
  }

  for (const domain of [AUTH_DOMAIN, 'org.example.other']) {
    test(`code 1001 from ${domain} is a cancellation`, async () => {
      host.scriptAuthorization({ error: { domain, code: 1001, description: 'The user canceled.' } });
      const result = await signIn();
      assert.deepEqual(Object.keys(result), ['cancelled']);
      assert.equal(result.cancelled, true);
    });
  }

  test('an error with a description rejects with it', async () => {
    host.scriptAuthorization({ error: { domain: AUTH_DOMAIN, code: 1004, description: 'The authorization attempt failed.' } });
    await assertRejectsWith(signIn(), 'The authorization attempt failed.');
  });

  test('an error without a description', async () => {
    host.scriptAuthorization({ error: { domain: AUTH_DOMAIN, code: 1000 } });
    await assertRejectsWith(signIn(), 'Sign in with Apple failed.');
  });
});

describe('one request at a time', () => {
  test('two calls in one turn: the second rejects at once, the first settles normally', async () => {
    host.scriptAuthorization({ credential: fullCredential, held: true });
    const first = signin.signIn();
    const second = signin.signIn();
    assert.equal(await stateNow(second), 'rejected');
    await assertRejectsWith(second, 'A Sign in with Apple request is already active.');
    await waitFor(() => host.record().authorizations.length === 1);
    assert.equal(await stateNow(first), 'pending');
    assert.equal(host.releaseAuthorization(), true);
    assert.equal((await first).appleUserId, fullCredential.user);
    assert.equal(host.record().authorizations.length, 1);
  });

  test('a call after each kind of settlement is accepted', async () => {
    const answers = [
      { credential: fullCredential },
      { error: { domain: AUTH_DOMAIN, code: 1001 } },
      { error: { domain: AUTH_DOMAIN, code: 1004, description: 'failed' } },
      { otherCredential: true },
      { credential: { user: 'u' } },
    ];
    for (const answer of answers) host.scriptAuthorization(answer);
    const outcomes = [];
    for (let i = 0; i < answers.length; i++) {
      outcomes.push(await signin.signIn().then((r) => (r.cancelled ? 'cancelled' : 'credential'), (e) => e.message));
    }
    assert.deepEqual(outcomes, [
      'credential', 'cancelled', 'failed', 'Apple returned an unsupported credential.',
      'Apple did not return an identity token.',
    ]);
    host.scriptAuthorization({ credential: fullCredential });
    assert.equal((await signIn()).cancelled, false);
  });

  test('no settlement before the call has returned, even for an answer in the next turn', async () => {
    host.scriptAuthorization({ error: { domain: AUTH_DOMAIN, code: 1001 } });
    const promise = signin.signIn();
    assert.equal(await stateNow(promise), 'pending');
    assert.deepEqual(await promise, { cancelled: true });
  });
});

describe('the request', () => {
  test('scopes full name then e-mail, performed on the main thread', async () => {
    host.scriptAuthorization({ credential: fullCredential });
    await signIn();
    const [entry] = host.record().authorizations;
    assert.deepEqual(entry.requestedScopes, [['full_name', 'email']]);
    assert.equal(entry.onMainThread, true);
  });

  test('arguments are ignored', async () => {
    host.scriptAuthorization({ credential: { user: 'u', identityToken: 't' } });
    assert.deepEqual(await signin.signIn('x', 42, {}), { cancelled: false, identityToken: 't', appleUserId: 'u' });
  });

  const anchors = [
    { name: 'the key window', windows: ['a', 'b', 'c'], roles: { key: 'c', main: 'b' }, anchor: 'c' },
    { name: 'else the main window', windows: ['a', 'b', 'c'], roles: { main: 'b' }, anchor: 'b' },
    { name: 'else the first window', windows: ['a', 'b', 'c'], roles: {}, anchor: 'a' },
    { name: 'none without windows', windows: [], roles: {}, anchor: null },
  ];
  for (const { name, windows, roles, anchor } of anchors) {
    test(`presentation anchor: ${name}`, async () => {
      host.setWindows(windows, roles);
      host.scriptAuthorization({ error: { domain: AUTH_DOMAIN, code: 1001 } });
      await signIn();
      assert.equal(host.record().authorizations[0].anchor, anchor);
    });
  }

  test('the anchor is looked up anew for each request', async () => {
    host.setWindows(['a'], {});
    host.scriptAuthorization({ error: { domain: AUTH_DOMAIN, code: 1001 } });
    await signIn();
    host.setWindows(['a', 'b'], { key: 'b' });
    host.scriptAuthorization({ error: { domain: AUTH_DOMAIN, code: 1001 } });
    await signIn();
    assert.deepEqual(host.record().authorizations.map((a) => a.anchor), ['a', 'b']);
  });
});

function signIn() {
  return signin.signIn();
}

async function waitFor(condition) {
  for (let i = 0; i < 500 && !condition(); i++) await new Promise((r) => setTimeout(r, 10));
  assert.ok(condition());
}
