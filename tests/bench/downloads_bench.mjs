// Benchmark (not a test: it asserts nothing) of the two large downloads, each next to the host
// tools doing the same work in the same run:
// - `vn-cli applications builds download` of one artefact of SIZE_MIB MiB (1024 by default)
//   streamed by a result host on loopback, against curl fetching the same address;
// - `vn-cli applications files download` of a branch of FILES files (10,000 by default), against
//   curl fetching the same archive and tar extracting it.
// Prints the best elapsed time and the largest peak RSS over RUNS runs (3 by default). Needs
// /usr/bin/time (Debian package "time"), curl and tar.
//
//   node tests/bench/downloads_bench.mjs [path/to/vn-cli]      (default: build/vn-cli)
//   SIZE_MIB=256 FILES=2000 RUNS=5 node tests/bench/downloads_bench.mjs
import { execFile } from 'node:child_process';
import http from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { IDS } from '../fakes/factory_routes/_lib.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const bin = resolve(process.argv[2] ?? join(here, '..', '..', 'build', 'vn-cli'));
const sizeMiB = Number(process.env.SIZE_MIB ?? 1024);
const nFiles = Number(process.env.FILES ?? 10000);
const runs = Number(process.env.RUNS ?? 3);

// A result host that streams sizeMiB MiB of a fixed pattern for any path.
const chunk = Buffer.alloc(1 << 20, 'v');
const blobHost = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(sizeMiB * chunk.length) });
  let left = sizeMiB;
  const pump = () => {
    while (left > 0) {
      left--;
      if (!res.write(chunk)) return res.once('drain', pump);
    }
    res.end();
  };
  pump();
});
await new Promise((ok) => blobHost.listen(0, '127.0.0.1', ok));
const blobURL = `http://127.0.0.1:${blobHost.address().port}/tasks`;

const f = await startFactory({ events: false });
const build = f.state.builds.items[0];
build.task.base_url = blobURL;
build.task.subtasks = [{ id: 1, label: 'build', results: { rpms: ['big.rpm'], logs: [], files: [], srpms: [], check_deps: [] } }];
const files = [];
for (let i = 0; i < nFiles; i++) {
  const content = Buffer.from(`file ${i}\n`.repeat(8)).toString('base64');
  files.push({ id: `b${i}`, url: '', type: 'file', lfs: false, executable: false, name: `d${i % 100}/f${i}.txt`, size: 64, content });
}
f.state.files.set(`${IDS.appHello}/main`, files);

const home = mkdtempSync(join(tmpdir(), 'vn-bench-downloads-'));
const dir = join(home, '.velnora/vn-cli');
mkdirSync(join(dir, 'cookies'), { recursive: true });
const record = { alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN, is_admin: false, localbuilder_url: '', pkgsdir: '', sourcesdir: '', localbuilder_root_dir: '' };
writeFileSync(join(dir, 'access_token.json'), JSON.stringify([record], null, '\t'), { mode: 0o600 });

// Runs a command under /usr/bin/time in home; resolves with [seconds, peak KiB]. The fakes run
// in this process: the child must not block it.
function timed(args, cwd = home) {
  const timing = join(home, 'time');
  return new Promise((resolve, reject) => {
    execFile('/usr/bin/time', ['-f', '%e %M', '-o', timing, ...args], { env: { PATH: process.env.PATH, HOME: home }, cwd, maxBuffer: 1 << 26 }, (err, _out, stderr) =>
      err ? reject(new Error(stderr || String(err))) : resolve(readFileSync(timing, 'utf8').trim().split(/\s+/).map(Number)),
    );
  });
}

async function best(label, make) {
  let t = Infinity;
  let m = 0;
  for (let r = 0; r < runs; r++) {
    const out = join(home, 'out');
    rmSync(out, { recursive: true, force: true });
    mkdirSync(out);
    const [s, kib] = await make(out);
    t = Math.min(t, s);
    m = Math.max(m, kib);
  }
  return { label, t, m };
}

const show = (x, bytes) =>
  `${x.label.padEnd(34)} best ${x.t.toFixed(2)} s${bytes ? ` (${(bytes / 1048576 / Math.max(x.t, 0.01)).toFixed(0)} MiB/s)` : ''}, peak RSS ${(x.m / 1024).toFixed(1)} MiB`;

try {
  const bytes = sizeMiB * chunk.length;
  const vnArt = await best('vn-cli builds download', (out) => timed([bin, 'applications', 'builds', 'download', build.id, '-d', out]));
  const curlArt = await best('curl', (out) => timed(['curl', '-sf', '-o', join(out, 'big.rpm'), `${blobURL}/big.rpm`]));
  console.log(`one artefact of ${sizeMiB} MiB, over ${runs} runs:`);
  console.log('  ' + show(vnArt, bytes));
  console.log('  ' + show(curlArt, bytes));
  console.log(`  ratio vn-cli / curl: ${(vnArt.t / Math.max(curlArt.t, 0.01)).toFixed(2)}`);

  const exportURL = `${f.url}/api/v1/applications/${IDS.appHello}/export?env=default&package_active_branch=`;
  const vnTree = await best('vn-cli files download', (out) => timed([bin, 'applications', 'files', 'download', 'hello', '-d', out]));
  const tarTree = await best('curl + tar', (out) =>
    timed(['sh', '-c', `curl -sf -H 'Authorization: Bearer ${DEFAULT_TOKEN}' '${exportURL}' | tar xzf - -C '${out}'`]),
  );
  console.log(`a branch of ${nFiles} files, over ${runs} runs:`);
  console.log('  ' + show(vnTree));
  console.log('  ' + show(tarTree));
  console.log(`  ratio vn-cli / (curl + tar): ${(vnTree.t / Math.max(tarTree.t, 0.01)).toFixed(2)}`);
} finally {
  rmSync(home, { recursive: true, force: true });
  await f.close();
  await new Promise((ok) => blobHost.close(ok));
}
