// loopback-recorder against ffmpeg, recording the same private null sink at
// the same time.
//
//   node bench/recorder_vs_ffmpeg.mjs [--build DIR] [--rounds 5] [--seconds 60]
//                                     [--long-minutes 10] [--json FILE]
//
// Each round starts, side by side on the sink's monitor:
//   recorder   loopback-recorder OUT                    stopped by "stop" on stdin
//   stop-file  loopback-recorder OUT --stop-path FILE   stopped by creating FILE
//   ffmpeg     ffmpeg -f pulse -i SINK.monitor -c:a aac -b:a 192k -ar 48000 -ac 2 OUT
//                                                       stopped by "q" on stdin
// and stops all three at one moment. Every child runs under corvan-measure,
// which reports its CPU time, peak resident memory and monotonic launch and
// exit times. The long run records with the recorder, ffmpeg and ffmpeg
// writing a fragmented MP4 for --long-minutes and samples their resident
// memory every 5 s.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';

import { PulseServer } from './pulse_server.mjs';
import { format, medianAndRange, summary } from './stats.mjs';

const { values: options } = parseArgs({
  options: {
    build: { type: 'string', default: process.env.CORVAN_BUILD_DIR ?? 'build' },
    rounds: { type: 'string', default: '5' },
    seconds: { type: 'string', default: '60' },
    'long-minutes': { type: 'string', default: '10' },
    json: { type: 'string' },
  },
});
const build = path.resolve(options.build);
const rounds = Number(options.rounds);
const recordSeconds = Number(options.seconds);
const longMinutes = Number(options['long-minutes']);
const recorderBinary = path.join(build, 'bin', 'loopback-recorder');
const measureBinary = path.join(build, 'bin', 'corvan-measure');
const sinkName = 'corvan_bench_sink';

for (const binary of [recorderBinary, measureBinary]) {
  if (!fs.existsSync(binary)) throw new Error(`${binary} is missing: build the tree first`);
}

const now = () => process.hrtime.bigint();
const ms = (ns) => Number(ns) / 1e6;

