// The package queries on a repository, under `distributions packages` (the distribution's own
// repository) and `projects packages` (a project's repository for the distribution named by
// --distribution): the architecture check, list, get and provides with their views and errors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDS } from '../fakes/factory_routes/_lib.mjs';
import { rpm } from '../fakes/factory_routes/projects.mjs';
import { addPackages } from '../fakes/factory_routes/distributions.mjs';
import { world, requests } from './projects_world.mjs';

const D = IDS.distroVelnora;
const A = IDS.projectAlpha;
// The repository queries of the log, with their decoded query.
const repoQueries = (f) =>
  f.log.filter((e) => e.path.endsWith('/repo_info')).map((e) => ({ path: e.path.replace('/api/v1', ''), query: Object.fromEntries(new URLSearchParams(e.query)) }));

test('packages: an architecture the factory does not offer exactly is refused before any project request', async (t) => {
  const { f, vn } = await world(t);
  for (const args of [
    ['distributions', 'packages', 'list', 'velnora-9', '-a', 'X86_64'],
    ['distributions', 'packages', 'get', 'velnora-9', 'bash', '--architecture', 'x86'],
    ['projects', 'packages', 'provides', 'alpha', 'bin', '-d', 'velnora-9', '-a', 'AARCH64'],
  ]) {
    f.log.length = 0;
    const r = await vn(args);
    assert.equal(r.code, 1, args.join(' '));
    assert.equal(r.stderr, `Error: the following architecture does not exist in factory: "${args.at(-1)}"\n`);
    assert.deepEqual(requests(f), ['GET /architectures'], args.join(' '));
  }
  // --distribution is required on the projects side, before the handler runs.
  f.log.length = 0;
  const r = await vn(['projects', 'packages', 'list', 'alpha']);
  assert.equal(r.code, 1);
  assert.match(r.stderr, /required flag\(s\) "distribution" not set/);
  assert.deepEqual(requests(f), []);
});

test('packages list: all packages or those whose name holds the text; rows, blocks, paging', async (t) => {
  const { f, vn } = await world(t);
  const cases = [
    { args: ['distributions', 'packages', 'list', 'velnora-9'], names: ['bash', 'glibc', 'glibc-devel'], path: `/projects/${D}/repo_info`, query: {} },
    { args: ['distributions', 'pkgs', 'ls', 'velnora-9', '-n', 'glibc'], names: ['glibc', 'glibc-devel'], path: `/projects/${D}/repo_info`, query: { filter: '{"name__substr":"glibc"}' } },
    { args: ['distributions', 'packages', 'list', 'velnora-9', '-a', 'aarch64'], names: ['bash'], path: `/projects/${D}/repo_info`, query: { arch: 'aarch64' } },
    // The project's repository, the distribution in the query.
    { args: ['projects', 'packages', 'list', 'alpha', '-d', 'velnora-9'], names: ['hello', 'hello-devel', 'world'], path: `/projects/${A}/repo_info`, query: { distro: 'velnora-9' } },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(c.args);
    assert.equal(r.code, 0, r.stderr);
    const lines = r.stdout.split('\n').filter(Boolean);
    assert.deepEqual(lines[0].split(/\s+/), ['Name', 'Version', 'Release', 'NVRA']);
    assert.deepEqual(lines.slice(1).map((l) => l.split(/\s+/)[0]), c.names, c.args.join(' '));
    const q = repoQueries(f);
    assert.equal(q.length, 1);
    assert.equal(q[0].path, c.path);
    assert.deepEqual(q[0].query, { arch: 'x86_64', page: '1', per_page: '50', ...c.query });
  }
  // Verbose: six labelled lines and one empty line per package.
  const v = await vn(['distributions', 'packages', 'list', 'velnora-9', '-v', '-n', 'glibc']);
  assert.equal(
    v.stdout.replace(/\t+ ?/g, ' '),
    ['glibc', 'glibc-devel'].map((n) => `Name: ${n}\nVersion: 1.0\nSummary: the ${n} tool\nRelease: 1\nNVRA: ${n}-1.0-1.x86_64\nSRPM: ${n}-1.0-1.src.rpm\n\n`).join(''),
  );
  // Many packages: every page is fetched and shown, the header once.
  addPackages(f.state, D, 'velnora-9', Array.from({ length: 120 }, (_, i) => rpm(`lib${String(i).padStart(3, '0')}`, 'x86_64')));
  f.log.length = 0;
  const all = await vn(['distributions', 'packages', 'list', 'velnora-9', '-n', 'lib']);
  const rows = all.stdout.split('\n').filter(Boolean);
  assert.equal(rows.filter((l) => l.startsWith('lib')).length, 120);
  assert.equal(rows.length, 1 + 120 + 2); // the header, the new ones, glibc and glibc-devel
  assert.equal(rows.filter((l) => l.startsWith('Name')).length, 1);
  assert.deepEqual(repoQueries(f).map((q) => q.query.page), ['1', '2', '3']);
});

