// A private PulseAudio server for the benchmarks, in a temporary directory of
// its own, with one null sink that is kept prompt by a silent low-latency
// stream and that plays a steady tone, so that every capture client records
// real audio from its first buffer on.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

function accepts(socketPath) {
  return new Promise((resolve) => {
    const socket = net.connect(socketPath);
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

export class PulseServer {
  constructor(sinkName) {
    this.sinkName = sinkName;
    this.children = [];
  }

  // The environment of a client of this server.
  environment() {
    return { ...process.env, PULSE_SERVER: this.server };
  }

  pactl(...args) {
    const result = spawnSync('pactl', [`--server=${this.server}`, ...args], {
      encoding: 'utf8',
      env: this.environment(),
    });
    if (result.status !== 0) {
      throw new Error(`pactl ${args.join(' ')} failed: ${result.stderr}`);
    }
    return result.stdout;
  }

  async start() {
    // A unix socket path has room for about 100 bytes: keep the directory short.
    const base = os.tmpdir().length > 60 ? '/tmp' : os.tmpdir();
    this.directory = fs.mkdtempSync(path.join(base, 'corvan-bench-pulse-'));
    for (const sub of ['runtime', 'config', 'state']) {
      fs.mkdirSync(path.join(this.directory, sub));
    }
    const socketPath = path.join(this.directory, 'native');
    this.server = `unix:${socketPath}`;
    const log = fs.openSync(path.join(this.directory, 'pulseaudio.log'), 'w');
    const daemon = spawn(
      'pulseaudio',
      [
        '-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=false', '--system=false',
        '--realtime=false', '--high-priority=false', '--no-cpu-limit=true', '--log-target=stderr',
        `--load=module-null-sink sink_name=${this.sinkName}`,
        `--load=module-native-protocol-unix auth-anonymous=1 socket=${socketPath}`,
      ],
      {
        stdio: ['ignore', log, log],
        env: {
          PATH: process.env.PATH ?? '/usr/bin:/bin',
          HOME: this.directory,
          XDG_RUNTIME_DIR: path.join(this.directory, 'runtime'),
          XDG_CONFIG_HOME: path.join(this.directory, 'config'),
          PULSE_RUNTIME_PATH: path.join(this.directory, 'runtime'),
          PULSE_STATE_PATH: path.join(this.directory, 'state'),
        },
      },
    );
    fs.closeSync(log);
    this.children.push(daemon);
    const deadline = Date.now() + 30_000;
    while (!(await accepts(socketPath))) {
      if (daemon.exitCode !== null || Date.now() > deadline) {
        throw new Error(
          `pulseaudio did not start:\n${fs.readFileSync(path.join(this.directory, 'pulseaudio.log'), 'utf8')}`,
        );
      }
      await sleep(10);
    }
    await this.keepPrompt();
    this.pactl('load-module', 'module-sine', `sink=${this.sinkName}`, 'frequency=440');
  }

  // An idle null sink renders in blocks of about two seconds; a silent stream
  // with a short latency makes it run in small blocks, as a sound card does.
  async keepPrompt() {
    this.children.push(
      spawn(
        'pacat',
        [
          '--playback', `--server=${this.server}`, `--device=${this.sinkName}`, '--raw',
          '--latency-msec=80', '--stream-name=corvan-keeper', '/dev/zero',
        ],
        { stdio: 'ignore', env: this.environment() },
      ),
    );
    const sinkIndex = this.pactl('list', 'short', 'sinks')
      .split('\n')
      .map((line) => line.split('\t'))
      .find((fields) => fields[1] === this.sinkName)?.[0];
    const deadline = Date.now() + 30_000;
    for (;;) {
      const attached = this.pactl('list', 'short', 'sink-inputs')
        .split('\n')
        .some((line) => line.split('\t')[1] === sinkIndex);
      if (attached) break;
      if (Date.now() > deadline) throw new Error('the keeper stream did not attach');
      await sleep(5);
    }
    // Resuming restarts the sink's clock at the keeper's short latency at once.
    this.pactl('suspend-sink', this.sinkName, '1');
    this.pactl('suspend-sink', this.sinkName, '0');
  }

  stop() {
    for (const child of this.children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
    this.children = [];
    if (this.directory) fs.rmSync(this.directory, { recursive: true, force: true });
    this.directory = undefined;
  }
}
