// The benchmarks' private PulseAudio server: the tests' own fixture, through
// corvan-sound-server (tests/fixtures), with one null sink that the fixture
// keeps prompt and that plays a steady tone, so that every capture client
// records real audio from its first buffer on.
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';

export class PulseServer {
  constructor(sinkName, build) {
    this.sinkName = sinkName;
    this.tool = path.join(build, 'tests', 'corvan-sound-server');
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
    // It runs until its standard input ends or it is sent SIGTERM.
    this.child = spawn(this.tool, ['--sink', this.sinkName], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: this.child.stdout });
    const line = await new Promise((resolve, reject) => {
      lines.once('line', resolve);
      this.child.once('exit', (code) => reject(new Error(`${this.tool} exited with ${code}`)));
      this.child.once('error', reject);
    });
    if (!line.startsWith('PULSE_SERVER=')) throw new Error(`${this.tool} said: ${line}`);
    this.server = line.slice('PULSE_SERVER='.length);
    // module-sine plays for as long as the benchmark runs, without a file behind it.
    this.pactl('load-module', 'module-sine', `sink=${this.sinkName}`, 'frequency=440');
  }

  stop() {
    if (this.child && this.child.exitCode === null) this.child.kill('SIGTERM');
    this.child = undefined;
  }
}
