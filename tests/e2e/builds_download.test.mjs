// Build logs and artefacts: one directory per subtask, which lists are fetched, failed files,
// zipped logs (staging, empty runs, an existing tmp_zip_dir), hostile labels and names, and the
// credentials each result host gets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { artefact, startArtefactHost } from '../fakes/factory_routes/audits.mjs';
import { world } from './projects_world.mjs';

const errors = (stderr) => stderr.split('\n').filter((l) => l.startsWith('Error:')).join('\n') + '\n';
const tree = (dir) => readdirSync(dir, { recursive: true }).sort();
const zipNames = (path) =>
  JSON.parse(execFileSync('python3', ['-c', 'import sys, zipfile, json; print(json.dumps(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))', path], { encoding: 'utf8' }));

// The fake's first build (hello, done) with three subtasks whose files lie on the factory's own
// result host.
async function buildWorld(t) {
  const w = await world(t);
  const b = w.f.state.builds.items[0];
  const base = `tasks/${b.id}`;
  b.task.base_url = `${w.f.url}/api/v1/artefacts/${base}`;
  b.task.subtasks = [
    { id: 1, label: 'build x86_64', results: { srpms: ['hello.src.rpm'], check_deps: ['deps.txt'], rpms: ['rpms/hello-1.0.x86_64.rpm'], logs: ['build.log', 'root.log'], files: [] } },
    { id: 2, label: '../x', results: { srpms: [], check_deps: [], rpms: [], logs: ['state.log'], files: [] } },
    { id: 3, label: 'srpm', results: { srpms: ['hello.src.rpm'], check_deps: [], rpms: [], logs: [], files: [] } },
  ];
  for (const name of ['hello.src.rpm', 'deps.txt', 'rpms/hello-1.0.x86_64.rpm', 'build.log', 'root.log', 'state.log'])
    w.f.state.artefacts.set(`${base}/${name}`, artefact(`${name} of ${b.id}\n`));
  return { ...w, b, base, B: b.id };
}

test('builds logs and download: directories per subtask, the lists fetched, nothing-available lines', async (t) => {
  const { f, home, vn, B } = await buildWorld(t);
  const r = await vn(['applications', 'builds', 'logs', B, '-d', 'out']);
  assert.equal(r.code, 0, r.stderr);
  const out = join(home, 'out');
  assert.equal(
    r.stdout,
    '------ Retrieving build logs files -----\n' +
      'Downloading logs for subtask "build x86_64"...\n' +
      'Downloading logs for subtask "../x"...\n' +
      'No logs available for subtask "srpm"\n' +
      `The build logs for build "${B}" are available in: ${out}\n`,
  );
  // A label with a blank or a "/" is one directory below the target, never a way out of it.
  assert.deepEqual(tree(out), ['.._x', '.._x/state.log', 'build_x86_64', 'build_x86_64/build.log', 'build_x86_64/root.log']);
  assert.equal(readFileSync(join(out, 'build_x86_64/root.log'), 'utf8'), `root.log of ${B}\n`);
  assert.equal(existsSync(join(home, 'x')), false);

  // Artefacts of an application: its rpms, never the srpms nor the check_deps lists.
  f.log.length = 0;
  const d = await vn(['apps', 'builds', 'download', B, '-d', 'rpms']);
  assert.equal(d.code, 0, d.stderr);
  assert.equal(
    d.stdout,
    '------ Retrieving build artefact file(s) -----\n' +
      'Downloading artefact for subtask "build x86_64"...\n' +
      'No artefact available for subtask "../x"\n' +
      'No artefact available for subtask "srpm"\n' +
      `Artefact file(s) for build "${B}" available in: ${join(home, 'rpms')}\n`,
  );
  assert.deepEqual(tree(join(home, 'rpms')), ['build_x86_64', 'build_x86_64/hello-1.0.x86_64.rpm']);
  assert.deepEqual(f.log.filter((e) => e.path.includes('/artefacts/')).map((e) => e.path), [`/api/v1/artefacts/tasks/${B}/rpms/hello-1.0.x86_64.rpm`]);

  // An application names its latest build, whatever its outcome (here the failed one after B).
  const latest = await vn(['apps', 'builds', 'download', 'hello', '-d', 'rpms']);
  assert.equal(latest.code, 0, latest.stderr);
  assert.ok(latest.stdout.endsWith(`Artefact file(s) for build "${f.state.builds.items[1].id}" available in: ${join(home, 'rpms')}\n`), latest.stdout);
});

