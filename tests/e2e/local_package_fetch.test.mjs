// `local package init` and `local package fetch` against the fake factory and the fake agent:
// the package directories, the branch archive extracted, the workspace files byte for byte, the
// request that makes the agent clone the sources, and the checks that protect local changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { pkgWorld, ALPHA, factoryRequests } from './local_package_helpers.mjs';

process.umask(0o022);

const mode = (p) => statSync(p).mode & 0o777;
// Checksums are of the content without white space at both ends.
const md5 = (p) => createHash('md5').update(readFileSync(p, 'utf8').trim()).digest('hex');
const tree = (dir) => readdirSync(dir, { recursive: true }).filter((p) => !p.startsWith('.vn-cli')).sort();
const MAIN_FILES = ['.velnora', '.velnora/ci.yml', 'hello.spec', 'hello.spec.orig', 'run.sh'];
const setContent = (w, name, text, branch = 'main') => {
  w.files(branch).find((x) => x.name === name).content = Buffer.from(text).toString('base64');
};

function expectedConfig(w, extra = {}) {
  const cfg = {
    sources_dir: join(w.home, 'sources'),
    packages_dir: join(w.home, 'pkgs'),
    branch: '',
    app_pkg_name: 'hello',
    app_slug: 'hello',
    project_slug: 'alpha',
    distros_list: ['velnora-9'],
    archs_list: ['x86_64', 'aarch64'],
    ...extra,
  };
  return JSON.stringify(cfg, null, '\t');
}

function expectedSums(dir) {
  const sums = {};
  for (const p of ['.velnora/ci.yml', 'hello.spec', 'hello.spec.orig', 'run.sh']) sums[p] = md5(join(dir, p));
  return JSON.stringify(sums, null, '\t');
}

async function inheritanceBody(w) {
  const url = `${w.f.url}/api/v1/projects/${ALPHA}/repos_inheritances?compo_type=staging_koji&with_token=true&inherit=true&baseurl=${encodeURIComponent(w.f.url + '/kbuild')}`;
  return (await fetch(url, { headers: { Authorization: `Bearer ${DEFAULT_TOKEN}` } })).text();
}

