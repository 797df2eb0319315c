// The addons the way a host process uses them: workers, environment teardown,
// exit, hostile prototypes, loading an addon alone. Each case runs in a Node.js
// process of its own and is judged by its exit status and its output.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { describe, test } from 'node:test';

import { libDir } from '../support/paths.mjs';

const HOST = JSON.stringify(path.join(libDir, 'platform-host.node'));
const SIGNIN = JSON.stringify(path.join(libDir, 'signin-addon.node'));
const NOTIFY = JSON.stringify(path.join(libDir, 'notify-status-addon.node'));

const NOT_AVAILABLE = 'Sign in with Apple is not available on this system.';
const COULD_NOT_START = 'Apple authorization session could not start.';
const SIGN_IN_OFF_THREAD = 'signIn must be called on the main JavaScript thread.';
const SIGN_IN_WEB_OFF_THREAD = 'signInWeb must be called on the main JavaScript thread.';

// Runs the body (CommonJS, inside an async function) in a new node process.
function run(body, args = []) {
  const script = `
    const { once } = require('node:events');
    const { Worker } = require('node:worker_threads');
    const outcome = (p) => p.then((r) => JSON.stringify(r), (e) => e.message);
    (async () => { ${body} })().catch((e) => { console.log('failed', e); process.exit(3); });`;
  return new Promise((resolve) => {
    execFile(process.execPath, ['-e', script, ...args], { timeout: 30000 }, (error, stdout, stderr) => {
      resolve({ code: error ? error.code : 0, signal: error?.signal ?? null, stdout, stderr });
    });
  });
}

async function assertRun(body, expected, args) {
  const result = await run(body, args);
  const lines = result.stdout.split('\n').filter(Boolean);
  assert.deepEqual({ code: result.code, signal: result.signal, lines }, { code: 0, signal: null, lines: expected },
    result.stderr);
}

// A worker that calls one function and reports the outcome; the main thread
// then finds nothing kept and calls it itself.
describe('a call from a worker rejects and keeps nothing', () => {
  const calls = [
    ['signIn', 'signin.signIn()', SIGN_IN_OFF_THREAD, NOT_AVAILABLE],
    ['signInWeb', "signin.signInWeb('https://appleid.example.com/auth', 'corvan')", SIGN_IN_WEB_OFF_THREAD,
      COULD_NOT_START],
  ];
  for (const [name, call, offThread, onMain] of calls) {
    for (const first of ['platform-host', 'signin-addon']) {
      test(`${name}, with ${first} loaded first on the main thread`, () =>
        assertRun(`
          require(${first === 'platform-host' ? HOST : SIGNIN});
          const worker = new Worker(\`
            const { parentPort } = require('node:worker_threads');
            const signin = require(${SIGNIN});
            ${call}.then(() => parentPort.postMessage('resolved'), (e) => parentPort.postMessage(e.message));
          \`, { eval: true });
          const message = once(worker, 'message');
          const exit = once(worker, 'exit');
          console.log((await message)[0]);
          console.log('worker exit', (await exit)[0]);
          const signin = require(${SIGNIN});
          console.log(await outcome(${call}));`,
        [offThread, 'worker exit 0', onMain]));
    }
  }

  test('getAuthorizationStatus answers in a worker', () =>
    assertRun(`
      require(${NOTIFY});
      const worker = new Worker(\`
        require('node:worker_threads').parentPort.postMessage(require(${NOTIFY}).getAuthorizationStatus());
      \`, { eval: true });
      console.log((await once(worker, 'message'))[0]);`,
    ['unsupported']));
});

test('process.exit in a reaction while completions arrive from other threads: 200 runs exit 0', async () => {
  const body = `
    const host = require(${HOST});
    const signin = require(${SIGNIN});
    host.installScriptedPlatform();
    const delay = Number(process.argv[1]) % 4;
    host.scriptWebSession({ callbackUrl: 'corvan://done', otherThread: true, delayMs: delay });
    host.scriptAuthorization({ error: { domain: 'd', code: 1001 }, delayMs: 1 });
    signin.signInWeb('https://appleid.example.com/auth', 'corvan').then(() => process.exit(0));
    signin.signIn().then(() => process.exit(0));`;
  const failures = [];
  for (let batch = 0; batch < 200; batch += 10) {
    const runs = Array.from({ length: 10 }, (_, i) => run(body, [String(batch + i)]));
    for (const [i, result] of (await Promise.all(runs)).entries()) {
      if (result.code !== 0 || result.signal) failures.push({ run: batch + i, ...result });
    }
  }
  assert.deepEqual(failures, []);
});

