// The stand-in service as a program for end-to-end tests: on 127.0.0.1, a free port, stopped by
// its pid.
//
//   const standin = await startStandin(scriptFile);   // kavri-standin --port 0 --script FILE
//   standin.base                                     // "http://127.0.0.1:PORT"
//   await standin.requests()                         // what it received, as JSON
import { spawn } from 'node:child_process';
import path from 'node:path';
import { until } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const standinBin = () => process.env.KAVRI_STANDIN
  ?? path.join(path.dirname(process.env.KAVRI_BIN ?? '.'), 'tests', 'standin', 'kavri-standin');

export async function startStandin(scriptFile) {
  const args = ['--port', '0', ...(scriptFile ? ['--script', scriptFile] : [])];
  const child = spawn(standinBin(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const port = await until(() => out.match(/^(\d+)\n/)?.[1], { timeoutMs: 10000, what: 'the stand-in port' });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    requests: async () => (await fetch(`${base}/__standin/requests`)).json(),
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      process.kill(child.pid, 'SIGTERM');
      if (!(await Promise.race([exited.then(() => true), sleep(5000)]))) process.kill(child.pid, 'SIGKILL');
    },
  };
}
