// The packaging files of an application's branch: list pages and modes, uploads (base names in
// one request, execute marks, what is refused before anything is sent), removals, renames and
// execute marks, downloads of named files (failures, old copies, modes) and of the whole branch
// (extraction, hostile archives, failed downloads).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { IDS } from '../fakes/factory_routes/_lib.mjs';
import { world, requests } from './projects_world.mjs';

process.umask(0o022);

const HELLO = IDS.appHello;
const API = `/api/v1/applications/${HELLO}`;
const errors = (stderr) => stderr.split('\n').filter((l) => l.startsWith('Error:')).join('\n') + '\n';
const filesOf = (f, branch = 'main') => f.state.files.get(`${HELLO}/${branch}`);
const names = (f, branch) => filesOf(f, branch).map((x) => x.name);
const content = (f, name, branch = 'main') => Buffer.from(filesOf(f, branch).find((x) => x.name === name).content, 'base64').toString();
const mode = (p) => statSync(p).mode & 0o777;
// The requests on the application's own paths (identification and registrations left out).
const own = (f) => requests(f).filter((r) => r.includes(`/applications/${HELLO}/`));

test('files list: names only, verbose sizes and marks, hidden files, branches, pages of 50 off a terminal', async (t) => {
  const { f, vn } = await world(t);
  const base = await vn(['applications', 'files', 'list', 'hello']);
  assert.equal(base.code, 0, base.stderr);
  assert.equal(base.stdout, 'hello.spec\nrun.sh\nhello.spec.orig\n');
  assert.deepEqual(own(f), [`GET /applications/${HELLO}/listfile?env=default&package_active_branch=&page=1&per_page=50&show_hidden=false`]);

  const cases = [
    { args: ['-v'], out: [['hello.spec', '(25 bytes)'], ['run.sh', '(21 bytes)', '[executable]'], ['hello.spec.orig', '(4 bytes)']] },
    { args: ['-s'], out: [['hello.spec'], ['run.sh'], ['.velnora/ci.yml'], ['hello.spec.orig']] },
    { args: ['--branch', 'devel'], out: [['hello.spec']] },
  ];
  for (const c of cases) {
    const r = await vn(['apps', 'files', 'content', 'hello', ...c.args]);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(r.stdout.trimEnd().split('\n').map((l) => l.split(/\t+ *| {2,}/).filter(Boolean)), c.out, c.args.join(' '));
  }
  const hidden = f.log.filter((e) => e.path === `${API}/listfile`).map((e) => new URLSearchParams(e.query).get('show_hidden'));
  assert.ok(hidden.includes('true'));

  // 120 files: three pages of 50, every name once, in order.
  const many = Array.from({ length: 120 }, (_, i) => ({ id: `m${i}`, url: '', type: 'file', lfs: false, executable: false, name: `f${String(i).padStart(3, '0')}`, size: 1, content: 'eA==' }));
  f.state.files.set(`${HELLO}/main`, many);
  f.log.length = 0;
  const paged = await vn(['applications', 'files', 'list', 'hello']);
  assert.deepEqual(paged.stdout.trimEnd().split('\n'), many.map((m) => m.name));
  assert.deepEqual(
    f.log.filter((e) => e.path === `${API}/listfile`).map((e) => [new URLSearchParams(e.query).get('page'), new URLSearchParams(e.query).get('per_page')]),
    [['1', '50'], ['2', '50'], ['3', '50']],
  );
});

