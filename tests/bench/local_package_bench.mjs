// Benchmark (not a test: it asserts nothing) of the package commands on large trees:
// - `local package fetch` of a branch whose archive holds one incompressible file of SIZE_MIB
//   MiB (200 by default): download, removal of the old tree, extraction and checksums;
// - `local package status` and `local package commit` on a gitpkg of FILES files (2,000 by
//   default), every file modified, so commit uploads them all in one request.
// Prints the elapsed time and peak RSS of each run. Needs /usr/bin/time (Debian package "time").
//
//   node tests/bench/local_package_bench.mjs [path/to/vn-cli]      (default: build/vn-cli)
//   SIZE_MIB=50 FILES=500 node tests/bench/local_package_bench.mjs
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { IDS } from '../fakes/factory_routes/_lib.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const bin = resolve(process.argv[2] ?? join(here, '..', '..', 'build', 'vn-cli'));
const sizeMiB = Number(process.env.SIZE_MIB ?? 200);
const nFiles = Number(process.env.FILES ?? 2000);

const f = await startFactory({ events: false });
const home = mkdtempSync(join(tmpdir(), 'vn-bench-pkg-'));
const dir = join(home, '.velnora/vn-cli');
mkdirSync(join(dir, 'cookies'), { recursive: true });
const record = { alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN, is_admin: false, localbuilder_url: '', pkgsdir: '', sourcesdir: '', localbuilder_root_dir: '' };
writeFileSync(join(dir, 'access_token.json'), JSON.stringify([record], null, '\t'), { mode: 0o600 });
writeFileSync(join(dir, 'vn-cli-config.json'), JSON.stringify({ pkgsdir: '~/pkgs', sourcesdir: '~/sources' }), { mode: 0o600 });
mkdirSync(join(home, 'pkgs'));
mkdirSync(join(home, 'sources'));
const gitpkg = join(home, 'pkgs', 'alpha', 'hello');

function timed(args) {
  const timing = join(home, 'time');
  return new Promise((ok, ko) => {
    execFile('/usr/bin/time', ['-f', '%e %M', '-o', timing, bin, ...args], { env: { PATH: process.env.PATH, HOME: home }, cwd: home, maxBuffer: 1 << 26 }, (err, _out, stderr) =>
      err ? ko(new Error(stderr || String(err))) : ok(readFileSync(timing, 'utf8').trim().split(/\s+/).map(Number)),
    );
  });
}
const show = (label, [s, kib]) => console.log(`  ${label.padEnd(40)} ${s.toFixed(2)} s, peak RSS ${(kib / 1024).toFixed(1)} MiB`);

try {
  const file = (name, buf) => ({ id: name, url: '', type: 'file', lfs: false, executable: false, name, size: buf.length, content: buf.toString('base64') });
  f.state.files.set(`${IDS.appHello}/main`, [file('big.bin', randomBytes(sizeMiB << 20))]);
  console.log(`fetch of an archive of ${sizeMiB} MiB:`);
  show('vn-cli local package fetch', await timed(['local', 'package', 'fetch', 'hello', '-g']));
  show('vn-cli local package fetch (tree replaced)', await timed(['local', 'package', 'fetch', 'hello', '-g']));

  const many = [];
  for (let i = 0; i < nFiles; i++) many.push(file(`f${i}.txt`, Buffer.from(`file ${i}\n`.repeat(64))));
  f.state.files.set(`${IDS.appHello}/main`, many);
  await timed(['local', 'package', 'fetch', 'hello', '-g']);
  for (let i = 0; i < nFiles; i++) writeFileSync(join(gitpkg, `f${i}.txt`), `changed ${i}\n`);
  console.log(`a gitpkg of ${nFiles} files, all modified:`);
  show('vn-cli local package status', await timed(['local', 'package', 'status', 'hello']));
  show('vn-cli local package commit', await timed(['--nonblocking', 'local', 'package', 'commit', 'hello']));
  show('vn-cli local package status (clean)', await timed(['local', 'package', 'status', 'hello']));
} finally {
  rmSync(home, { recursive: true, force: true });
  await f.close();
}
