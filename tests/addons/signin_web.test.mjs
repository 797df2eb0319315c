// signInWeb: the web authentication session flow, against the scripted session.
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

const WEB_DOMAIN = 'com.apple.AuthenticationServices.WebAuthenticationSession';
const URL = 'https://appleid.example.com/auth/authorize?client_id=io.corvan&state=s1';
const SCHEME = 'corvan';
const CALLBACK = 'corvan://auth/callback?code=abc&state=s1';
const REQUIRED = 'Apple authorization URL and callback scheme are required.';

beforeEach(scripted);
after(assertAllSettledOnJavaScriptThread);

describe('arguments', () => {
  const missing = [
    ['no arguments', []],
    ['one argument', [URL]],
    ['an empty URL', ['', SCHEME]],
    ['an empty scheme', [URL, '']],
    ['a number as URL', [42, SCHEME]],
    ['an object as scheme', [URL, { toString: () => SCHEME }]],
    ['null and undefined', [null, undefined]],
    ['a boolean as scheme', [URL, true]],
  ];

  test('a missing, empty or non-string argument rejects at once, also while a request is active', async () => {
    host.scriptWebSession({ callbackUrl: CALLBACK, held: true });
    const active = signin.signInWeb(URL, SCHEME);
    for (const [name, args] of missing) {
      const promise = signin.signInWeb(...args);
      assert.equal(await stateNow(promise), 'rejected', name);
      await assertRejectsWith(promise, REQUIRED);
    }
    await waitFor(() => host.record().sessions.length === 1);
    assert.equal(host.releaseWebSession(), true);
    assert.deepEqual(await active, { cancelled: false, callbackUrl: CALLBACK });
    assert.equal(host.record().sessions.length, 1);
  });

  test('the same rejections while idle, without starting a session', async () => {
    for (const [, args] of missing) await assertRejectsWith(signin.signInWeb(...args), REQUIRED);
    assert.equal(host.record().sessions.length, 0);
  });

  test('a third argument is ignored; both strings reach the session unchanged', async () => {
    const scheme = 'cor\u0000van\u{1F600}';
    host.scriptWebSession({ callbackUrl: CALLBACK });
    assert.deepEqual(await signin.signInWeb(URL, scheme, 'extra'), { cancelled: false, callbackUrl: CALLBACK });
    const [session] = host.record().sessions;
    assert.equal(session.url, URL);
    assert.equal(session.callbackUrlScheme, scheme);
    assert.equal(session.prefersEphemeral, false);
    assert.equal(session.providerSet, true);
    assert.equal(session.onMainThread, true);
  });
});

describe('one request at a time', () => {
  test('two calls in one turn: the second is busy, the first settles normally', async () => {
    host.scriptWebSession({ callbackUrl: CALLBACK, delayMs: 50 });
    const first = signin.signInWeb(URL, SCHEME);
    const second = signin.signInWeb(URL, SCHEME);
    assert.equal(await stateNow(second), 'rejected');
    await assertRejectsWith(second, 'An Apple authorization request is already active.');
    assert.equal(await stateNow(first), 'pending');
    assert.deepEqual(await first, { cancelled: false, callbackUrl: CALLBACK });
  });

  test('an invalid URL rejects in a later turn, and the next call is accepted', async () => {
    const promise = signin.signInWeb('https://exa mple.com/<bad>', SCHEME);
    assert.equal(await stateNow(promise), 'pending');
    await assertRejectsWith(promise, 'Apple authorization URL is invalid.');
    assert.equal(host.record().sessions.length, 0);
    host.scriptWebSession({ callbackUrl: CALLBACK });
    assert.equal((await signin.signInWeb(URL, SCHEME)).callbackUrl, CALLBACK);
  });

  test('a refused start, then a call that is accepted', async () => {
    host.scriptWebSession({ refuseStart: true });
    await assertRejectsWith(signin.signInWeb(URL, SCHEME), 'Apple authorization session could not start.');
    assert.equal(host.record().sessions[0].started, false);
    host.scriptWebSession({ error: { domain: WEB_DOMAIN, code: 1 } });
    assert.deepEqual(await signin.signInWeb(URL, SCHEME), { cancelled: true });
  });

  test('a native and a web request active at once', async () => {
    host.scriptAuthorization({ credential: { user: 'u', identityToken: 't' }, held: true });
    host.scriptWebSession({ callbackUrl: CALLBACK, held: true });
    const native = signin.signIn();
    const web = signin.signInWeb(URL, SCHEME);
    await waitFor(() => host.record().sessions.length === 1 && host.record().authorizations.length === 1);
    assert.equal(await stateNow(native), 'pending');
    assert.equal(await stateNow(web), 'pending');
    host.releaseWebSession();
    assert.deepEqual(await web, { cancelled: false, callbackUrl: CALLBACK });
    host.releaseAuthorization();
    assert.deepEqual(await native, { cancelled: false, identityToken: 't', appleUserId: 'u' });
  });
});

