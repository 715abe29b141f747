// Benchmark of the live build monitor and of a long automatic-rebuild list, against the fake
// factory:
//   - `applications build` of an application with BUILDS distributions (one build each), whose
//     builds the fake takes through EVENTS build events in all (subtask updates, then "done"),
//     on a real pseudo-terminal (the whole block redrawn at every event) and off one (one line
//     per event): the time from the last event sent to the program's exit, and its CPU time;
//   - `autorebuilds list --nopager` of REBUILDS automatic rebuilds: wall time and peak memory.
// Not a test: it asserts only that the runs succeed.
// Usage: node tests/bench/builds_monitor_bench.mjs path/to/vn-cli [BUILDS] [EVENTS] [REBUILDS]
// Needs /usr/bin/time (package "time").
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { DISTRO_REF, IDS, NIL } from '../fakes/factory_routes/_lib.mjs';
import { newBuild } from '../fakes/factory_routes/builds.mjs';
import { spawnPty } from '../e2e/pty.mjs';
import { baseEnv } from '../e2e/helpers.mjs';

const bin = resolve(process.argv[2] ?? 'build/vn-cli');
const builds = Number(process.argv[3] ?? 300);
const events = Number(process.argv[4] ?? 3000);
const rebuilds = Number(process.argv[5] ?? 10000);

const work = mkdtempSync(join(tmpdir(), 'vn-builds-bench-'));
const home = join(work, 'home');
mkdirSync(join(home, '.velnora/vn-cli/cookies'), { recursive: true });
const f = await startFactory();
writeFileSync(
  join(home, '.velnora/vn-cli/access_token.json'),
  JSON.stringify([{ alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN, is_admin: false, localbuilder_url: '', pkgsdir: '', sourcesdir: '', localbuilder_root_dir: '' }]),
);

const hello = f.state.applications.get(IDS.appHello);
hello.distros = Array.from({ length: builds }, (_, i) => ({ ...DISTRO_REF, id: `22222222-2222-4222-8222-${String(i).padStart(12, '0')}`, slug: `velnora-${i}`, set: true }));
const perBuild = Math.max(1, Math.floor(events / builds));
f.state.buildPlan = (made) => {
  const steps = [];
  for (let round = 1; round < perBuild; round++)
    made.forEach((_, i) => steps.push({ build: i, status: 'building', event: 'subtask', subtasks: [{ label: 'srpm', state: 'done' }, { label: 'rpm', state: `step-${round}` }], delayMs: 0 }));
  made.forEach((_, i) => steps.push({ build: i, status: 'done', delayMs: 0 }));
  return steps;
};

// The moment the last event of the plan went out.
function lastEventAt() {
  const total = perBuild * builds;
  return new Promise((ok) => {
    const t = setInterval(() => {
      if ((f.state.buildPlayed ?? 0) >= total) {
        clearInterval(t);
        ok(performance.now());
      }
    }, 1);
  });
}

const timed = (file, args) => ['-f', '%e %U %S %M', '-o', file, bin, ...args];
const times = (file) => readFileSync(file, 'utf8').trim().split('\n').at(-1).split(' ').map(Number);

async function offTerminal() {
  f.state.buildPlayed = 0;
  const file = join(work, 'off');
  const last = lastEventAt();
  const child = spawn('/usr/bin/time', timed(file, ['applications', 'build', 'hello']), { env: baseEnv(home), stdio: ['ignore', 'ignore', 'inherit'] });
  const end = await new Promise((ok) => child.on('close', (code) => ok({ code, at: performance.now() })));
  if (end.code !== 0) throw new Error(`off a terminal: status ${end.code}`);
  return { after: end.at - (await last), cpu: times(file) };
}

async function onTerminal() {
  f.state.buildPlayed = 0;
  const file = join(work, 'on');
  const last = lastEventAt();
  const p = spawnPty(timed(file, ['applications', 'build', 'hello']), { home, rows: 50, cols: 200, sink: true, bin: '/usr/bin/time', timeoutMs: 600000 });
  const r = await p.exited;
  const at = performance.now();
  if (r.code !== 0) throw new Error(`on a terminal: status ${r.code}`);
  return { after: at - (await last), cpu: times(file), bytes: r.bytes };
}

const parent = { srpm_id: 0, application_id: IDS.appHello, application_slug: 'hello', project_id: IDS.projectAlpha, project_slug: 'alpha', env_name: 'default', image_id: NIL, image_slug: '' };
async function rebuildList() {
  for (let i = 0; i < rebuilds; i++) newBuild(f.state, { parent, status: 'open', started_by_other: true });
  const file = join(work, 'list');
  const child = spawn('/usr/bin/time', timed(file, ['autorebuilds', 'list', '--nopager']), { env: baseEnv(home), stdio: ['ignore', 'pipe', 'inherit'] });
  let lines = 0;
  child.stdout.on('data', (d) => (lines += d.toString().split('\n').length - 1));
  const code = await new Promise((ok) => child.on('close', ok));
  if (code !== 0 || lines < rebuilds) throw new Error(`autorebuilds list: status ${code}, ${lines} lines`);
  // The same pages fetched by curl, one connection each as vn-cli does: what the fake itself costs.
  const pages = Math.ceil(rebuilds / 50);
  const filter = encodeURIComponent('started_by_other==true AND status<~>free,open,assigned');
  const t0 = performance.now();
  const curl = spawn('curl', ['-sS', '-o', '/dev/null', '-H', 'Connection: close', '-H', `Authorization: Bearer ${DEFAULT_TOKEN}`, `${f.url}/api/v1/builds?filters=${filter}&page=[1-${pages}]&per_page=50`], { stdio: 'inherit' });
  await new Promise((ok) => curl.on('close', ok));
  return [...times(file), (performance.now() - t0) / 1000];
}

try {
  const off = await offTerminal();
  const on = await onTerminal();
  const [wall, , , rss, curlWall] = await rebuildList();
  console.log(`applications build: ${builds} builds, ${perBuild * builds} events`);
  console.log(`  off a terminal: exit ${off.after.toFixed(0)} ms after the last event, CPU ${(off.cpu[1] + off.cpu[2]).toFixed(2)} s`);
  console.log(`  on a terminal:  exit ${on.after.toFixed(0)} ms after the last event, CPU ${(on.cpu[1] + on.cpu[2]).toFixed(2)} s, ${(on.bytes / 1048576).toFixed(1)} MiB written`);
  console.log(`autorebuilds list --nopager of ${rebuilds}: ${wall.toFixed(2)} s, peak RSS ${(rss / 1024).toFixed(1)} MiB (curl, the same pages: ${curlWall.toFixed(2)} s)`);
} finally {
  await f.close();
  rmSync(work, { recursive: true, force: true });
}