test('init: directories, archive, workspace files byte-exact and 0600, the agent request, the advice', async (t) => {
  const w = await pkgWorld(t);
  const r = await w.pty(['local', 'package', 'init', 'hello']);
  assert.equal(r.code, 0, r.output);
  for (const d of ['sources/alpha', 'pkgs/alpha', 'sources/alpha/hello', 'pkgs/alpha/hello', 'pkgs/alpha/hello/.vn-cli'])
    assert.ok(statSync(join(w.home, d)).isDirectory(), d);
  assert.deepEqual(tree(w.gitpkg), MAIN_FILES);
  assert.equal(readFileSync(join(w.gitpkg, 'hello.spec'), 'utf8'), 'Name: hello\nVersion: 1.0\n');

  const ws = join(w.gitpkg, '.vn-cli');
  assert.equal(readFileSync(join(ws, 'md5sum.json'), 'utf8'), expectedSums(w.gitpkg));
  assert.equal(readFileSync(join(ws, 'local_build_config.json'), 'utf8'), expectedConfig(w));
  assert.equal(readFileSync(join(ws, 'alpha.json'), 'utf8'), await inheritanceBody(w));
  for (const f of ['md5sum.json', 'local_build_config.json', 'alpha.json']) assert.equal(mode(join(ws, f)), 0o600, f);
  assert.ok(factoryRequests(w.f).includes(
    `GET /projects/${ALPHA}/repos_inheritances?compo_type=staging_koji&with_token=true&inherit=true&baseurl=${w.f.url}/kbuild`,
  ));

  assert.deepEqual(w.inits(), [
    {
      win_size_rows: 24,
      win_size_columns: 80,
      working_directory: `${w.root}/gitpkgs/alpha/hello`,
      zorvik_flags: ['-v'],
      subcommand_flags: ['--sourcedir', '../../../gitsources/alpha/hello'],
    },
  ]);
  assert.ok(existsSync(join(w.sources, '.git')), 'the stub tool cloned into the sources directory');

  const out = r.output.replace(/\x1b\[\d+m/g, '');
  assert.match(out, /This may break the local build if secrets are used in the application environment\.\nYou can create a secret file to fill using 'vn-cli local secrets-init'\./);
  assert.match(out, /Secret\(s\) have been detected in project '11111111-1111-4111-8111-111111111111', but no secret file has been given/);
  assert.ok(out.endsWith(`<<< LOCAL-BUILDER LOGS\n\nPackage successfully initialized.\nUse this command to change to created directory:\ncd ${w.gitpkg}\n\n`), out);
  assert.equal(existsSync(join(ws, 'secrets.json')), false);
});

test('init with a secrets file: copied 0600 and passed to the tool; a missing one stops before any directory', async (t) => {
  const w = await pkgWorld(t);
  const missing = join(w.home, 'nope.json');
  let r = await w.pty(['local', 'package', 'init', 'hello', '-s', missing]);
  assert.equal(r.code, 1);
  assert.match(r.output, new RegExp(`Error: error while getting file info on '${missing}', this file may not exist, full error: 'stat ${missing}: no such file or directory'`));
  assert.equal(existsSync(join(w.home, 'pkgs', 'alpha')), false);
  assert.equal(existsSync(join(w.home, 'sources', 'alpha')), false);

  const secrets = join(w.home, 'mine.json');
  writeFileSync(secrets, '{"A": "1"}', { mode: 0o644 });
  // Through the setting's variable as well as the flag.
  for (const [args, env] of [[['-s', secrets], {}], [[], { VN_SECRETS_FILE: secrets }]]) {
    rmSync(join(w.gitpkg, '.vn-cli', 'secrets.json'), { force: true });
    r = await w.pty(['local', 'package', 'init', 'hello', '--force', ...args], { env });
    assert.equal(r.code, 0, r.output);
    const copy = join(w.gitpkg, '.vn-cli', 'secrets.json');
    assert.equal(readFileSync(copy, 'utf8'), '{"A": "1"}');
    assert.equal(mode(copy), 0o600);
    assert.deepEqual(w.inits().at(-1).zorvik_flags, ['-v', '--secret', '.vn-cli/secrets.json']);
    assert.doesNotMatch(r.output, /This may break the local build/);
  }

  // A link planted at the copy's place is replaced, never written through.
  const outside = join(w.home, 'outside.txt');
  writeFileSync(outside, 'keep');
  rmSync(join(w.gitpkg, '.vn-cli', 'secrets.json'));
  symlinkSync(outside, join(w.gitpkg, '.vn-cli', 'secrets.json'));
  r = await w.pty(['local', 'package', 'init', 'hello', '--force', '-s', secrets]);
  assert.equal(r.code, 0, r.output);
  assert.equal(readFileSync(outside, 'utf8'), 'keep');
  assert.equal(readFileSync(join(w.gitpkg, '.vn-cli', 'secrets.json'), 'utf8'), '{"A": "1"}');
});

test('init again: local changes in the gitpkg or in the clone stop it, --force and a non-repository pass', async (t) => {
  const w = await pkgWorld(t);
  assert.equal((await w.pty(['local', 'package', 'init', 'hello'])).code, 0);

  writeFileSync(join(w.gitpkg, 'hello.spec'), 'edited\n');
  let r = await w.pty(['local', 'package', 'init', 'hello']);
  assert.equal(r.code, 1);
  assert.match(r.output, /Check 'gitpkg' repository status\.\.\.\t.*\[KO\]/);
  assert.match(r.output, /Error: cannot fetch because you have local changes, please commit or use the --force flag\n/);
  assert.equal(readFileSync(join(w.gitpkg, 'hello.spec'), 'utf8'), 'edited\n');
  assert.equal(w.inits().length, 1);

  // A dirty clone (real git): untracked file in the sources.
  r = await w.pty(['local', 'package', 'init', 'hello', '--force']);
  assert.equal(r.code, 0, r.output);
  assert.equal(readFileSync(join(w.gitpkg, 'hello.spec'), 'utf8'), 'Name: hello\nVersion: 1.0\n', 'the edit is lost');
  writeFileSync(join(w.sources, 'wip.c'), 'int x;\n');
  r = await w.pty(['local', 'package', 'init', 'hello']);
  assert.equal(r.code, 1);
  assert.match(r.output, /Error: cannot clone because you have local changes, please commit or use the --force flag\n/);
  assert.ok(existsSync(join(w.sources, 'wip.c')));

  // A committed clean clone passes the check and is replaced.
  const git = (...a) => execFileSync('git', ['-C', w.sources, '-c', 'user.email=a@b', '-c', 'user.name=a', ...a]);
  git('add', '.');
  git('commit', '-qm', 'wip');
  const before = w.inits().length;
  r = await w.pty(['local', 'package', 'init', 'hello']);
  assert.equal(r.code, 0, r.output);
  assert.match(r.output, /Check 'gitsources' repository status\.\.\.\t.*\[OK\]/);
  assert.equal(existsSync(join(w.sources, 'wip.c')), false);
  assert.equal(w.inits().length, before + 1);

  // No repository at all: [KO] and a warning, then removed and cloned again.
  rmSync(join(w.sources, '.git'), { recursive: true });
  writeFileSync(join(w.sources, 'stray'), 'x');
  r = await w.pty(['local', 'package', 'init', 'hello'], { env: { VN_LOGLEVEL: 'warning' } });
  assert.equal(r.code, 0, r.output);
  assert.match(r.output, /Check 'gitsources' repository status\.\.\.\t.*\[KO\]/);
  assert.match(r.output, /The source directory may not be a git repository, error: '.*not a git repository/);
  assert.deepEqual(readdirSync(w.sources), ['.git']);
});

test('init: stdout off a terminal fails after the fetch, a failing tool gives no success line', async (t) => {
  const w = await pkgWorld(t);
  const r = await w.vn(['local', 'package', 'init', 'hello']);
  assert.equal(r.code, 1);
  assert.match(r.stdout, /Cloning the package sources\.\.\./);
  assert.ok(existsSync(join(w.gitpkg, '.vn-cli', 'md5sum.json')), 'the gitpkg was fetched');
  assert.match(r.stderr, /^Error: .+\n$/m);
  assert.equal(w.inits().length, 0);

  w.agent.scriptProcess(/ init /, { chunks: [['stderr', 'clone failed\r\n']], status: 3 });
  const p = await w.pty(['local', 'package', 'init', 'hello']);
  assert.equal(p.code, 1);
  assert.match(p.output, /clone failed/);
  assert.match(p.output, /<<< LOCAL-BUILDER LOGS/);
  assert.match(p.output, /Error: End of process .* with status 3/);
  assert.doesNotMatch(p.output, /Package successfully initialized/);
});

test('fetch: -g, -c, both or neither; -b recorded and used again; stored lists kept', async (t) => {
  const w = await pkgWorld(t);
  assert.equal((await w.pty(['local', 'package', 'init', 'hello'])).code, 0);
  const ws = join(w.gitpkg, '.vn-cli');
  const cfgFile = join(ws, 'local_build_config.json');
  // Lists of the store that the factory would not give: fetch keeps them.
  const stored = JSON.parse(readFileSync(cfgFile, 'utf8'));
  writeFileSync(cfgFile, JSON.stringify({ ...stored, distros_list: ['mine'], archs_list: ['riscv64'] }));
  const lists = { distros_list: ['mine'], archs_list: ['riscv64'] };

  let n = 0;
  for (const [args, tree, inherit] of [
    [['-g'], true, false],
    [['-c'], false, true],
    [['-g', '-c'], true, true],
    [[], true, true],
  ]) {
    const text = `Name: hello\nRelease: ${++n}\n`;
    setContent(w, 'hello.spec', text);
    rmSync(join(ws, 'alpha.json'), { force: true });
    const r = await w.vn(['local', 'package', 'fetch', 'hello', ...args]);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(readFileSync(join(w.gitpkg, 'hello.spec'), 'utf8') === text, tree, `${args}: tree`);
    assert.equal(existsSync(join(ws, 'alpha.json')), inherit, `${args}: inheritance`);
    assert.match(r.stdout, /^\n-- Content fetching requested by user --\n\n/);
    if (tree) {
      assert.equal(readFileSync(join(ws, 'md5sum.json'), 'utf8'), expectedSums(w.gitpkg));
      assert.equal(readFileSync(cfgFile, 'utf8'), expectedConfig(w, lists));
    }
  }
  assert.equal(mode(join(ws, 'alpha.json')), 0o600);

  // -b devel is recorded, and a later fetch without -b asks for devel again.
  let r = await w.vn(['local', 'package', 'fetch', 'hello', '-b', 'devel']);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /Fetch the 'gitpkg' repository from branch 'devel'\.\.\./);
  assert.deepEqual(tree(w.gitpkg), ['hello.spec']);
  assert.equal(readFileSync(cfgFile, 'utf8'), expectedConfig(w, { ...lists, branch: 'devel' }));
  w.f.log.length = 0;
  r = await w.vn(['local', 'package', 'fetch', 'hello', '-g']);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /Fetch the 'gitpkg' repository from branch 'devel'\.\.\./);
  assert.ok(factoryRequests(w.f).some((q) => q.includes('package_active_branch=devel') && q.includes('export')), factoryRequests(w.f).join('\n'));
  assert.equal(readFileSync(join(w.gitpkg, 'hello.spec'), 'utf8'), 'Name: hello\nVersion: 1.1\n');
  // fetch never touches the clone and copies no secrets.
  assert.ok(existsSync(join(w.sources, '.git')));
  assert.equal(existsSync(join(ws, 'secrets.json')), false);
});