// A worker that services the main queue starts a request whose answer is held,
// and is terminated; the main thread takes the queue, by loading the modules
// afterwards or, having loaded the addon meanwhile, by its call, and signs in (the
// second scripted answer); the held answer, released, finds nothing to settle.
describe('a worker terminated with a request pending', () => {
  const flows = [
    {
      name: 'signIn',
      script: "host.scriptAuthorization({ credential: { user: 'u', identityToken: 't' }, held: true })",
      call: 'signin.signIn()',
      requested: 'host.record().authorizations.length',
      answer: "host.scriptAuthorization({ error: { domain: 'd', code: 1001 } })",
      release: 'host.releaseAuthorization()',
      result: '{"cancelled":true}',
    },
    {
      name: 'signInWeb',
      script: "host.scriptWebSession({ callbackUrl: 'corvan://old', held: true })",
      call: "signin.signInWeb('https://appleid.example.com/auth', 'corvan')",
      requested: 'host.record().sessions.length',
      answer: "host.scriptWebSession({ callbackUrl: 'corvan://new' })",
      release: 'host.releaseWebSession()',
      result: '{"cancelled":false,"callbackUrl":"corvan://new"}',
    },
  ];
  const takeOvers = [
    ['loading the modules afterwards', '', `require(${HOST});\n        const signin = require(${SIGNIN});`],
    ['its call', `const signin = require(${SIGNIN});`, ''],
  ];
  for (const [{ name, script, call, requested, answer, release, result }, [how, before, after]] of flows.flatMap(
    (flow) => takeOvers.map((takeOver) => [flow, takeOver]))) {
    test(`${name}; the main thread takes the queue by ${how}`, () =>
      assertRun(`
        const worker = new Worker(\`
          const { parentPort } = require('node:worker_threads');
          const host = require(${HOST});
          const signin = require(${SIGNIN});
          host.installScriptedPlatform();
          ${script};
          ${answer};
          ${call}.then(() => parentPort.postMessage('settled'), () => parentPort.postMessage('settled'));
          const poll = () => (${requested} ? parentPort.postMessage('requested') : setTimeout(poll, 5));
          poll();
        \`, { eval: true });
        const exit = once(worker, 'exit');
        console.log((await once(worker, 'message'))[0]);
        ${before}
        await worker.terminate();
        await exit;
        ${after}
        console.log(await outcome(${call}));
        const host = require(${HOST});
        console.log('released', ${release});
        setTimeout(() => console.log('idle'), 50);`,
      ['requested', result, 'released true', 'idle']));
  }
});

// Object.prototype gets a throwing setter named after one result key: the key
// is still the result's own, the promise settles, and the next call is unharmed.
describe('a throwing setter on Object.prototype', () => {
  const credential = {
    user: 'u', identityToken: 't', authorizationCode: 'c', email: 'e',
    fullName: { givenName: 'g', familyName: 'f' },
  };
  const native = JSON.stringify({
    cancelled: false, identityToken: 't', authorizationCode: 'c', appleUserId: 'u', email: 'e',
    fullName: { givenName: 'g', familyName: 'f' },
  });
  const cases = [
    ...['cancelled', 'identityToken', 'authorizationCode', 'appleUserId', 'email', 'fullName', 'givenName',
      'familyName'].map((key) => ({
      key, flow: 'signIn', script: `host.scriptAuthorization({ credential: ${JSON.stringify(credential)} })`,
      call: 'signin.signIn()', expected: native,
    })),
    {
      key: 'cancelled', flow: 'signIn, cancelled', script: "host.scriptAuthorization({ error: { domain: 'd', code: 1001 } })",
      call: 'signin.signIn()', expected: '{"cancelled":true}',
    },
    ...['cancelled', 'callbackUrl'].map((key) => ({
      key, flow: 'signInWeb', script: "host.scriptWebSession({ callbackUrl: 'corvan://done' })",
      call: "signin.signInWeb('https://appleid.example.com/auth', 'corvan')",
      expected: '{"cancelled":false,"callbackUrl":"corvan://done"}',
    })),
  ];
  for (const { key, flow, script, call, expected } of cases) {
    test(`${key} (${flow})`, () =>
      assertRun(`
        const host = require(${HOST});
        const signin = require(${SIGNIN});
        host.installScriptedPlatform();
        Object.defineProperty(Object.prototype, '${key}', {
          set() { throw new Error('setter ran'); }, configurable: true,
        });
        ${script};
        console.log(await outcome(${call}));
        host.scriptAuthorization({ error: { domain: 'd', code: 1001 } });
        console.log('next', await outcome(signin.signIn()));`,
      [expected, 'next {"cancelled":true}']));
  }
});

test('U+0000 inside the user id and the e-mail reaches JavaScript whole', () =>
  assertRun(`
    const host = require(${HOST});
    const signin = require(${SIGNIN});
    host.installScriptedPlatform();
    host.scriptAuthorization({ credential: { user: 'ab\\0cd', identityToken: 't', email: '\\0x' } });
    const result = await signin.signIn();
    console.log(JSON.stringify([result.appleUserId, result.email]));`,
  ['["ab\\u0000cd","\\u0000x"]']));

describe('an addon loaded alone answers and lets the process exit', () => {
  const cases = [
    ['signIn', `console.log(await outcome(require(${SIGNIN}).signIn()))`, NOT_AVAILABLE],
    ['signInWeb', `console.log(await outcome(require(${SIGNIN}).signInWeb('https://a.example', 'corvan')))`,
      COULD_NOT_START],
    ['getAuthorizationStatus', `console.log(require(${NOTIFY}).getAuthorizationStatus())`, 'unsupported'],
  ];
  for (const [name, body, expected] of cases) {
    test(name, () => assertRun(body, [expected]));
  }
});
