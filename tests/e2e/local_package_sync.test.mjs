// `local package status`, `diff` and `commit` on a package fetched from the fake factory: what
// counts as a change, the unified diffs of the real `diff` against the factory's files, and the
// upload and removals that bring the branch level with the tree.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pkgWorld, HELLO, factoryRequests } from './local_package_helpers.mjs';
import { warnings } from './projects_world.mjs';

const API = `/api/v1/applications/${HELLO}`;
const CLEAN = '    local working directory clean, no changes detected\n';
const sums = (w) => JSON.parse(readFileSync(join(w.gitpkg, '.vn-cli', 'md5sum.json'), 'utf8'));
const statusPart = (stdout) => stdout.slice(stdout.indexOf('\nStatus:\n') + '\nStatus:\n'.length);
const sent = (w) => w.f.log.filter((e) => e.path === `${API}/file` && (e.method === 'POST' || e.method === 'DELETE'));
const names = (w, branch = 'main') => w.files(branch).map((x) => x.name).sort();
const content = (w, name) => Buffer.from(w.files().find((x) => x.name === name).content, 'base64').toString();

async function fetched(t) {
  const w = await pkgWorld(t);
  const r = await w.vn(['local', 'package', 'fetch', 'hello']);
  assert.equal(r.code, 0, r.stderr);
  return w;
}

test('status: clean, changes, white space only, build leftovers, branch line, no md5 file; no connection', async (t) => {
  const w = await fetched(t);
  const status = async () => {
    const before = [w.f.log.length, w.agent.log.length];
    const r = await w.vn(['local', 'package', 'status', 'hello']);
    assert.deepEqual([w.f.log.length, w.agent.log.length], before, 'status opens no connection');
    return r;
  };
  let r = await status();
  assert.equal(r.code, 0, r.stderr);
  assert.ok(r.stdout.startsWith('\n-- Content status requested by user --\n\n'), r.stdout);
  assert.doesNotMatch(r.stdout, /On branch/);
  assert.equal(statusPart(r.stdout), CLEAN + '\n');

  const cases = [
    ['a trailing newline only', () => appendFileSync(join(w.gitpkg, 'hello.spec'), '\n'), CLEAN],
    ['build leftovers', () => {
      mkdirSync(join(w.gitpkg, 'results_hello', 'x86_64'), { recursive: true });
      writeFileSync(join(w.gitpkg, 'results_hello', 'x86_64', 'hello.rpm'), 'rpm');
      mkdirSync(join(w.gitpkg, '.zorvik'));
      writeFileSync(join(w.gitpkg, '.zorvik', 'state'), 's');
    }, CLEAN],
    ['modified', () => writeFileSync(join(w.gitpkg, 'hello.spec'), 'Name: hello\nVersion: 2.0\n'), '    modified: hello.spec\n'],
    ['deleted and added', () => {
      rmSync(join(w.gitpkg, 'run.sh'));
      writeFileSync(join(w.gitpkg, 'new.patch'), 'p\n');
    }, '    modified: hello.spec\n    deleted:  run.sh\n    added:    new.patch\n'],
  ];
  for (const [what, change, lines] of cases) {
    change();
    r = await status();
    assert.equal(r.code, 0, `${what}: ${r.stderr}`);
    assert.equal(statusPart(r.stdout), lines + '\n', what);
  }

  assert.equal((await w.vn(['local', 'package', 'fetch', 'hello', '-g', '-f', '-b', 'devel'])).code, 0);
  r = await status();
  assert.match(r.stdout, /\n\nOn branch devel\n\nStatus:\n/);

  rmSync(join(w.gitpkg, '.vn-cli', 'md5sum.json'));
  r = await status();
  assert.equal(r.code, 1);
  assert.equal(r.stderr, 'Error: no md5sum file found for this application\n');
});