test('builds logs: a 404 file, names that would land elsewhere, the final line and the error', async (t) => {
  const { f, home, vn, b, base, B } = await buildWorld(t);
  const out = join(home, 'out');
  mkdirSync(join(out, 'build_x86_64'), { recursive: true });
  writeFileSync(join(out, 'build_x86_64/root.log'), 'OLD');
  f.state.artefacts.set(`${base}/root.log`, artefact('gone', 404));
  b.task.subtasks[1].results.logs = ['a/..', 'state.log'];
  const r = await vn(['applications', 'builds', 'logs', B, '-d', 'out']);
  assert.equal(r.code, 1);
  const url = `${f.url}/api/v1/artefacts/${base}`;
  assert.equal(
    r.stdout,
    '------ Retrieving build logs files -----\n' +
      'Downloading logs for subtask "build x86_64"...\n' +
      'A problem appeared while downloading "build x86_64": invalid endpoint or API call\n' +
      `A problem appeared while downloading "build x86_64": 404 status received during download attempt on ${url}/root.log\n` +
      'Downloading logs for subtask "../x"...\n' +
      'A problem appeared while downloading "../x": the file name "a/.." does not end with a name that can be written locally\n' +
      'No logs available for subtask "srpm"\n' +
      `The build logs for build "${B}" are available in: ${out}\n`,
  );
  assert.equal(errors(r.stderr), 'Error: at least one error appeared during the download(s)\n');
  assert.equal(readFileSync(join(out, 'build_x86_64/root.log'), 'utf8'), 'OLD');
  assert.deepEqual(tree(out), ['.._x', '.._x/state.log', 'build_x86_64', 'build_x86_64/build.log', 'build_x86_64/root.log']);
});