// One measured child: its lines with their arrival times, and its report.
class Measured {
  constructor(name, argv, { env, directory }) {
    this.name = name;
    this.reportPath = path.join(directory, `${name}.report.json`);
    this.lines = [];
    this.stderr = '';
    this.waiters = [];
    this.child = spawn(measureBinary, [this.reportPath, ...argv], {
      cwd: directory,
      env,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    // A child that has already exited must not take the runner down with EPIPE.
    this.child.stdin.on('error', () => {});
    let pending = '';
    this.child.stdout.on('data', (chunk) => {
      const at = now();
      pending += chunk.toString('utf8');
      for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        this.lines.push({ text: pending.slice(0, end), at });
        pending = pending.slice(end + 1);
      }
      this.waiters = this.waiters.filter((w) => !w());
    });
    this.child.stderr.on('data', (chunk) => (this.stderr += chunk.toString('utf8')));
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
  }

  // When the first line that passes the test arrived.
  lineAt(test, timeoutMs) {
    return new Promise((resolve, reject) => {
      let timer;
      const check = () => {
        const line = this.lines.find((l) => test(l.text));
        if (!line) return false;
        clearTimeout(timer);
        resolve(line.at);
        return true;
      };
      if (check()) return;
      timer = setTimeout(
        () => reject(new Error(`${this.name}: no such line after ${timeoutMs} ms:\n${this.stderr}`)),
        timeoutMs,
      );
      this.waiters.push(check);
      this.exited.then(() => {
        if (check()) return;
        clearTimeout(timer);
        reject(new Error(`${this.name} exited early:\n${this.stderr}`));
      });
    });
  }

  report() {
    return JSON.parse(fs.readFileSync(this.reportPath, 'utf8'));
  }

  async pid() {
    for (;;) {
      try {
        return this.report().pid;
      } catch {
        await sleep(2);
      }
    }
  }

  // The measured program's own resident memory now, in KiB.
  async residentKiB() {
    const status = fs.readFileSync(`/proc/${await this.pid()}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
  }

  async finish(timeoutMs) {
    const timer = setTimeout(() => this.child.kill('SIGKILL'), timeoutMs);
    await this.exited;
    clearTimeout(timer);
    return this.report();
  }
}

// What ffprobe reads back from a finished file; null when it cannot read it.
function probe(file) {
  const result = spawnSync(
    'ffprobe',
    ['-v', 'error', '-show_entries', 'format=duration:stream=codec_name,sample_rate,channels',
      '-of', 'json', file],
    { encoding: 'utf8' },
  );
  if (result.status !== 0) return null;
  const info = JSON.parse(result.stdout);
  const stream = info.streams?.[0] ?? {};
  return {
    duration: Number(info.format?.duration),
    streams: info.streams?.length ?? 0,
    codec: stream.codec_name,
    sampleRate: Number(stream.sample_rate),
    channels: stream.channels,
  };
}

function finalised(media) {
  return Boolean(
    media && media.streams === 1 && media.codec === 'aac' && media.sampleRate === 48000 &&
      media.channels === 2 && media.duration > 0,
  );
}

function ffmpegArguments(output) {
  // -progress writes its first block to stdout as soon as the output's header
  // is written, which ffmpeg does once the first packet from the monitor has
  // been decoded and the encoder set up: that block marks ffmpeg's first packet.
  return [
    'ffmpeg', '-hide_banner', '-nostats', '-loglevel', 'error', '-progress', 'pipe:1',
    '-f', 'pulse', '-i', `${sinkName}.monitor`,
    '-c:a', 'aac', '-b:a', '192k', '-ar', '48000', '-ac', '2', '-y', output,
  ];
}

function figures(report, media, readyAt, stopAt) {
  const cpu = report.userSeconds + report.systemSeconds;
  return {
    status: report.status,
    finalised: finalised(media),
    recordedSeconds: media?.duration ?? NaN,
    cpuSeconds: cpu,
    cpuSecondsPerMinute: media ? cpu / (media.duration / 60) : NaN,
    peakRssMiB: report.peakRssKiB / 1024,
    launchToReadyMs: ms(readyAt - BigInt(report.launchNs)),
    stopToExitMs: ms(BigInt(report.exitNs) - stopAt),
  };
}

async function round(server, index) {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), `corvan-bench-round${index}-`));
  const env = server.environment();
  const start = {
    recorder: () => new Measured('recorder', [recorderBinary, 'recorder.m4a'], { env, directory }),
    stopFile: () =>
      new Measured('stop-file', [recorderBinary, 'stop-file.m4a', '--stop-path', 'stop'], {
        env,
        directory,
      }),
    ffmpeg: () => new Measured('ffmpeg', ffmpegArguments('ffmpeg.m4a'), { env, directory }),
  };
  // Alternate who is launched first, so that neither always has the head start.
  const order = index % 2 === 0 ? ['recorder', 'ffmpeg', 'stopFile'] : ['ffmpeg', 'recorder', 'stopFile'];
  const runs = {};
  for (const name of order) runs[name] = start[name]();
  try {
    const ready = {
      recorder: await runs.recorder.lineAt((l) => l === 'READY', 30_000),
      stopFile: await runs.stopFile.lineAt((l) => l === 'READY', 30_000),
      ffmpeg: await runs.ffmpeg.lineAt((l) => l.startsWith('progress='), 30_000),
    };
    await sleep(recordSeconds * 1000);

    const stopAt = {};
    stopAt.recorder = now();
    runs.recorder.child.stdin.write('stop\n');
    stopAt.ffmpeg = now();
    runs.ffmpeg.child.stdin.write('q');
    stopAt.stopFile = now();
    fs.writeFileSync(path.join(directory, 'stop'), '');

    const result = {};
    for (const [name, file] of [['recorder', 'recorder.m4a'], ['stopFile', 'stop-file.m4a'],
      ['ffmpeg', 'ffmpeg.m4a']]) {
      const report = await runs[name].finish(60_000);
      result[name] = figures(report, probe(path.join(directory, file)), ready[name], stopAt[name]);
      result[name].warnings = runs[name].stderr.split('\n').filter((l) => l.startsWith('WARN ')).length;
      if (name !== 'ffmpeg' && runs[name].stderr) result[name].stderr = runs[name].stderr;
    }
    return result;
  } finally {
    for (const run of Object.values(runs)) run.child.kill('SIGKILL');
    fs.rmSync(directory, { recursive: true, force: true });
  }
}

// The long run: the recorder, ffmpeg, and ffmpeg writing a fragmented MP4,
// which keeps no index of every packet in memory until the end, for `minutes`,
// with their resident memory every 5 s.
const longPrograms = {
  recorder: (recorder) => [recorder, 'recorder.m4a'],
  ffmpeg: () => ffmpegArguments('ffmpeg.m4a'),
  ffmpegFragmented: () => {
    const argv = ffmpegArguments('ffmpegFragmented.m4a');
    argv.splice(argv.length - 1, 0, '-movflags', '+empty_moov', '-frag_duration', '1000000');
    return argv;
  },
};

// Least-squares slope of the samples from minute 1 on, in KiB per minute.
function growthPerMinute(samples) {
  const points = samples.filter((p) => p.second >= 60);
  const n = points.length;
  const mx = points.reduce((t, p) => t + p.second / 60, 0) / n;
  const my = points.reduce((t, p) => t + p.rssKiB, 0) / n;
  let sxy = 0;
  let sxx = 0;
  for (const p of points) {
    sxy += (p.second / 60 - mx) * (p.rssKiB - my);
    sxx += (p.second / 60 - mx) ** 2;
  }
  return sxy / sxx;
}

async function longRun(server, minutes) {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'corvan-bench-long-'));
  const env = server.environment();
  const runs = {};
  for (const [name, argv] of Object.entries(longPrograms)) {
    runs[name] = new Measured(name, argv(recorderBinary), { env, directory });
  }
  try {
    const ready = {};
    for (const name of Object.keys(runs)) {
      ready[name] = await runs[name].lineAt(
        name === 'recorder' ? (l) => l === 'READY' : (l) => l.startsWith('progress='),
        30_000,
      );
    }
    const samples = Object.fromEntries(Object.keys(runs).map((name) => [name, []]));
    const began = now();
    const totalSeconds = minutes * 60;
    for (let second = 5; second <= totalSeconds; second += 5) {
      await sleep(Math.max(0, second * 1000 - ms(now() - began)));
      for (const name of Object.keys(runs)) {
        samples[name].push({ second, rssKiB: await runs[name].residentKiB() });
      }
    }
    const stopAt = now();
    runs.recorder.child.stdin.write('stop\n');
    runs.ffmpeg.child.stdin.write('q');
    runs.ffmpegFragmented.child.stdin.write('q');
    const result = {};
    for (const name of Object.keys(runs)) {
      const report = await runs[name].finish(60_000);
      const media = probe(path.join(directory, `${name}.m4a`));
      const at = (second) => samples[name].find((p) => p.second === second)?.rssKiB ?? NaN;
      const afterFirstMinute = samples[name].filter((p) => p.second >= 60).map((p) => p.rssKiB);
      result[name] = {
        ...figures(report, media, ready[name], stopAt),
        rssAfter1MinMiB: at(60) / 1024,
        rssAtEndMiB: at(totalSeconds) / 1024,
        rssMaxAfter1MinMiB: Math.max(...afterFirstMinute) / 1024,
        growthKiBPerMinute: growthPerMinute(samples[name]),
        samples: samples[name],
      };
    }
    return result;
  } finally {
    for (const run of Object.values(runs)) run.child.kill('SIGKILL');
    fs.rmSync(directory, { recursive: true, force: true });
  }
}

function table(results) {
  const perRound = (name, key) => results.map((r) => r[name][key]);
  const ratios = (key, ours = 'recorder') =>
    results.map((r) => r[ours][key] / r.ffmpeg[key]);
  const rows = [
    ['CPU seconds per recorded minute', 'cpuSecondsPerMinute', 'recorder', 3],
    ['peak resident memory (MiB)', 'peakRssMiB', 'recorder', 3],
    ['launch to "READY" / to first packet (ms)', 'launchToReadyMs', 'recorder', 3],
    ['"stop" / "q" to exit, file finalised (ms)', 'stopToExitMs', 'recorder', 3],
    ['stop file created to exit (ms; anchor: "q" to exit)', 'stopToExitMs', 'stopFile', 3],
  ];
  const lines = [
    '| measure | loopback-recorder | ffmpeg | ratio recorder/ffmpeg |',
    '|---|---|---|---|',
  ];
  for (const [label, key, ours, digits] of rows) {
    lines.push(
      `| ${label} | ${medianAndRange(summary(perRound(ours, key)), digits)} | ` +
        `${medianAndRange(summary(perRound('ffmpeg', key)), digits)} | ` +
        `${medianAndRange(summary(ratios(key, ours)), 3)} |`,
    );
  }
  return lines.join('\n');
}

function longTable(long, minutes) {
  // An AAC frame is 1024 samples: 46.875 frames a second at 48 kHz.
  const framesPerMinute = (48000 / 1024) * 60;
  const names = ['recorder', 'ffmpeg', 'ffmpegFragmented'];
  const cells = (value) => names.map((name) => value(long[name])).join(' | ');
  return [
    `| one ${minutes}-minute recording | loopback-recorder | ffmpeg | ffmpeg, fragmented MP4 |`,
    '|---|---|---|---|',
    `| resident memory after 1 min (MiB) | ${cells((r) => format(r.rssAfter1MinMiB))} |`,
    `| resident memory after ${minutes} min (MiB) | ${cells((r) => format(r.rssAtEndMiB))} |`,
    `| ratio ${minutes} min / 1 min | ${cells((r) => format(r.rssAtEndMiB / r.rssAfter1MinMiB))} |`,
    `| growth from minute 1 on, least squares (KiB per minute) | ${cells((r) => format(r.growthKiBPerMinute))} |`,
    `| the same per AAC frame written (bytes) | ${cells((r) => format((r.growthKiBPerMinute * 1024) / framesPerMinute))} |`,
    `| CPU seconds per recorded minute | ${cells((r) => format(r.cpuSecondsPerMinute))} |`,
    `| recorded (s), file finalised | ${cells((r) => `${format(r.recordedSeconds, 5)}, ${r.finalised}`)} |`,
  ].join('\n');
}

const server = new PulseServer(sinkName, build);
process.on('exit', () => server.stop());
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130));
await server.start();

const results = [];
for (let i = 0; i < rounds; i++) {
  const result = await round(server, i);
  results.push(result);
  console.error(
    `round ${i + 1}/${rounds}: ` +
      Object.entries(result)
        .map(([name, r]) => `${name} status ${r.status} finalised ${r.finalised} ` +
          `cpu/min ${format(r.cpuSecondsPerMinute)} peak ${format(r.peakRssMiB)} MiB ` +
          `ready ${format(r.launchToReadyMs)} ms stop ${format(r.stopToExitMs)} ms`)
        .join('; '),
  );
}
const long = longMinutes > 0 ? await longRun(server, longMinutes) : null;

const everyFileFinalised =
  results.every((r) => Object.values(r).every((x) => x.finalised && x.status === 0)) &&
  (!long || Object.values(long).every((x) => x.finalised && x.status === 0));
const output = [
  `### loopback-recorder against ffmpeg: ${rounds} rounds of ${recordSeconds} s, median (min–max)`,
  '',
  table(results),
  '',
  `Every file finalised (one AAC track, 48 kHz, 2 channels, read back by ffprobe) and every exit status 0: ${everyFileFinalised}.`,
];
if (long) {
  output.push('', `### Resident memory over one ${longMinutes}-minute recording`, '', longTable(long, longMinutes));
}
console.log(output.join('\n'));
if (options.json) {
  fs.writeFileSync(options.json, JSON.stringify({ rounds: results, long }, null, 2));
}
// The server's children would keep Node.js running for good.
server.stop();
process.exitCode = everyFileFinalised ? 0 : 1;