test('diff: added, modified and deleted files with the real diff, colours, clean, scratch always removed', async (t) => {
  const w = await fetched(t);
  const scratch = join(w.gitpkg, '.vn-cli', 'origin-files');
  let r = await w.vn(['local', 'package', 'diff', 'hello']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, '', 'a clean package prints nothing');

  writeFileSync(join(w.gitpkg, 'hello.spec'), 'Name: hello\nVersion: 2.0\n');
  rmSync(join(w.gitpkg, 'hello.spec.orig'));
  writeFileSync(join(w.gitpkg, 'new.patch'), 'a\tb\n');
  writeFileSync(join(w.gitpkg, '-x.patch'), 'dash\n');
  r = await w.vn(['local', 'package', 'diff', 'hello', '--no-color'], { env: { VN_LOGLEVEL: 'info' } });
  assert.equal(r.code, 0, r.stderr);
  assert.doesNotMatch(r.stdout, /\x1b/);
  // Each diff complete and in order (added, modified, deleted), tabs untouched, one empty line between.
  const blocks = r.stdout.split(/\n(?=--- )/).map((b) => b.split('\n').filter((l) => !/^(---|\+\+\+) /.test(l)).join('\n'));
  assert.deepEqual(blocks, [
    '@@ -0,0 +1 @@\n+dash\n',
    '@@ -0,0 +1 @@\n+a\tb\n',
    '@@ -1,2 +1,2 @@\n Name: hello\n-Version: 1.0\n+Version: 2.0\n',
    '@@ -1 +0,0 @@\n-old\n',
  ]);
  assert.match(r.stdout, /^--- \/dev\/null\t.*\n\+\+\+ \.\/-x\.patch\t/m);
  assert.match(r.stdout, /^--- \.vn-cli\/origin-files\/hello\.spec\t.*\n\+\+\+ hello\.spec\t/m);
  assert.match(r.stdout, /^--- \.vn-cli\/origin-files\/hello\.spec\.orig\t.*\n\+\+\+ \/dev\/null\t/m);
  assert.match(r.stderr, /diff command executed: 'diff --color=never -u \/dev\/null new\.patch/);
  assert.equal(existsSync(scratch), false);

  r = await w.vn(['local', 'package', 'diff', 'hello']);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /\x1b\[/, 'colours are asked of diff off a terminal too');

  // Inside the gitpkg directory: the named added file only; a sub-directory file is ignored; a
  // name that is no file of the package stops before any download.
  mkdirSync(join(w.gitpkg, 'sub'));
  writeFileSync(join(w.gitpkg, 'sub', 'a.txt'), 'x\n');
  r = await w.vn(['local', 'package', 'diff', 'hello', 'new.patch', '--no-color'], { cwd: w.gitpkg });
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /^--- \/dev\/null\t.*\n\+\+\+ new\.patch\t.*\n@@ -0,0 \+1 @@\n\+a\tb\n$/);
  r = await w.vn(['local', 'package', 'diff', 'hello', 'sub/a.txt'], { cwd: w.gitpkg });
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, '');
  assert.deepEqual(warnings(r.stderr), ["Ignoring 'sub/a.txt': files cannot be in sub-directories"]);
  w.f.log.length = 0;
  r = await w.vn(['local', 'package', 'diff', 'hello', 'nwe.patch'], { cwd: w.gitpkg });
  assert.equal(r.code, 1);
  assert.equal(r.stderr, "Error: the file 'nwe.patch' is not part of the application's gitpkg\n");
  assert.deepEqual(factoryRequests(w.f), []);

  // A failed download ends the command and still leaves no scratch directory.
  w.files().splice(w.files().findIndex((x) => x.name === 'hello.spec'), 1);
  r = await w.vn(['local', 'package', 'diff', 'hello', 'hello.spec']);
  assert.equal(r.code, 1);
  assert.match(r.stderr, /Error: /);
  assert.equal(existsSync(scratch), false);

  // A workspace that is a link elsewhere: its origin-files there are never removed.
  const elsewhere = join(w.home, 'ws-elsewhere');
  renameSync(join(w.gitpkg, '.vn-cli'), elsewhere);
  mkdirSync(join(elsewhere, 'origin-files'));
  writeFileSync(join(elsewhere, 'origin-files', 'keep'), 'k');
  symlinkSync(elsewhere, join(w.gitpkg, '.vn-cli'));
  r = await w.vn(['local', 'package', 'diff', 'hello']);
  assert.equal(r.code, 1);
  assert.match(r.stderr, /nothing is removed/);
  assert.equal(readFileSync(join(elsewhere, 'origin-files', 'keep'), 'utf8'), 'k');
});