test('files upload: base names in one request, exec marks, and what is refused before sending', async (t) => {
  const { f, home, vn } = await world(t);
  mkdirSync(join(home, 'src/sub'), { recursive: true });
  writeFileSync(join(home, 'src/new.spec'), 'Name: new\n');
  writeFileSync(join(home, 'src/build.sh'), '#!/bin/sh\n', { mode: 0o755 });
  writeFileSync(join(home, 'src/sub/patch.diff'), '--- a\n');
  writeFileSync(join(home, 'other.spec'), 'other\n');
  mkdirSync(join(home, 'other'));
  writeFileSync(join(home, 'other/new.spec'), 'twin\n');

  const r = await vn(['applications', 'files', 'upload', 'hello', 'src/new.spec', 'src/build.sh', join(home, 'src/sub/patch.diff')]);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(
    r.stdout,
    '----- File(s) Upload requested by user ----\nUploading new.spec, build.sh, patch.diff Making the following files executables: build.sh [OK]\n',
  );
  const posts = f.log.filter((e) => e.method === 'POST' && e.path === `${API}/file`);
  assert.equal(posts.length, 1);
  assert.deepEqual(posts[0].parts.map((p) => [p.name, p.filename, p.text]), [
    ['file', 'new.spec', 'Name: new\n'],
    ['file', 'build.sh', '#!/bin/sh\n'],
    ['file', 'patch.diff', '--- a\n'],
  ]);
  assert.equal(new URLSearchParams(posts[0].query).get('package_active_branch'), '');
  const actions = f.log.filter((e) => e.path === `${API}/action`);
  assert.deepEqual(actions.map((e) => [new URLSearchParams(e.query).get('action'), e.json]), [['exec_file', { name: 'build.sh', enable: true }]]);
  assert.deepEqual(names(f).slice(-3), ['new.spec', 'build.sh', 'patch.diff']);
  assert.equal(filesOf(f).find((x) => x.name === 'build.sh').executable, true);

  // Uploads to the devel branch: checked first, then sent there.
  const devel = await vn(['apps', 'files', 'upld', 'hello', 'other.spec', '-b', 'devel']);
  assert.equal(devel.code, 0, devel.stderr);
  assert.deepEqual(names(f, 'devel'), ['hello.spec', 'other.spec']);

  const refused = [
    { args: ['src/new.spec', 'missing.txt'], err: 'the specified file does not exist: missing.txt' },
    // The branch is checked before any file is looked at.
    { args: ['missing.txt', '-b', 'nope'], err: "the branch named 'nope' does not exist in the factory", branchAsked: true },
    { args: ['src/new.spec', 'other/new.spec'], err: "several files are named 'new.spec': only base names are sent" },
    { args: ['src/sub'], err: 'the specified path is not a regular file: src/sub' },
  ];
  for (const c of refused) {
    f.log.length = 0;
    const x = await vn(['applications', 'files', 'upload', 'hello', ...c.args]);
    assert.equal(x.code, 1, c.err);
    assert.equal(errors(x.stderr), `Error: ${c.err}\n`);
    assert.equal(x.stdout, '----- File(s) Upload requested by user ----\n');
    assert.deepEqual(own(f), c.branchAsked ? [`GET /applications/${HELLO}/branches?env=default`] : [], c.err);
  }

  // A refused upload: the step ends in [KO], nothing is marked executable.
  f.script('POST', `${API}/file`, { status: 500, body: { error: 'disk full' }, times: 1 });
  f.log.length = 0;
  const ko = await vn(['applications', 'files', 'upload', 'hello', 'src/build.sh']);
  assert.equal(ko.code, 1);
  assert.equal(ko.stdout, '----- File(s) Upload requested by user ----\nUploading build.sh [KO]\n');
  assert.equal(errors(ko.stderr), 'Error: disk full\n');
  assert.deepEqual(f.log.filter((e) => e.path === `${API}/action`), []);
});

