// Benchmark of the terminal relay against `cat`, both measured in this run on real
// pseudo-terminals (tests/e2e/pty_driver.py):
//   - throughput: SIZE_MIB of text written by `cat` inside the fake agent and relayed by
//     `vn-cli local exec` to a pty, against `cat` of the same file straight to a raw pty
//     (wall time, and CPU time of the vn-cli or cat process itself);
//   - keystroke round trip: a key typed on the pty until it comes back on it, through
//     vn-cli, the agent and an echoing `cat`, against a `cat` on the pty itself.
// Usage: node tests/bench/relay_bench.mjs path/to/vn-cli [SIZE_MIB] [RUNS]
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, openSync, writeSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { spawnPty } from '../e2e/pty.mjs';
import { startAgent } from '../fakes/agent.mjs';

const bin = resolve(process.argv[2] ?? 'build/vn-cli');
const sizeMiB = Number(process.argv[3] ?? 100);
const runs = Number(process.argv[4] ?? 3);

const work = mkdtempSync(join(tmpdir(), 'vn-relay-bench-'));
const home = join(work, 'home');
const cfg = join(home, '.velnora/vn-cli');
mkdirSync(join(cfg, 'cookies'), { recursive: true });

// Text of printable lines, as a build log would be.
const data = join(work, 'data.txt');
{
  const fd = openSync(data, 'w');
  const line = 'relay benchmark line 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\n';
  const block = Buffer.from(line.repeat(Math.floor((1 << 20) / line.length) + 1)).subarray(0, 1 << 20);
  for (let i = 0; i < sizeMiB; i++) writeSync(fd, block);
  closeSync(fd);
}
const bytes = sizeMiB << 20;

const agent = await startAgent({ apiKey: 'BENCH', token: 'bench-token' });
const rec = (o) => ({
  alias: '', serverurl: '', token: '', is_admin: false, localbuilder_url: '', pkgsdir: '', sourcesdir: '',
  localbuilder_root_dir: '', ...o,
});
writeFileSync(join(cfg, 'access_token.json'), JSON.stringify([rec({ alias: 'default', serverurl: 'http://127.0.0.1:9', token: 't', localbuilder_root_dir: '/tmp' })]));
writeFileSync(join(cfg, 'local_builder.json'), JSON.stringify([rec({ alias: 'local_builder', serverurl: agent.url, token: 'bench-token' })]));
writeFileSync(join(cfg, 'vn-cli-config.json'), '{}');
const env = { VN_LOCALBUILDER_APIKEY: 'BENCH' };

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

async function throughput(args, opts) {
  const r = await spawnPty(args, { home, env, sink: true, timeoutMs: 600000, ...opts }).exited;
  if (r.code !== 0 || r.bytes < bytes) throw new Error(`${args.join(' ')}: status ${r.code}, ${r.bytes} bytes`);
  return r;
}

async function roundtrip(args, opts) {
  const p = spawnPty(args, { home, env, ...opts });
  await p.waitFor('ready');
  await new Promise((r) => setTimeout(r, 300));
  const delays = await p.roundtrip(50, 'k');
  p.signal('KILL');
  await p.exited;
  if (delays.length < 50) throw new Error(`${args.join(' ')}: only ${delays.length} round trips`);
  return median(delays);
}

try {
  const cat = [];
  const relay = [];
  for (let i = 0; i < runs; i++) {
    cat.push(await throughput([data], { bin: 'cat', raw: true }));
    relay.push(await throughput(['local', 'exec', '-w', '/tmp', '--', `cat ${data}`], {}));
  }
  const w = (rs) => median(rs.map((r) => r.wall));
  const c = (rs) => median(rs.map((r) => r.cpu));
  console.log(`relay of ${sizeMiB} MiB to a pty, median of ${runs} runs:`);
  console.log(`  cat      wall ${w(cat).toFixed(3)} s   cpu ${c(cat).toFixed(3)} s`);
  console.log(`  vn-cli   wall ${w(relay).toFixed(3)} s   cpu ${c(relay).toFixed(3)} s`);
  console.log(`  ratio    wall x${(w(relay) / w(cat)).toFixed(1)}   cpu x${(c(relay) / c(cat)).toFixed(1)}`);

  const catRt = await roundtrip(['-c', 'echo ready; exec cat'], { bin: 'sh', raw: true });
  const relayRt = await roundtrip(['local', 'exec', '-w', '/tmp', '--', 'echo ready; exec cat'], {});
  console.log('keystroke round trip, median of 50:');
  console.log(`  cat      ${catRt.toFixed(3)} ms`);
  console.log(`  vn-cli   ${relayRt.toFixed(3)} ms   ratio x${(relayRt / catRt).toFixed(1)}`);
} finally {
  await agent.close();
  rmSync(work, { recursive: true, force: true });
}
