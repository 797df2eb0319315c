// The addons in real Node.js against the scripted platform of platform-host.node:
//
//   node bench/addons_bench.mjs [--build DIR] [--samples 2000] [--calls 20000] [--json FILE]
//
// - completion to reaction: a signIn or signInWeb request is held by the
//   scripted platform; the clock starts when JavaScript releases it (the
//   platform's completion is then queued, on the main queue or on a new
//   worker thread) and stops in the promise's reaction. The anchor is one turn
//   of Node's own event loop to a promise reaction (setImmediate, then resolve).
// - getAuthorizationStatus with an immediate answer: one synchronous call. The
//   anchor is the cheapest native call of the host module (isJavaScriptThread).
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { setImmediate as nextTurn } from 'node:timers/promises';
import { parseArgs } from 'node:util';

import { format, medianAndRange, summary } from './stats.mjs';

const { values: options } = parseArgs({
  options: {
    build: { type: 'string', default: process.env.CORVAN_BUILD_DIR ?? 'build' },
    samples: { type: 'string', default: '2000' },
    calls: { type: 'string', default: '20000' },
    json: { type: 'string' },
  },
});
const samples = Number(options.samples);
const calls = Number(options.calls);
const libDir = path.join(path.resolve(options.build), 'lib');
const require = createRequire(import.meta.url);
// The host module scripts the platform; loading it makes this thread service the
// main queue, as loading an addon would.
const host = require(path.join(libDir, 'platform-host.node'));
const signin = require(path.join(libDir, 'signin-addon.node'));
const notify = require(path.join(libDir, 'notify-status-addon.node'));
host.installScriptedPlatform();

const now = () => process.hrtime.bigint();
const us = (ns) => Number(ns) / 1e3;
const CALLBACK = 'corvan://signed-in?code=c0de';

// Resolves once the request has reached the scripted platform.
async function requested(count) {
  while (count() === 0) await nextTurn();
}

// Microseconds from releasing a held completion to the promise's reaction.
async function heldCompletion(start, release, count) {
  host.reset();
  const promise = start();
  await requested(count);
  let reacted;
  const reaction = promise.then(() => (reacted = now()));
  const released = now();
  if (!release()) throw new Error('no completion was held');
  await reaction;
  return us(reacted - released);
}

const cases = {
  'signIn, completion on the main queue': () =>
    heldCompletion(
      () => {
        host.scriptAuthorization({ credential: { user: 'u', identityToken: 't' }, held: true });
        return signin.signIn();
      },
      host.releaseAuthorization,
      () => host.record().authorizations.length,
    ),
  'signInWeb, completion on the main queue': () =>
    heldCompletion(
      () => {
        host.scriptWebSession({ callbackUrl: CALLBACK, held: true });
        return signin.signInWeb('https://appleid.example/auth', 'corvan');
      },
      host.releaseWebSession,
      () => host.record().sessions.length,
    ),
  'signInWeb, completion on a worker thread (its start included)': () =>
    heldCompletion(
      () => {
        host.scriptWebSession({ callbackUrl: CALLBACK, held: true, otherThread: true });
        return signin.signInWeb('https://appleid.example/auth', 'corvan');
      },
      host.releaseWebSession,
      () => host.record().sessions.length,
    ),
  'anchor: one event-loop turn to a reaction (setImmediate)': async () => {
    let reacted;
    const released = now();
    await new Promise((resolve) => setImmediate(resolve)).then(() => (reacted = now()));
    return us(reacted - released);
  },
};

async function measureCompletions() {
  const results = {};
  for (const [name, run] of Object.entries(cases)) {
    for (let i = 0; i < Math.min(100, samples); i++) await run();
    const values = [];
    for (let i = 0; i < samples; i++) values.push(await run());
    results[name] = summary(values);
  }
  return results;
}

// Nanoseconds per call, timed in batches so that the clock's own cost stays small.
function measureCall(call, batch = 100) {
  for (let i = 0; i < 1000; i++) call();
  const values = [];
  for (let done = 0; done < calls; done += batch) {
    const began = now();
    for (let i = 0; i < batch; i++) call();
    values.push(Number(now() - began) / batch);
  }
  return summary(values);
}

function measureStatus() {
  host.reset();
  host.setNotificationCenter({ kind: 'answer', status: 2 });
  if (notify.getAuthorizationStatus() !== 'authorized') throw new Error('unexpected status');
  const single = [];
  for (let i = 0; i < Math.min(calls, 2000); i++) {
    const began = now();
    notify.getAuthorizationStatus();
    single.push(us(now() - began));
  }
  return {
    'getAuthorizationStatus, immediate answer (one call, µs)': summary(single),
    'getAuthorizationStatus, immediate answer (ns per call, batches of 100)': measureCall(
      () => notify.getAuthorizationStatus(),
    ),
    'anchor: host.isJavaScriptThread() (ns per call, batches of 100)': measureCall(() =>
      host.isJavaScriptThread(),
    ),
  };
}

const completions = await measureCompletions();
const status = measureStatus();
host.reset();

const completionAnchor = completions['anchor: one event-loop turn to a reaction (setImmediate)'];
const lines = [
  `### Addons: ${samples} samples each, median (min–max); p75 beside the median`,
  '',
  '| completion to promise reaction (µs) | median (min–max) | p75 | median / anchor |',
  '|---|---|---|---|',
];
for (const [name, s] of Object.entries(completions)) {
  lines.push(`| ${name} | ${medianAndRange(s)} | ${format(s.p75)} | ${format(s.median / completionAnchor.median)} |`);
}
const callAnchor = status['anchor: host.isJavaScriptThread() (ns per call, batches of 100)'];
lines.push('', '| synchronous call | median (min–max) | p75 | median / anchor |', '|---|---|---|---|');
for (const [name, s] of Object.entries(status)) {
  const ratio = name.includes('ns per call') ? format(s.median / callAnchor.median) : '';
  lines.push(`| ${name} | ${medianAndRange(s)} | ${format(s.p75)} | ${ratio} |`);
}
console.log(lines.join('\n'));
if (options.json) fs.writeFileSync(options.json, JSON.stringify({ completions, status }, null, 2));
