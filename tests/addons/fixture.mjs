// Loads the built host module and addons into this Node.js process, and keeps
// track of the thread on which every promise is settled.
import assert from 'node:assert/strict';
import { createHook } from 'node:async_hooks';
import { createRequire } from 'node:module';
import path from 'node:path';

import { libDir } from '../support/paths.mjs';

export { libDir };
const require = createRequire(import.meta.url);

// The host module scripts the platform. Whichever module loads first makes this
// thread service the main queue.
export const host = require(path.join(libDir, 'platform-host.node'));
export const signin = require(path.join(libDir, 'signin-addon.node'));
export const notify = require(path.join(libDir, 'notify-status-addon.node'));

// The hook runs inside every settlement, napi_resolve_deferred and
// napi_reject_deferred included, on the thread that makes it.
const settlementThreads = { onJavaScriptThread: 0, elsewhere: 0 };
createHook({
  promiseResolve() {
    if (host.isJavaScriptThread()) settlementThreads.onJavaScriptThread++;
    else settlementThreads.elsewhere++;
  },
}).enable();
export function assertAllSettledOnJavaScriptThread() {
  assert.equal(settlementThreads.elsewhere, 0);
  assert.ok(settlementThreads.onJavaScriptThread > 0);
}

// What a promise has come to so far, without waiting for another turn of the
// event loop: microtasks alone cannot run the main queue.
export async function stateNow(promise) {
  let state = 'pending';
  promise.then(
    () => (state = 'resolved'),
    () => (state = 'rejected'),
  );
  for (let i = 0; i < 5; i++) await null;
  return state;
}

export async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('expected a rejection');
}

// A rejection carries the message and no code.
export async function assertRejectsWith(promise, message) {
  const error = await rejection(promise);
  assert.ok(error instanceof Error);
  assert.equal(error.message, message);
  assert.equal('code' in error, false);
}

export function scripted() {
  host.installScriptedPlatform();
  host.reset();
}