test('fetch empties the whole tree but the workspace, links removed and never followed', async (t) => {
  const w = await pkgWorld(t);
  assert.equal((await w.pty(['local', 'package', 'init', 'hello'])).code, 0);
  // A leftover build tree (not tracked, so no local change) and a link to a directory outside.
  mkdirSync(join(w.gitpkg, 'results_hello', 'a', 'b'), { recursive: true });
  mkdirSync(join(w.gitpkg, 'results_hello', 'empty'));
  writeFileSync(join(w.gitpkg, 'results_hello', 'a', 'b', 'x.rpm'), 'rpm');
  const outside = join(w.home, 'outside');
  mkdirSync(outside);
  writeFileSync(join(outside, 'keep.txt'), 'keep');
  symlinkSync(outside, join(w.gitpkg, 'results_hello', 'link'));
  const r = await w.vn(['local', 'package', 'fetch', 'hello']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(tree(w.gitpkg), MAIN_FILES);
  assert.deepEqual(readdirSync(join(w.gitpkg, '.vn-cli')).sort(), ['alpha.json', 'local_build_config.json', 'md5sum.json']);
  assert.equal(readFileSync(join(outside, 'keep.txt'), 'utf8'), 'keep');

  // A package directory that leads elsewhere through a link is not emptied.
  const elsewhere = join(w.home, 'elsewhere');
  mkdirSync(join(elsewhere, '.vn-cli'), { recursive: true });
  writeFileSync(join(elsewhere, 'precious'), 'p');
  rmSync(w.gitpkg, { recursive: true });
  symlinkSync(elsewhere, w.gitpkg);
  const bad = await w.vn(['local', 'package', 'fetch', 'hello', '--force']);
  assert.equal(bad.code, 1);
  assert.match(bad.stderr, /nothing is removed/);
  assert.equal(readFileSync(join(elsewhere, 'precious'), 'utf8'), 'p');
});

test('names that would leave the roots create nothing; a clone leading out of the sources root stays', async (t) => {
  const w = await pkgWorld(t);
  const app = w.f.state.applications.items.find((a) => a.slug === 'hello');
  for (const name of ['..', 'a/b']) {
    app.package_name = name;
    const r = await w.vn(['local', 'package', 'fetch', 'hello']);
    assert.equal(r.code, 1, name);
    assert.match(r.stderr, /package name/, name);
    assert.deepEqual(readdirSync(join(w.home, 'pkgs')), ['prj'], name);
  }
  app.package_name = 'hello';
  assert.equal((await w.pty(['local', 'package', 'init', 'hello'])).code, 0);
  const elsewhere = join(w.home, 'src-elsewhere');
  mkdirSync(elsewhere);
  writeFileSync(join(elsewhere, 'keep'), 'k');
  rmSync(w.sources, { recursive: true });
  symlinkSync(elsewhere, w.sources);
  const r = await w.pty(['local', 'package', 'init', 'hello', '--force']);
  assert.equal(r.code, 1);
  assert.match(r.output, /Remove old 'gitsources' repository\.\.\.\t.*\[KO\][\s\S]*nothing is removed/);
  assert.equal(readFileSync(join(elsewhere, 'keep'), 'utf8'), 'k');
});
