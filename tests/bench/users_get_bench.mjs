// Benchmark (not a test: it asserts nothing) of resolving one user among many: `vn-cli users
// get <pseudo>` as a user administrator against the fake factory holding USERS users (10,000
// by default). Prints the best elapsed time and the largest peak RSS over RUNS runs, and the
// requests one run sends. Needs /usr/bin/time (Debian package "time").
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

let best = Infinity;
let peak = 0;
let requests = 0;
try {
  for (let r = 0; r < runs; r++) {
    f.log.length = 0;
    const timing = join(home, 'time');
    // The fake runs in this process: the child must not block it, hence the asynchronous wait.
    await new Promise((resolve, reject) => {
      const env = { PATH: process.env.PATH, HOME: home };
      execFile('/usr/bin/time', ['-f', '%e %M', '-o', timing, bin, 'users', 'get', wanted], { env }, (err, _out, stderr) =>
        err ? reject(new Error(stderr || String(err))) : resolve(),
      );
    });
    const [t, m] = readFileSync(timing, 'utf8').trim().split(/\s+/).map(Number);
    best = Math.min(best, t);
    peak = Math.max(peak, m);
    requests = f.log.length;
  }
  console.log(`users get ${wanted} among ${users} users: best ${best.toFixed(2)} s over ${runs} runs, peak RSS ${(peak / 1024).toFixed(1)} MiB, ${requests} requests per run`);
} finally {
  rmSync(home, { recursive: true, force: true });
  await f.close();
}
