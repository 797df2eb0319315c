// Turns overlay_bench's JSON output into the tables of bench/README.md.
//
//   node bench/overlay_report.mjs overlay.json
//
// Google Benchmark reports a run of N threads as the mean thread's wall time
// divided by the iterations of all threads together; what one caller waits
// for one call is that figure times N, and that is what the tables show.
import fs from 'node:fs';

import { format, medianAndRange, summary } from './stats.mjs';

const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const toNs = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };

// Each repetition's value, by a function of the run, for the runs of one
// benchmark (its name up to the first slash and its arguments) and thread count.
function sample(prefix, value, threads = 1) {
  const runs = input.benchmarks.filter(
    (b) =>
      b.run_type === 'iteration' && `${b.run_name}/`.startsWith(prefix) &&
      (b.threads ?? 1) === threads && !b.error_occurred,
  );
  if (runs.length === 0) throw new Error(`no runs of ${prefix}`);
  return summary(runs.map(value));
}
const perCallerNs = (b) => b.real_time * toNs[b.time_unit] * (b.threads ?? 1);
const cpuNs = (b) => b.cpu_time * toNs[b.time_unit];
const millis = (b) => (b.real_time * toNs[b.time_unit]) / 1e6;
const perItemNs = (b) => 1e9 / b.items_per_second;

const lines = [];
const row = (cells) => lines.push(`| ${cells.join(' | ')} |`);

lines.push(
  `### libglass-overlay (Google Benchmark, ${input.context.num_cpus} CPUs), median (min–max) over the repetitions`,
  '',
  '| one C call, as each caller sees it | ns per call | CPU ns per call | anchor: mutex + deque push (ns) | ratio of medians |',
  '|---|---|---|---|---|',
);
for (const threads of [1, 8]) {
  const call = sample('BM_UpdateCall/', perCallerNs, threads);
  const cpu = sample('BM_UpdateCall/', cpuNs, threads);
  const anchor = sample('BM_AnchorLockedDequePush/', perCallerNs, threads);
  row([`corvan_liquid_glass_update, ${threads} thread${threads > 1 ? 's at once' : ''}`,
    medianAndRange(call), medianAndRange(cpu), medianAndRange(anchor), format(call.median / anchor.median)]);
}
for (const threads of [1, 8]) {
  const call = sample('BM_IsAvailableCall/', perCallerNs, threads);
  const cpu = sample('BM_IsAvailableCall/', cpuNs, threads);
  row([`corvan_liquid_glass_is_available, ${threads} thread${threads > 1 ? 's at once' : ''}`,
    medianAndRange(call), medianAndRange(cpu), '', '']);
}

lines.push('', '| main queue | ns per job | jobs per second |', '|---|---|---|');
const throughput = [
  ['empty jobs, queued in batches of 1000 and drained on the main thread', 'BM_MainQueueEmptyJobs/1000/'],
  ['empty jobs from 8 producer threads while the main thread drains', 'BM_MainQueueJobsFromEightThreads/'],
  ['one overlay update job (a lens moved), 100 lenses in the list', 'BM_UpdateJob/100/'],
  ['one overlay update job, 2,500 lenses in the list', 'BM_UpdateJob/2500/'],
  ['one overlay update job, 20,000 lenses in the list', 'BM_UpdateJob/20000/'],
  ['a turn of 100 update jobs and the surface\'s evaluation, per job, 1 lens', 'BM_MainQueueUpdateJobs/1/'],
  ['the same, 100 lenses in the list', 'BM_MainQueueUpdateJobs/100/'],
  ['the same, 2,500 lenses in the list', 'BM_MainQueueUpdateJobs/2500/'],
  ['the same, 20,000 lenses in the list', 'BM_MainQueueUpdateJobs/20000/'],
];
for (const [label, prefix] of throughput) {
  const s = sample(prefix, perItemNs);
  row([label, medianAndRange(s), format(1e9 / s.median)]);
}

lines.push('', '| one frame of a 1280 × 800 window | ms per frame | ratio to 1 lens |', '|---|---|---|');
const one = sample('BM_RenderLenses/1/', millis);
row(['content view only, no overlay (the floor)', medianAndRange(sample('BM_RenderEmptyWindow/', millis)), '']);
for (const n of [1, 10, 100]) {
  const s = sample(`BM_RenderLenses/${n}/`, millis);
  row([`${n} lens${n > 1 ? 'es' : ''}`, medianAndRange(s), format(s.median / one.median)]);
}
console.log(lines.join('\n'));
