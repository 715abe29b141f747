// `local package build` and `shell` on a real pseudo-terminal against the fake agent, whose
// zorvik stub leaves results_<package>/ and a mock configuration behind like a build does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { packageWorld, pkgRun, zorvikBodies } from './local_package_fixture.mjs';
import { run } from './helpers.mjs';

const repo = (s) => join(s.root, 'gitpkgs', 'prj', 'app', '.vn-cli', 'prj.json');

test('build: the words typed for the tool reach it by position, the program adds its own after them', async (t) => {
  const s = await packageWorld(t);
  s.addPackage();
  const tail = (arch = 'x86_64') => ['--arch', arch, '--distro', 'vl-9'];
  const rf = () => ['--repofile', repo(s)];
  for (const [typed, expected] of [
    [['app', '--nodeps', '-a', 'x86_64'], () => ['--nodeps', ...rf(), ...tail()]],
    [['app', '-a=x86_64'], () => [...rf(), ...tail()]],
    [['app', '-a', 'x86_64', '-r', 'mine.json'], () => ['-r', 'mine.json', ...tail()]],
    [['app', '--repofile', 'x.json', '-a', 'x86_64'], () => ['--repofile', 'x.json', ...tail()]],
    [['app', '--offline', '-a', 'x86_64'], () => [...rf(), ...tail(), '--offline']],
    [['app', '-a', 'x86_64', '--define', 'x86_64'], () => ['--define', 'x86_64', ...rf(), ...tail()]],
    [['app', '--target', 'build', '-p', 'prj', '--arch=x86_64'], () => ['--target', 'build', ...rf(), ...tail()]],
    [['-L', 'debug', 'app', '-oa', 'x86_64', '--', 'app', 'package'], () => ['--', 'app', 'package', ...rf(), ...tail(), '--offline']],
    [['app', '-P', '~/pkgs', 'local'], () => ['local', ...rf(), ...tail('aarch64')]],
  ]) {
    const before = zorvikBodies(s.agent, 'vnbuild').length;
    const r = await pkgRun(s, ['build', ...typed]);
    assert.equal(r.code, 0, `${typed.join(' ')}: ${r.output}`);
    const body = zorvikBodies(s.agent, 'vnbuild')[before];
    assert.deepEqual(body.subcommand_flags, expected(), typed.join(' '));
    assert.deepEqual(body.zorvik_flags, ['-v']);
    assert.equal(body.working_directory, join(s.root, 'gitpkgs', 'prj', 'app'));
  }
});

test('build: earlier results go first, even when the build then fails; the outcome lines and the status', async (t) => {
  const s = await packageWorld(t);
  const { gitpkg } = s.addPackage({ secrets: true });
  const results = join(gitpkg, 'results_app');

  let r = await pkgRun(s, ['build', 'app', '-a', 'x86_64']);
  assert.equal(r.code, 0, r.output);
  assert.ok(existsSync(join(results, 'build.log')), 'the stub left its results');
  assert.deepEqual(zorvikBodies(s.agent, 'vnbuild').at(-1).zorvik_flags, ['-v', '--secret', '.vn-cli/secrets.json']);
  const banners = r.output.indexOf('\nLOCAL-BUILDER LOGS >>>\n');
  const cyan = r.output.indexOf(`Results and/or logs in: ${results}/\n`);
  assert.ok(banners >= 0 && r.output.indexOf('<<< LOCAL-BUILDER LOGS\n') > banners, r.output);
  assert.ok(cyan > banners && r.output.includes('\x1b[0036mResults and/or logs in:'), r.output);
  assert.ok(r.output.indexOf('Congratulations! Your build seems to be successful!') > cyan, r.output);

  // A marker in the old results: the next build, failing at once, meets a directory without it.
  writeFileSync(join(results, 'old-marker'), 'x');
  let seenAtStart;
  s.agent.scriptProcess(/ vnbuild /, { chunks: [['stderr', 'boom\n']], status: 3, times: 1 });
  const origin = s.agent.run.bind(s.agent);
  s.agent.run = (proc) => {
    seenAtStart = existsSync(results);
    return origin(proc);
  };
  r = await pkgRun(s, ['build', 'app', '-a', 'x86_64']);
  assert.equal(r.code, 1, r.output);
  assert.equal(seenAtStart, false, 'the results were gone when the build started');
  assert.ok(r.output.includes('boom'), r.output);
  assert.ok(r.output.includes('Oops... A wild error appeared while building your application!'), r.output);
  assert.ok(r.output.includes('\x1b[0031mOops...'), r.output);
  assert.ok(!r.output.includes('Congratulations'), r.output);
});

test('build and shell: distribution and architecture refused before anything is sent', async (t) => {
  const s = await packageWorld(t);
  s.addPackage({ distros: ['vl-9', 'vl-10'] });
  s.addPackage({ project: 'nodist', app: 'lone', distros: [] });
  const sup = ' (supported distributions: vl-9, vl-10)';
  for (const [args, message] of [
    [['build', 'app'], `several distributions have been found for the project "prj", please specify one with the '-d' flag${sup}`],
    [['shell', 'app', '-d', 'vl-8'], `the distribution specified ("vl-8") does not exists for this project ("prj"), please modify the distribution wanted${sup}`],
    [['build', 'app', '-d', 'vl-9', '-a', 'riscv64'], 'the architecture specified ("riscv64") does not exists for this project ("prj"), please modify the architecture wanted (supported architectures: x86_64, aarch64)'],
  ]) {
    const r = await pkgRun(s, args);
    assert.equal(r.code, 1, r.output);
    assert.ok(r.output.includes(`Error: ${message}\n`), r.output);
  }
  assert.equal(s.agent.log.filter((e) => e.path.startsWith('/api/v1/zorvik/')).length, 0);

  // No stored distribution: "--distro" and an empty word.
  const r = await pkgRun(s, ['build', 'lone']);
  assert.equal(r.code, 0, r.output);
  assert.deepEqual(zorvikBodies(s.agent, 'vnbuild').at(-1).subcommand_flags.slice(-4), ['--arch', 'aarch64', '--distro', '']);
});

