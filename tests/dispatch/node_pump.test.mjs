// The main queue serviced by real Node.js: a job that queues itself again and
// again must leave room for the event loop's own timers.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';

import { libDir } from '../support/paths.mjs';

const require = createRequire(import.meta.url);
const host = require(path.join(libDir, 'platform-host.node'));

test('a 10 ms timer fires on time while a main-queue job keeps reposting itself', async () => {
  host.repostMainQueueJob(1500);
  const started = performance.now();
  const elapsed = await new Promise((resolve) => setTimeout(() => resolve(performance.now() - started), 10));
  // Each drain runs one batch, so the loop reaches its timers between batches.
  assert.ok(elapsed < 500, `the timer fired after ${elapsed.toFixed(1)} ms`);
  // The job keeps the process alive until it stops on its own.
  while (host.mainQueueActivity() > 0) await new Promise((resolve) => setTimeout(resolve, 20));
});