describe('how a session ends', () => {
  const outcomes = [
    { name: 'the canceled login', script: { error: { domain: WEB_DOMAIN, code: 1, description: 'canceled' } }, resolves: { cancelled: true } },
    { name: 'code 1 of another domain', script: { error: { domain: 'io.example', code: 1, description: 'Other domain.' } }, rejects: 'Other domain.' },
    { name: 'another code of the session domain', script: { error: { domain: WEB_DOMAIN, code: 2, description: 'No presentation context.' } }, rejects: 'No presentation context.' },
    { name: 'an error without a description', script: { error: { domain: WEB_DOMAIN, code: 3 } }, rejects: 'Apple authorization failed.' },
    { name: 'both a URL and an error end by the error', script: { callbackUrl: CALLBACK, error: { domain: 'io.example', code: 9, description: 'Both.' } }, rejects: 'Both.' },
    { name: 'both a URL and the canceled login', script: { callbackUrl: CALLBACK, error: { domain: WEB_DOMAIN, code: 1 } }, resolves: { cancelled: true } },
    { name: 'neither', script: {}, rejects: 'Apple authorization returned no callback URL.' },
    { name: 'a callback URL', script: { callbackUrl: CALLBACK }, resolves: { cancelled: false, callbackUrl: CALLBACK } },
  ];
  for (const { name, script, resolves, rejects } of outcomes) {
    test(name, async () => {
      host.scriptWebSession(script);
      const promise = signin.signInWeb(URL, SCHEME);
      if (rejects) {
        await assertRejectsWith(promise, rejects);
      } else {
        const result = await promise;
        assert.deepEqual(result, resolves);
        assert.deepEqual(Object.keys(result), Object.keys(resolves));
      }
    });
  }

  for (const otherThread of [false, true]) {
    test(`a completion on ${otherThread ? 'another thread' : 'the main thread'} is settled on the JavaScript thread`, async () => {
      host.scriptWebSession({ callbackUrl: CALLBACK, otherThread, delayMs: 20 });
      assert.deepEqual(await signin.signInWeb(URL, SCHEME), { cancelled: false, callbackUrl: CALLBACK });
      assert.equal(host.record().sessions[0].completedOnMainThread, !otherThread);
      assertAllSettledOnJavaScriptThread();
    });
  }
});

describe('presentation anchor', () => {
  const anchors = [
    { windows: ['a', 'b'], roles: { key: 'b', main: 'a' }, anchor: 'b' },
    { windows: ['a', 'b'], roles: { main: 'b' }, anchor: 'b' },
    { windows: ['a', 'b'], roles: {}, anchor: 'a' },
    { windows: [], roles: {}, anchor: null },
  ];
  for (const { windows, roles, anchor } of anchors) {
    test(`${JSON.stringify(roles)} of ${JSON.stringify(windows)} gives ${anchor}`, async () => {
      host.setWindows(windows, roles);
      host.scriptWebSession({ refuseStart: anchor === null, callbackUrl: CALLBACK });
      const promise = signin.signInWeb(URL, SCHEME);
      if (anchor === null) await assertRejectsWith(promise, 'Apple authorization session could not start.');
      else await promise;
      assert.equal(host.record().sessions[0].anchor, anchor);
    });
  }

  test('with no window an error in the completion still gives its description', async () => {
    host.setWindows([], {});
    host.scriptWebSession({ error: { domain: WEB_DOMAIN, code: 2, description: 'No window to present on.' } });
    await assertRejectsWith(signin.signInWeb(URL, SCHEME), 'No window to present on.');
    assert.equal(host.record().sessions[0].anchor, null);
  });
});

async function waitFor(condition) {
  for (let i = 0; i < 500 && !condition(); i++) await new Promise((r) => setTimeout(r, 10));
  assert.ok(condition());
}
