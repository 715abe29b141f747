// Benchmark (not a test: it asserts nothing) of a cookie file grown by a factory that hands out
// new names: `vn-cli misc version` on the fake factory with a cookie file of N cookies (the
// session plus N-2 others, restored before every run, since each run writes back at most 200),
// next to the same command with the session cookies alone, in the same run. A reader linear in
// the file takes ten times the extra time for ten times the cookies; a quadratic one a hundred.
// Prints the median wall time and the largest peak RSS over RUNS runs (7 by default). Needs
// /usr/bin/time (Debian package "time").
//
//   node tests/bench/cookies_bench.mjs [path/to/vn-cli]      (default: build/vn-cli)
//   SIZES=4000,40000,400000 RUNS=5 node tests/bench/cookies_bench.mjs
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const bin = resolve(process.argv[2] ?? join(here, '..', '..', 'build', 'vn-cli'));
const sizes = (process.env.SIZES ?? '4000,40000,400000').split(',').map(Number);
const runs = Number(process.env.RUNS ?? 7);

const f = await startFactory({ events: false });
const home = mkdtempSync(join(tmpdir(), 'vn-bench-cookies-'));
const dir = join(home, '.velnora/vn-cli');
mkdirSync(join(dir, 'cookies'), { recursive: true });
const record = { alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN, is_admin: false, localbuilder_url: '', pkgsdir: '', sourcesdir: '', localbuilder_root_dir: '' };
writeFileSync(join(dir, 'access_token.json'), JSON.stringify([record], null, '\t'), { mode: 0o600 });
const cookieFile = join(dir, 'cookies', 'default_cookie_file.gb');

function timed(args) {
  const timing = join(home, 'time');
  return new Promise((ok, ko) => {
    execFile('/usr/bin/time', ['-f', '%e %M', '-o', timing, ...args], { env: { PATH: process.env.PATH, HOME: home }, cwd: home }, (err, _out, stderr) =>
      err ? ko(new Error(stderr || String(err))) : ok(readFileSync(timing, 'utf8').trim().split(/\s+/).map(Number)),
    );
  });
}

// /usr/bin/time shows hundredths of a second: the wall time is taken here, RSS from it.
async function measure(text) {
  const times = [];
  let peak = 0;
  for (let r = 0; r < runs; r++) {
    writeFileSync(cookieFile, text, { mode: 0o600 });
    const start = process.hrtime.bigint();
    const [, kib] = await timed([bin, 'misc', 'version']);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    peak = Math.max(peak, kib);
  }
  times.sort((a, b) => a - b);
  return { ms: times[Math.floor(times.length / 2)], peak };
}

try {
  // The first run saves the session; that file is the anchor.
  await timed([bin, 'misc', 'version']);
  const session = JSON.parse(readFileSync(cookieFile, 'utf8'));
  const anchor = await measure(JSON.stringify(session, null, '\t'));
  console.log(`misc version with a cookie file of N cookies, median of ${runs} runs:`);
  const row = (label, m) =>
    `  ${label.padEnd(18)} ${m.ms.toFixed(1).padStart(8)} ms  ${(m.ms / anchor.ms).toFixed(2).padStart(6)}x  peak RSS ${(m.peak / 1024).toFixed(1)} MiB`;
  console.log(row(`${session.length} (anchor)`, anchor));
  let prev = null;
  for (const n of sizes) {
    const flood = Array.from({ length: n - session.length }, (_, i) => ({ name: `flood${i}`, value: `v${i}` }));
    const m = await measure(JSON.stringify([...session, ...flood], null, '\t'));
    let growth = '';
    if (prev) growth = `  extra time x${((m.ms - anchor.ms) / Math.max(prev.m.ms - anchor.ms, 0.1)).toFixed(1)} for x${(n / prev.n).toFixed(0)} cookies`;
    console.log(row(String(n), m) + growth);
    prev = { n, m };
  }
} finally {
  rmSync(home, { recursive: true, force: true });
  await f.close();
}