test('commit: one upload then the removals, status clean after; sub-directories refused before sending', async (t) => {
  const w = await fetched(t);
  let r = await w.vn(['local', 'package', 'commit', 'hello']);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /\nNothing to commit\n$/);
  assert.deepEqual(sent(w), []);

  mkdirSync(join(w.gitpkg, 'sub'));
  writeFileSync(join(w.gitpkg, 'sub', 'a.txt'), 'x\n');
  writeFileSync(join(w.gitpkg, 'hello.spec'), 'Name: hello\nVersion: 2.0\n');
  r = await w.vn(['local', 'package', 'commit', 'hello']);
  assert.equal(r.code, 1);
  assert.equal(r.stderr, "Error: subdirectories are not authorized in the gitpkg, please move your file 'a.txt' at the gitpkg root\n");
  assert.deepEqual(sent(w), []);
  rmSync(join(w.gitpkg, 'sub'), { recursive: true });

  rmSync(join(w.gitpkg, 'hello.spec.orig'));
  writeFileSync(join(w.gitpkg, 'new.patch'), 'p\n');
  r = await w.vn(['local', 'package', 'commit', 'hello']);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /Removal of 'hello\.spec\.orig'\.\.\.\n/);
  const [post, del, ...rest] = sent(w);
  assert.deepEqual(rest, []);
  assert.equal(post.method, 'POST');
  assert.deepEqual(post.parts.map((p) => [p.name, p.filename, p.text]), [
    ['file', 'hello.spec', 'Name: hello\nVersion: 2.0\n'],
    ['file', 'new.patch', 'p\n'],
  ]);
  assert.equal(del.method, 'DELETE');
  assert.deepEqual(Object.fromEntries(new URLSearchParams(del.query)), { name: 'hello.spec.orig', package_active_branch: '', env: 'default' });
  assert.deepEqual(names(w), ['.velnora/ci.yml', 'hello.spec', 'new.patch', 'run.sh']);
  assert.equal(content(w, 'hello.spec'), 'Name: hello\nVersion: 2.0\n');

  r = await w.vn(['local', 'package', 'status', 'hello']);
  assert.equal(statusPart(r.stdout), CLEAN + '\n');
  // What the factory holds now comes back the same by a fetch, and the diff is empty.
  assert.equal((await w.vn(['local', 'package', 'fetch', 'hello', '-g'])).code, 0);
  assert.equal(readFileSync(join(w.gitpkg, 'new.patch'), 'utf8'), 'p\n');
  assert.equal((await w.vn(['local', 'package', 'diff', 'hello'])).stdout, '');
});

test('commit of named files inside the gitpkg: only those sent and re-summed; a deleted name; a typo', async (t) => {
  const w = await fetched(t);
  const before = sums(w);
  writeFileSync(join(w.gitpkg, 'hello.spec'), 'Name: hello\nVersion: 3.0\n');
  writeFileSync(join(w.gitpkg, 'b.patch'), 'b\n');
  rmSync(join(w.gitpkg, 'run.sh'));
  rmSync(join(w.gitpkg, 'hello.spec.orig'));

  let r = await w.vn(['local', 'package', 'commit', 'hello', 'hello.spec'], { cwd: w.gitpkg });
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(sent(w).map((e) => [e.method, e.parts?.map((p) => p.filename)]), [['POST', ['hello.spec']]]);
  let after = sums(w);
  assert.notEqual(after['hello.spec'], before['hello.spec']);
  assert.deepEqual({ ...after, 'hello.spec': '' }, { ...before, 'hello.spec': '' });

  // A deleted file named (it exists only in md5sum.json): removed alone.
  w.f.log.length = 0;
  r = await w.vn(['local', 'package', 'commit', 'hello', 'run.sh'], { cwd: w.gitpkg });
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(sent(w).map((e) => [e.method, new URLSearchParams(e.query).get('name')]), [['DELETE', 'run.sh']]);
  after = sums(w);
  assert.equal('run.sh' in after, false);
  assert.ok('hello.spec.orig' in after);

  // A name that is neither a file nor recorded: nothing is sent at all.
  w.f.log.length = 0;
  r = await w.vn(['local', 'package', 'commit', 'hello', 'b.ptach'], { cwd: w.gitpkg });
  assert.equal(r.code, 1);
  assert.equal(r.stderr, "Error: the file 'b.ptach' is not part of the application's gitpkg\n");
  assert.deepEqual(sent(w), []);

  r = await w.vn(['local', 'package', 'status', 'hello']);
  assert.equal(statusPart(r.stdout), '    deleted:  hello.spec.orig\n    added:    b.patch\n\n');
});