test('shell: its own words only, never the secrets, no removal; undeclared flags refused', async (t) => {
  const s = await packageWorld(t);
  const { gitpkg } = s.addPackage({ secrets: true });
  mkdirSync(join(gitpkg, 'results_app'));
  let r = await pkgRun(s, ['shell', 'app', '-a', 'x86_64', '-o']);
  assert.equal(r.code, 0, r.output);
  const body = zorvikBodies(s.agent, 'vnbuild').at(-1);
  assert.deepEqual(body.subcommand_flags, ['--repofile', repo(s), '--arch', 'x86_64', '--distro', 'vl-9', '--shell', '--offline']);
  assert.deepEqual(body.zorvik_flags, ['-v']);
  assert.ok(existsSync(join(gitpkg, 'results_app')));
  assert.ok(r.output.includes('-- Shell requested by user --'), r.output);

  r = await pkgRun(s, ['shell', 'app', '--foo']);
  assert.equal(r.code, 1);
  assert.ok(r.output.includes('unknown flag: --foo'), r.output);
  assert.equal(zorvikBodies(s.agent, 'vnbuild').length, 1);
});

test('help forwarding: the usage, then the tool\'s help between the banners, nothing built', async (t) => {
  const s = await packageWorld(t);
  const { gitpkg } = s.addPackage();
  for (const [sub, typed, forwarded] of [
    ['build', ['--help'], ['--help']],
    ['build', ['help'], ['--help']],
    ['build', ['app', '-h'], ['app', '-h']],
    ['build', ['app', '--nodeps', '--help'], ['--nodeps', '--help']],
    ['service', ['app', 'web', 'help'], ['web', '--help']],
    ['metadata', ['-h'], ['-h']],
  ]) {
    const before = zorvikBodies(s.agent, sub === 'build' ? 'vnbuild' : sub).length;
    const r = await pkgRun(s, [sub, ...typed]);
    assert.equal(r.code, 0, r.output);
    const body = zorvikBodies(s.agent, sub === 'build' ? 'vnbuild' : sub)[before];
    assert.deepEqual(body.subcommand_flags, forwarded, `${sub} ${typed.join(' ')}`);
    assert.equal(body.zorvik_flags, null);
    assert.equal(body.working_directory, '/tmp/');
    const usage = r.output.indexOf(`Usage:\n  vn-cli local package ${sub}`);
    const open = r.output.indexOf('LOCAL-BUILDER LOGS >>>');
    const toolHelp = r.output.indexOf(JSON.stringify([sub === 'build' ? 'vnbuild' : sub, ...forwarded]));
    assert.ok(usage >= 0 && open > usage && toolHelp > open, r.output);
    assert.ok(r.output.indexOf('<<< LOCAL-BUILDER LOGS') > toolHelp, r.output);
    assert.ok(!r.output.includes('requested by user'), r.output);
  }
  assert.ok(!existsSync(join(gitpkg, 'results_app')), 'nothing was built');
});

test('service and metadata: the words after the application reach the tool', async (t) => {
  const s = await packageWorld(t);
  s.addPackage();
  for (const [sub, typed, expected, banner] of [
    ['service', ['app', 'web', '--enable'], ['web', '--enable'], 'Service change'],
    ['service', ['app', '-p', 'prj', 'web', '--port', '8080'], ['web', '--port', '8080'], 'Service change'],
    ['metadata', ['app', '--summary', 'A tool'], ['--summary', 'A tool'], 'Metadata change'],
  ]) {
    const r = await pkgRun(s, [sub, ...typed]);
    assert.equal(r.code, 0, r.output);
    const body = zorvikBodies(s.agent, sub).at(-1);
    assert.deepEqual(body.subcommand_flags, expected);
    assert.deepEqual(body.zorvik_flags, ['-v']);
    assert.equal(body.working_directory, join(s.root, 'gitpkgs', 'prj', 'app'));
    assert.ok(r.output.includes(`-- ${banner} requested by user --`), r.output);
    assert.ok(r.output.includes(JSON.stringify(['-v', sub, ...expected])), r.output);
  }
});

test('completion: applications, projects, architectures and distributions from the local configurations', async (t) => {
  const s = await packageWorld(t);
  s.addPackage({ distros: ['vl-9'], archs: ['x86_64'] });
  s.addPackage({ project: 'beta', app: 'tool', distros: ['vl-10'], archs: ['aarch64'] });
  const sorted = (out) => out.split('\n').filter((l) => l && !l.startsWith(':')).sort();
  for (const [words, expected] of [
    [['build', ''], ['app', 'tool']],
    [['shell', '--arch', ''], ['aarch64', 'x86_64']],
    [['build', '-d', ''], ['vl-10', 'vl-9']],
    [['service', '-p', ''], ['beta', 'prj']],
    [['clean', '--project', ''], ['beta', 'prj']],
    [['metadata', ''], ['app', 'tool']],
  ]) {
    const r = await run(['__complete', 'local', 'package', ...words], { home: s.home, env: s.env });
    assert.deepEqual(sorted(r.stdout), expected, words.join(' '));
    assert.ok(r.stdout.endsWith(':4\n'), r.stdout);
  }
  assert.equal(s.agent.log.length, 0, 'completion asks nothing of the agent');
});