test('files remove, rename and executable: requests, warnings, per-file failures, argument errors', async (t) => {
  const { f, vn } = await world(t);
  const r = await vn(['applications', 'files', 'remove', 'hello', '.velnora/ci.yml', 'hello.spec.orig']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, '----- File(s) Removing requested by user ----\nRemoving hello.spec.orig [OK]\n');
  assert.ok(r.stderr.includes(`level=warning msg="ignoring deletion of '.velnora/ci.yml' file, the files under '.velnora/' directory cannot be deleted\\n"`), r.stderr);
  assert.deepEqual(names(f), ['hello.spec', 'run.sh', '.velnora/ci.yml']);

  // "./.velnora/..." is not caught by the prefix and is sent; the factory has no such name: the
  // line fails, the next file is still removed, and the command fails at the end.
  f.log.length = 0;
  const ko = await vn(['apps', 'files', 'rm', 'hello', './.velnora/ci.yml', 'run.sh']);
  assert.equal(ko.code, 1);
  assert.equal(ko.stdout, '----- File(s) Removing requested by user ----\nRemoving ./.velnora/ci.yml [KO]\nRemoving run.sh [OK]\n');
  assert.match(ko.stderr, /level=error msg="error when removing \.\/\.velnora\/ci\.yml: invalid endpoint or API call"/);
  assert.equal(errors(ko.stderr), 'Error: at least one error appeared during the removal(s)\n');
  assert.deepEqual(f.log.filter((e) => e.method === 'DELETE').map((e) => new URLSearchParams(e.query).get('name')), ['./.velnora/ci.yml', 'run.sh']);
  assert.deepEqual(names(f), ['hello.spec', '.velnora/ci.yml']);

  const mv = await vn(['apps', 'files', 'mv', 'hello', 'hello.spec', 'pkg/hello.spec', '-b', 'main']);
  assert.equal(mv.code, 0, mv.stderr);
  assert.equal(mv.stdout, '----- File move requested by user ----\nDONE\n');
  assert.deepEqual(names(f), ['pkg/hello.spec', '.velnora/ci.yml']);
  for (const [directive, enable, banner] of [['enable', true, 'Enable'], ['disable', false, 'Disable']]) {
    f.log.length = 0;
    const x = await vn(['applications', 'files', 'exec', 'hello', 'pkg/hello.spec', directive]);
    assert.equal(x.code, 0, x.stderr);
    assert.equal(x.stdout, `----- ${banner} file executable bit ----\nDONE\n`);
    const sent = f.log.filter((e) => e.path === `${API}/action`);
    assert.deepEqual(sent.map((e) => [new URLSearchParams(e.query).get('action'), e.json]), [['exec_file', { name: 'pkg/hello.spec', enable }]]);
    assert.equal(filesOf(f)[0].executable, enable);
  }

  const bad = [
    { args: ['rename', 'hello'], err: 'a source value is mandatory for the move command, please provide one', log: "no source given in the 'move file' command" },
    { args: ['rename', 'hello', 'a'], err: 'a destination value is mandatory for the move command, please provide one', log: "no destination given in the 'move file' command" },
    { args: ['executable', 'hello'], err: "a filename is mandatory for the 'executable' command, please provide one", log: "no file given in the 'executable' command" },
    { args: ['executable', 'hello', 'x'], err: "a directive is mandatory for the 'executable' command, please add 'enable' or 'disable' to your command", log: "no enable/disable directive given in the 'executable' command" },
    { args: ['executable', 'hello', 'x', 'on'], err: "unsupported directive for 'applications files executable' command, please use 'enable' or 'disable'" },
  ];
  for (const c of bad) {
    f.log.length = 0;
    const x = await vn(['applications', 'files', ...c.args]);
    assert.equal(x.code, 1, c.err);
    assert.equal(errors(x.stderr), `Error: ${c.err}\n`);
    if (c.log) assert.ok(x.stderr.includes(`level=error msg="${c.log}"`), x.stderr);
    assert.deepEqual(f.log.filter((e) => e.path === `${API}/action`), []);
  }
});

test('files download of named files: modes, a failed one keeps the old copy, the final error', async (t) => {
  const { f, home, vn } = await world(t);
  const r = await vn(['applications', 'files', 'download', 'hello', 'hello.spec', 'run.sh', '-d', 'out/pkg']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, '----- File(s) Download requested by user ----\nDownloading hello.spec [OK]\nDownloading run.sh [OK]\n');
  assert.equal(readFileSync(join(home, 'out/pkg/hello.spec'), 'utf8'), content(f, 'hello.spec'));
  assert.equal(mode(join(home, 'out/pkg/run.sh')), 0o755);
  assert.equal(mode(join(home, 'out/pkg/hello.spec')), 0o644);

  // Without -d: the working directory; a name with directories gets them.
  filesOf(f).push({ id: 'p1', url: '', type: 'file', lfs: false, executable: false, name: 'patches/fix.diff', size: 4, content: Buffer.from('fix\n').toString('base64') });
  const here = await vn(['apps', 'files', 'load', 'hello', 'patches/fix.diff']);
  assert.equal(here.code, 0, here.stderr);
  assert.equal(readFileSync(join(home, 'patches/fix.diff'), 'utf8'), 'fix\n');

  // The first download fails: its line ends in [KO], the old copy stays, the next file comes.
  writeFileSync(join(home, 'out/pkg/hello.spec'), 'OLD');
  writeFileSync(join(home, 'out/pkg/run.sh'), 'OLD');
  f.script('GET', `${API}/file`, { status: 500, body: { error: 'storage down' }, times: 1 });
  const ko = await vn(['applications', 'files', 'download', 'hello', 'hello.spec', 'run.sh', '-d', 'out/pkg']);
  assert.equal(ko.code, 1);
  assert.equal(ko.stdout, '----- File(s) Download requested by user ----\nDownloading hello.spec [KO]\nDownloading run.sh [OK]\n');
  assert.equal(errors(ko.stderr), 'Error: at least one file download fails\n');
  assert.equal(readFileSync(join(home, 'out/pkg/hello.spec'), 'utf8'), 'OLD');
  assert.equal(readFileSync(join(home, 'out/pkg/run.sh'), 'utf8'), content(f, 'run.sh'));
  assert.equal(mode(join(home, 'out/pkg/run.sh')), 0o755);
  assert.deepEqual(readdirSync(join(home, 'out/pkg')).sort(), ['hello.spec', 'run.sh']);

  // A name the branch does not have: its record cannot be found, which stops the run at once.
  const none = await vn(['applications', 'files', 'download', 'hello', 'nothing.txt', 'run.sh', '-d', 'out/x']);
  assert.equal(none.code, 1);
  assert.equal(errors(none.stderr), `Error: no file found with the name 'nothing.txt' on the branch '' for the app '${HELLO}'\n`);
  assert.equal(existsSync(join(home, 'out/x/run.sh')), false);
});

