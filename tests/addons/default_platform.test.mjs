// Without a script the addons give clear answers, and the host module keeps a
// Node.js process alive only while platform work is pending.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { assertAllSettledOnJavaScriptThread, assertRejectsWith, libDir, notify, signin } from './fixture.mjs';

test('signIn reports that Sign in with Apple is not available here', async () => {
  await assertRejectsWith(signin.signIn(), 'Sign in with Apple is not available on this system.');
});

test('signInWeb reports that the session could not start', async () => {
  await assertRejectsWith(
    signin.signInWeb('https://appleid.example.com/auth', 'corvan'),
    'Apple authorization session could not start.',
  );
});

test('getAuthorizationStatus finds no center', () => {
  assert.equal(notify.getAuthorizationStatus(), 'unsupported');
});

test('every settlement was made on the JavaScript thread', () => {
  assertAllSettledOnJavaScriptThread();
});

// A child Node.js process: it must stay alive for pending platform work and
// exit by itself once the work is done, or when only a held answer is left.
async function runChild(body) {
  const script = `
    const host = require(${JSON.stringify(path.join(libDir, 'platform-host.node'))});
    const signin = require(${JSON.stringify(path.join(libDir, 'signin-addon.node'))});
    host.installScriptedPlatform();
    ${body}`;
  const { stdout } = await promisify(execFile)(process.execPath, ['-e', script], { timeout: 20000 });
  return stdout.trim();
}

test('the process lives until a delayed answer settles, then exits', async () => {
  const out = await runChild(`
    host.scriptAuthorization({ error: { domain: 'd', code: 1001 }, delayMs: 500 });
    signin.signIn().then((r) => console.log('settled', r.cancelled));`);
  assert.equal(out, 'settled true');
});

test('the process lives until a completion from another thread settles', async () => {
  const out = await runChild(`
    host.scriptWebSession({ callbackUrl: 'corvan://x', otherThread: true, delayMs: 300 });
    signin.signInWeb('https://a.example', 'corvan').then((r) => console.log(r.callbackUrl));`);
  assert.equal(out, 'corvan://x');
});

test('an idle process exits although a held answer was never released', async () => {
  const out = await runChild(`
    host.scriptAuthorization({ error: { domain: 'd', code: 1001 }, held: true });
    signin.signIn().then(() => console.log('settled'));
    setTimeout(() => console.log('idle'), 100);`);
  assert.equal(out, 'idle');
});

test('promise reactions run right after the drained job, not at the next other callback', async () => {
  const out = await runChild(`
    const started = Date.now();
    const other = setTimeout(() => console.log('other callback first'), 8000);
    host.scriptAuthorization({ error: { domain: 'd', code: 1001 }, delayMs: 100 });
    signin.signIn().then(() => {
      console.log(Date.now() - started < 4000 ? 'reaction in time' : 'reaction late');
      clearTimeout(other);
    });`);
  assert.equal(out, 'reaction in time');
});
