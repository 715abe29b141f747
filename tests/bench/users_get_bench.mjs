// Benchmark (not a test: it asserts nothing) of resolving one user among many: `vn-cli users
// get <pseudo>` as a user administrator against the fake factory holding USERS users (10,000
// by default). Prints the best elapsed time and the largest peak RSS over RUNS runs, the
// requests one run sends, and the ratio to curl fetching the same requests in the same run
// (one connection each, as vn-cli sends them), the runs interleaved. Needs /usr/bin/time
// (Debian package "time") and curl.
//
//   node tests/bench/users_get_bench.mjs [path/to/vn-cli]      (default: build/vn-cli)
//   USERS=10000 RUNS=5 node tests/bench/users_get_bench.mjs
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const bin = process.argv[2] ?? join(here, '..', '..', 'build', 'vn-cli');
const users = Number(process.env.USERS ?? 10000);
const runs = Number(process.env.RUNS ?? 5);

const f = await startFactory({ myRoles: 'userAdmin', events: false });
for (let i = 0; i < users; i++) {
  f.state.users.add({ pseudo: `user${String(i).padStart(5, '0')}`, email: `u${i}@velnora.test`, firstname: 'F', lastname: 'L', phone: '', disabled: false });
}
const wanted = `user${String(users - 1).padStart(5, '0')}`;

const home = mkdtempSync(join(tmpdir(), 'vn-bench-users-'));
const dir = join(home, '.velnora/vn-cli');
mkdirSync(join(dir, 'cookies'), { recursive: true });
const record = { alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN, is_admin: false, localbuilder_url: '', pkgsdir: '', sourcesdir: '', localbuilder_root_dir: '' };
writeFileSync(join(dir, 'access_token.json'), JSON.stringify([record], null, '\t'), { mode: 0o600 });

// The best elapsed time (s) and the peak RSS (KiB) of one run of cmd under /usr/bin/time. The
// fake runs in this process: the child must not block it, hence the asynchronous wait.
async function timed(cmd, args) {
  const timing = join(home, 'time');
  await new Promise((resolve, reject) => {
    const env = { PATH: process.env.PATH, HOME: home };
    execFile('/usr/bin/time', ['-f', '%e %M', '-o', timing, cmd, ...args], { env, maxBuffer: 1 << 30 }, (err, _out, stderr) =>
      err ? reject(new Error(stderr || String(err))) : resolve(),
    );
  });
  return readFileSync(timing, 'utf8').trim().split(/\s+/).map(Number);
}

const vn = { best: Infinity, peak: 0 };
const curl = { best: Infinity, peak: 0 };
let requests = [];
try {
  for (let r = 0; r < runs; r++) {
    f.log.length = 0;
    const [t, m] = await timed(bin, ['users', 'get', wanted]);
    vn.best = Math.min(vn.best, t);
    vn.peak = Math.max(vn.peak, m);
    requests = f.log.map((e) => `${f.url}${e.path}${e.query ? '?' + e.query : ''}`);

    // The anchor: the very requests vn-cli sent, each on a connection of its own.
    const auth = ['-H', 'Connection: close', '-H', `Authorization: Bearer ${DEFAULT_TOKEN}`];
    const args = ['-sS', '-o', '/dev/null', ...requests.flatMap((u, i) => (i ? ['--next', ...auth, u] : [...auth, u]))];
    const [tc, mc] = await timed('curl', args);
    curl.best = Math.min(curl.best, tc);
    curl.peak = Math.max(curl.peak, mc);
  }
  const mib = (k) => `${(k / 1024).toFixed(1)} MiB`;
  console.log(`users get ${wanted} among ${users} users on loopback (${requests.length} requests per run), best of ${runs} runs`);
  const row = (what, x) =>
    console.log(`  ${what.padEnd(24)} ${x.best.toFixed(2).padStart(6)} s   ratio to curl ${(x.best / Math.max(curl.best, 0.01)).toFixed(2).padStart(6)}   peak RSS ${mib(x.peak)}`);
  row('vn-cli users get', vn);
  row('curl, the same requests', curl);
} finally {
  rmSync(home, { recursive: true, force: true });
  await f.close();
}