test('files download of the whole branch: extracted, archive removed; hostile archives and failures leave nothing outside', async (t) => {
  const { f, home, vn } = await world(t);
  const archive = `app_${HELLO}.tar.gz`;
  mkdirSync(join(home, 'tree'));
  const r = await vn(['applications', 'files', 'download', 'hello', '-d', 'tree']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, '----- File(s) Download requested by user ----\nDownloading all files at once [OK]\n');
  assert.deepEqual(readdirSync(join(home, 'tree'), { recursive: true }).sort(), ['.velnora', '.velnora/ci.yml', 'hello.spec', 'hello.spec.orig', 'run.sh']);
  assert.equal(readFileSync(join(home, 'tree/run.sh'), 'utf8'), content(f, 'run.sh'));
  const exp = f.log.filter((e) => e.path === `${API}/export`);
  assert.deepEqual(exp.map((e) => Object.fromEntries(new URLSearchParams(e.query))), [{ env: 'default', package_active_branch: '' }]);

  const hostile = [
    { name: 'a member climbing out', extras: [{ name: '../escape.txt', content: 'x' }], err: /invalid entry "\.\.\/escape\.txt" in archive: its path leaves the destination/ },
    { name: 'an absolute member', extras: [{ name: '/tmp/vn-abs-escape.txt', content: 'x' }], err: /invalid entry "\/tmp\/vn-abs-escape\.txt" in archive/ },
    // A link member is skipped; a file below it is never written through a link already there.
    { name: 'a member through a link', pre: () => symlinkSync(join(home, 'outside'), join(home, 'hostile/link')), extras: [{ name: 'link', type: '2', linkname: join(home, 'outside') }, { name: 'link/x.txt', content: 'x' }], err: /refusing to go through the symbolic link "link"/ },
  ];
  mkdirSync(join(home, 'outside'));
  for (const c of hostile) {
    mkdirSync(join(home, 'hostile'), { recursive: true });
    c.pre?.();
    f.state.archiveExtras.set(HELLO, c.extras);
    const x = await vn(['applications', 'files', 'download', 'hello', '-d', 'hostile']);
    assert.equal(x.code, 1, c.name);
    assert.equal(x.stdout, '----- File(s) Download requested by user ----\nDownloading all files at once [KO]\n', c.name);
    assert.match(errors(x.stderr), c.err, c.name);
    assert.deepEqual(readdirSync(join(home, 'outside')), [], c.name);
    assert.equal(existsSync(join(home, 'escape.txt')) || existsSync('/tmp/vn-abs-escape.txt'), false, c.name);
    // The archive stays for a look at it.
    assert.ok(existsSync(join(home, 'hostile', archive)), c.name);
  }
  assert.ok(lstatSync(join(home, 'hostile/link')).isSymbolicLink());

  // A refused archive leaves nothing behind, not even a partial file.
  f.state.archiveExtras.delete(HELLO);
  f.script('GET', `${API}/export`, { status: 404, body: { error: 'no archive' }, times: 1 });
  mkdirSync(join(home, 'empty'));
  const gone = await vn(['applications', 'files', 'download', 'hello', '-d', 'empty']);
  assert.equal(gone.code, 1);
  assert.equal(gone.stdout, '----- File(s) Download requested by user ----\nDownloading all files at once [KO]\n');
  assert.equal(errors(gone.stderr), 'Error: invalid endpoint or API call\n');
  assert.deepEqual(readdirSync(join(home, 'empty')), []);
});

test('files upload completion: application slugs first, then the shell\'s own file names', async (t) => {
  const { vn } = await world(t);
  const complete = async (...words) => (await vn(['__complete', 'applications', 'files', 'upload', ...words])).stdout;
  // Nothing typed yet: the slugs, no file names.
  assert.equal(await complete(''), 'hello\nworld\n:4\n');
  // An argument that names an application: nothing more to offer, the shell completes files.
  assert.equal(await complete('hello', ''), ':0\n');
  assert.equal(await complete('hello', 'a.spec', ''), ':0\n');
  // No application named yet: still slugs, less the ones typed.
  assert.equal(await complete('nope', ''), 'hello\nworld\n:4\n');
});