test('packages get: one package by exact name; none, several; the full block with -v', async (t) => {
  const { f, vn } = await world(t);
  addPackages(f.state, D, 'velnora-9', [rpm('twin', 'x86_64'), rpm('twin', 'x86_64', { release: '2', nvra: 'twin-1.0-2.x86_64' })]);
  const cases = [
    { args: ['bash'], code: 0 },
    { args: ['nothing'], code: 1, err: "no package has been found with name 'nothing' in project 'velnora-9'" },
    { args: ['twin'], code: 1, err: "several packages have been found with exact name 'twin' in project 'velnora-9'" },
    { args: [], code: 1, err: 'an package is required for the wanted operation, please provide one' },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['distributions', 'packages', 'get', 'velnora-9', ...c.args]);
    assert.equal(r.code, c.code, r.stderr);
    if (c.err) assert.equal(r.stderr.split('\n').filter((l) => l.startsWith('Error:')).join(''), `Error: ${c.err}`);
    if (c.args.length) assert.deepEqual(repoQueries(f)[0].query, { arch: 'x86_64', filter: JSON.stringify({ name: c.args[0] }), page: '1', per_page: '5' });
  }
  const short = await vn(['distributions', 'packages', 'get', 'velnora-9', 'bash']);
  assert.equal(short.stdout.replace(/\t+ ?/g, ' '), 'Name: bash\nVersion: 1.0\nSummary: the bash tool\nRelease: 1\nNVRA: bash-1.0-1.x86_64\nSRPM: bash-1.0-1.src.rpm\n');

  f.log.length = 0;
  const v = await vn(['distributions', 'packages', 'get', 'velnora-9', 'bash', '-v']);
  assert.equal(v.code, 0, v.stderr);
  const q = repoQueries(f)[0].query;
  assert.equal(q.page, undefined);
  assert.equal(q.per_page, undefined);
  assert.equal(JSON.parse(q.infos).length, 16);
  assert.match(v.stdout, /EVR:\t+ 1\.0-1\nDescription:\t+ bash package\nFiles:\n {2}- \/usr\/bin\/bash\n {2}- \/usr\/bin\/sh\n/);
  assert.match(v.stdout, /Requires:\n {2}- glibc\nConflicts:\t\[Not set\]\nObsoletes:\t\[Not set\]\n/);
  assert.ok(v.stdout.endsWith('Supplements:\t[Not set]\n'));
  const raw = await vn(['distributions', 'packages', 'get', 'velnora-9', 'bash', '--rawoutput']);
  assert.equal(JSON.parse(raw.stdout).name, 'bash');
});

test('packages provides: the matching files of each package; a name with a double quote is sent as JSON', async (t) => {
  const { f, vn } = await world(t);
  addPackages(f.state, A, 'velnora-9', [rpm('q"uote', 'x86_64', { files: ['/opt/a"b/x'] })]);
  const r = await vn(['distributions', 'packages', 'provides', 'velnora-9', 'bin/']);
  assert.equal(r.code, 0, r.stderr);
  // bash matches two of its four files; glibc holds none of them.
  assert.equal(r.stdout, 'bash : the bash tool\nMatched from:\nFilename:\t/usr/bin/bash\nFilename:\t/usr/bin/sh\n');

  const two = await vn(['projects', 'packages', 'whatprovides', 'alpha', '/usr/bin/', '-d', 'velnora-9']);
  assert.equal(two.stdout, ['hello', 'hello-devel', 'world'].map((n) => `${n} : the ${n} tool\nMatched from:\nFilename:\t/usr/bin/${n}\n`).join('\n'));
  const raw = await vn(['projects', 'packages', 'provides', 'alpha', '/usr/bin/', '-d', 'velnora-9', '--rawoutput']);
  assert.deepEqual(raw.stdout.trim().split('\n').map((l) => JSON.parse(l).name), ['hello', 'hello-devel', 'world']);

  f.log.length = 0;
  const quoted = await vn(['projects', 'packages', 'provides', 'alpha', 'a"b', '-d', 'velnora-9']);
  assert.equal(quoted.code, 0, quoted.stderr);
  assert.equal(quoted.stdout, 'q"uote : the q"uote tool\nMatched from:\nFilename:\t/opt/a"b/x\n');
  assert.equal(repoQueries(f)[0].query.filter, '{"file__substr":"a\\"b"}');

  const none = await vn(['distributions', 'packages', 'provides', 'velnora-9', 'nowhere']);
  assert.equal(none.code, 1);
  assert.equal(none.stderr, "Error: no package found providing the file 'nowhere' in project 'velnora-9'\n");
  const missing = await vn(['distributions', 'packages', 'provides', 'velnora-9']);
  assert.match(missing.stderr, /Error: an filename is required for the wanted operation, please provide one\n/);
});