test('builds logs --zip: only the archive is left, an existing tmp_zip_dir is untouched, nothing to zip fails', async (t) => {
  const { f, home, vn, b, B } = await buildWorld(t);
  const out = join(home, 'out');
  mkdirSync(join(out, 'tmp_zip_dir'), { recursive: true });
  writeFileSync(join(out, 'tmp_zip_dir/mine.txt'), 'keep');
  const r = await vn(['applications', 'builds', 'logs', B, '-d', 'out', '--zip']);
  assert.equal(r.code, 0, r.stderr);
  const zip = join(out, `vn-build-${B}.zip`);
  assert.ok(r.stdout.endsWith(`The build logs for build "${B}" are available in: ${zip}\n`), r.stdout);
  assert.deepEqual(readdirSync(out).sort(), ['tmp_zip_dir', `vn-build-${B}.zip`]);
  assert.deepEqual(readdirSync(join(out, 'tmp_zip_dir')), ['mine.txt']);
  assert.deepEqual(zipNames(zip), ['.._x/state.log', 'build_x86_64/build.log', 'build_x86_64/root.log']);

  // The archive cannot be written (a directory has its name): the staged files stay, and the
  // error says where.
  mkdirSync(join(home, 'blocked', `vn-build-${B}.zip`), { recursive: true });
  const blocked = await vn(['applications', 'builds', 'logs', B, '-d', 'blocked', '--zip']);
  assert.equal(blocked.code, 1);
  const staged = readdirSync(join(home, 'blocked')).filter((n) => n.startsWith('tmp_zip_dir-'));
  assert.equal(staged.length, 1);
  assert.ok(errors(blocked.stderr).includes(`the downloaded files are in ${join(home, 'blocked', staged[0])}`), blocked.stderr);
  assert.deepEqual(tree(join(home, 'blocked', staged[0])), ['.._x', '.._x/state.log', 'build_x86_64', 'build_x86_64/build.log', 'build_x86_64/root.log']);

  // libarchive is opened only when the archive is written: when it cannot be, the error names
  // it and the staged files stay, as above.
  const libs = join(home, 'libs');
  mkdirSync(libs);
  writeFileSync(join(libs, 'libarchive.so.13'), 'not a library');
  const noLib = await vn(['applications', 'builds', 'logs', B, '-d', 'nolib', '--zip'], { env: { LD_LIBRARY_PATH: libs } });
  assert.equal(noLib.code, 1);
  assert.match(errors(noLib.stderr), /archives cannot be read or written: libarchive\.so\.13 cannot be loaded \(.+\): the downloaded files are in /);
  assert.equal(readdirSync(join(home, 'nolib')).filter((n) => n.startsWith('tmp_zip_dir-')).length, 1);

  // No log anywhere: the command fails and leaves nothing of its own.
  for (const s of b.task.subtasks) s.results.logs = [];
  const empty = await vn(['applications', 'builds', 'logs', B, '-d', 'empty', '-z']);
  assert.equal(empty.code, 1);
  assert.equal(errors(empty.stderr), 'Error: nothing to archive: no file has been downloaded\n');
  assert.deepEqual(readdirSync(join(home, 'empty')), []);
  // --zip is not a flag of the artefact download.
  const noZip = await vn(['applications', 'builds', 'download', B, '--zip']);
  assert.equal(noZip.code, 1);
  assert.match(noZip.stderr, /unknown flag: --zip/);
  assert.equal(f.log.filter((e) => e.path.includes('/artefacts/')).length, 9);
});

test('result files on another origin get no credentials; the factory origin gets them', async (t) => {
  const { f, home, vn, b, B } = await buildWorld(t);
  const host = await startArtefactHost();
  t.after(() => host.close());
  b.task.base_url = `${host.url}/kbuild/${B}/`;
  b.task.subtasks = [{ id: 1, label: 'build', results: { rpms: [], logs: ['my build.log', 'x#y.log'], files: [] } }];
  host.files.set(`/kbuild/${B}//my build.log`, artefact('spaces'));
  host.files.set(`/kbuild/${B}//x#y.log`, artefact('hash'));
  const r = await vn(['applications', 'builds', 'logs', B, '-d', 'far']);
  assert.equal(r.code, 0, r.stdout + r.stderr);
  assert.deepEqual(tree(join(home, 'far/build')), ['my build.log', 'x#y.log']);
  // A base address ending in "/" gives "//" before the name.
  assert.deepEqual(host.log.map((e) => e.url), [`/kbuild/${B}//my%20build.log`, `/kbuild/${B}//x%23y.log`]);
  for (const e of host.log) {
    assert.equal(e.headers.authorization, undefined);
    assert.equal(e.headers.cookie, undefined);
    assert.deepEqual(Object.keys(e.headers).filter((k) => k.startsWith('x-csrf')), []);
  }
  // The same files on the factory's origin go with the token and the session cookie.
  b.task.base_url = `${f.url}/api/v1/artefacts/tasks/${B}`;
  f.state.artefacts.set(`tasks/${B}/my build.log`, artefact('own'));
  f.state.artefacts.set(`tasks/${B}/x#y.log`, artefact('own'));
  f.log.length = 0;
  const own = await vn(['applications', 'builds', 'logs', B, '-d', 'near']);
  assert.equal(own.code, 0, own.stderr);
  const fetched = f.log.filter((e) => e.path.includes('/artefacts/'));
  assert.equal(fetched.length, 2);
  assert.ok(fetched.every((e) => e.headers.authorization?.startsWith('Bearer ') && e.cookies['vn-sid']), JSON.stringify(fetched.map((e) => e.headers)));
});
