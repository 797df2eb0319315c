// getAuthorizationStatus against the scripted notification center.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';

import { host, notify, scripted } from './fixture.mjs';

beforeEach(scripted);

const words = [
  [0, 'notDetermined'],
  [1, 'denied'],
  [2, 'authorized'],
  [3, 'provisional'],
  [4, 'unsupported'],
  [-1, 'unsupported'],
  [2 ** 31, 'unsupported'],
];
for (const [status, word] of words) {
  test(`status ${status} is "${word}"`, () => {
    host.setNotificationCenter({ kind: 'answer', status, delayMs: 10 });
    assert.equal(notify.getAuthorizationStatus(), word);
  });
}

test('an answer after 3 s gives "unsupported" after about 2 s; the next call asks afresh', () => {
  host.setNotificationCenter({ kind: 'answer', status: 2, delayMs: 3000 });
  const started = performance.now();
  assert.equal(notify.getAuthorizationStatus(), 'unsupported');
  const elapsed = performance.now() - started;
  assert.ok(elapsed >= 1900 && elapsed < 2900, `answered after ${elapsed} ms`);

  host.setNotificationCenter({ kind: 'answer', status: 1 });
  assert.equal(notify.getAuthorizationStatus(), 'denied');
  assert.equal(host.notificationSettingsRequests(), 2);
});

for (const kind of ['none', 'raise', 'raiseOnRequest']) {
  test(`center "${kind}" gives "unsupported" at once`, () => {
    host.setNotificationCenter({ kind });
    const started = performance.now();
    assert.equal(notify.getAuthorizationStatus(), 'unsupported');
    assert.ok(performance.now() - started < 1000);
  });
}

test('arguments are ignored; the answer is a plain string, never a promise', () => {
  host.setNotificationCenter({ kind: 'answer', status: 3 });
  const answer = notify.getAuthorizationStatus('x', 1, () => {});
  assert.equal(typeof answer, 'string');
  assert.equal(answer, 'provisional');
});
