// `local package build` and `shell` on a real pseudo-terminal against the fake agent, whose
// zorvik stub leaves results_<package>/ and a mock configuration behind like a build does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { packageWorld, pkgRun, zorvikBodies } from './local_package_fixture.mjs';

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
