// The stand-in service as a program for end-to-end tests: on 127.0.0.1, a free port, stopped
// through its child handle.
//
//   const standin = await startStandin(scriptFile);   // kavri-standin --port 0 --script FILE
//   standin.base                                     // "http://127.0.0.1:PORT"
//   await standin.requests()                         // what it received, as JSON
//   await standin.script(rules)                      // more rules, as --script takes them
// With { port }, the stand-in takes that port, waiting (bounded) while another test holds it.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { until } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const standinBin = () => process.env.KAVRI_STANDIN
  ?? path.join(path.dirname(process.env.KAVRI_BIN ?? '.'), 'tests', 'standin', 'kavri-standin');

function spawnStandin(args) {
  const child = spawn(standinBin(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let ended = false;
  child.stdout.on('data', (d) => { out += d; });
  const exited = new Promise((resolve) => child.once('exit', () => { ended = true; resolve(); }));
  return { child, exited, out: () => out, ended: () => ended };
}

export async function startStandin(scriptFile, { port: wanted = 0, waitMs = 300000 } = {}) {
  const args = ['--port', String(wanted), ...(scriptFile ? ['--script', scriptFile] : [])];
  const deadline = Date.now() + waitMs;
  let run = spawnStandin(args);
  let port;
  try {
    // A fixed port is shared by the tests of the test build: one that finds it taken waits its turn.
    while (wanted && Date.now() < deadline) {
      await until(() => run.ended() || /^\d+\n/.test(run.out()), { timeoutMs: 30000, what: 'the stand-in to start' });
      if (!run.ended()) break;
      await sleep(1000);
      run = spawnStandin(args);
    }
    port = await until(() => run.out().match(/^(\d+)\n/)?.[1], { timeoutMs: 30000, what: 'the stand-in port' });
  } catch (error) {
    run.child.kill('SIGKILL');  // one that never told its port is stopped all the same
    throw error;
  }
  const { child, exited } = run;
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    requests: async () => (await fetch(`${base}/__standin/requests`)).json(),
    // What it printed: "sent chunk <index> <ms on the monotonic clock>" for each streamed piece.
    output: () => run.out(),
    async script(rules) {
      const r = await fetch(`${base}/__standin/script`, { method: 'POST', body: JSON.stringify(rules) });
      if (r.status !== 204) throw new Error(`the stand-in refused the script: ${r.status}`);
    },
    // Through the child's handle, which signals it only until it has been reaped; the port is
    // free once it has ended.
    async stop() {
      if (!child.kill('SIGTERM')) return;
      if (!(await Promise.race([exited.then(() => true), sleep(10000)]))) child.kill('SIGKILL');
      await exited;
    },
  };
}
