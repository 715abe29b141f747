// `local package clean` on a real pseudo-terminal against the fake agent, with real git clones.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { packageWorld, pkgRun, zorvikBodies } from './local_package_fixture.mjs';

const QUESTION = 'There are some modifications inside your gitsources. Are you sure you want to delete? (Y/n)';

test('clean: a dirty clone asks; n keeps, an empty line removes, end of input fails, --force does not ask', async (t) => {
  const s = await packageWorld(t);
  for (const [answer, code, removed] of [
    ['n\r', 0, false],
    ['\x04', 1, false],
    ['\r', 0, true],
  ]) {
    const { gitpkg, src } = s.addPackage();
    writeFileSync(join(src, 'main.c'), 'changed\n');
    const p = pkgRun(s, ['clean', 'app', '-n'], { live: true });
    await p.waitFor(QUESTION);
    p.type(answer);
    const r = await p.exited;
    assert.equal(r.code, code, `${JSON.stringify(answer)}: ${r.output}`);
    assert.equal(existsSync(gitpkg), !removed, r.output);
    assert.equal(existsSync(src), !removed, r.output);
    assert.equal(r.output.includes('CLEANED'), removed, r.output);
  }

  const { gitpkg, src } = s.addPackage();
  writeFileSync(join(src, 'new.c'), 'new\n');
  const r = await pkgRun(s, ['clean', 'app', '--force', '-n']);
  assert.equal(r.code, 0, r.output);
  assert.ok(!r.output.includes('(Y/n)'), r.output);
  assert.ok(!existsSync(gitpkg) && !existsSync(src));

  // No sources at all: a warning, no question, the gitpkg directory goes.
  const lone = s.addPackage({ sources: false });
  const r2 = await pkgRun(s, ['clean', 'app', '-n']);
  assert.equal(r2.code, 0, r2.output);
  assert.ok(r2.output.includes("No directory found for sources of app 'app'"), r2.output);
  assert.ok(!r2.output.includes('(Y/n)'), r2.output);
  assert.ok(!existsSync(lone.gitpkg));
  assert.equal(s.agent.log.filter((e) => e.path.startsWith('/api/v1/zorvik/')).length, 0, '-n sends nothing');
});

test('clean: one cleanmock per named mock, the copies beside the packages root removed', async (t) => {
  const s = await packageWorld(t);
  const { gitpkg } = s.addPackage();
  const zdir = join(gitpkg, '.zorvik');
  mkdirSync(join(zdir, 'sub'), { recursive: true });
  const files = {
    'a.cfg': "config_opts['root'] = 'velnora-9-x86_64'\n",
    'b.cfg': "# generated\r\nconfig_opts['root']='vl-10-aarch64'\r\nconfig_opts['x'] = 1\r\n",
    'c.cfg': "config_opts['target_arch'] = 'x86_64'\n",
    'sub/d.cfg': "config_opts['root'] =  'two' = parts\n",
  };
  const zroot = join(s.home, '.zorvikroot');
  mkdirSync(zroot);
  for (const [name, text] of Object.entries(files)) {
    writeFileSync(join(zdir, name), text);
    const base = name.split('/').pop();
    writeFileSync(join(s.hostPkgs, base), text);
    writeFileSync(join(zroot, base), text);
  }
  const r = await pkgRun(s, ['clean', 'app']);
  assert.equal(r.code, 0, r.output);
  assert.deepEqual(zorvikBodies(s.agent, 'cleanmock'), ['velnora-9-x86_64', 'vl-10-aarch64', 'two'].map((name) => ({
    win_size_rows: 24,
    win_size_columns: 80,
    working_directory: '/tmp',
    zorvik_flags: ['-v'],
    subcommand_flags: ['-n', name],
  })));
  for (const name of ['velnora-9-x86_64', 'vl-10-aarch64', 'two']) assert.ok(r.output.includes(`Deleting mock '${name}'...`), r.output);
  assert.ok(r.output.includes('No mock found for c.cfg'), r.output);
  assert.ok(r.output.includes(JSON.stringify(['-v', 'cleanmock', '-n', 'two'])), 'the tool ran');
  // Only the unnamed mock keeps its copies.
  assert.deepEqual(readdirSync(zroot), ['c.cfg']);
  assert.deepEqual(readdirSync(s.hostPkgs).filter((n) => n.endsWith('.cfg')), ['c.cfg']);
  assert.ok(r.output.includes('CLEANED'));
});

test('clean after a real build: the mock the build left is removed, -n keeps the copies', async (t) => {
  const s = await packageWorld(t);
  for (const noMock of [true, false]) {
    const { gitpkg } = s.addPackage();
    let r = await pkgRun(s, ['build', 'app', '-a', 'x86_64']);
    assert.equal(r.code, 0, r.output);
    assert.ok(existsSync(join(gitpkg, '.zorvik', 'vl-9-x86_64.cfg')));
    writeFileSync(join(s.hostPkgs, 'vl-9-x86_64.cfg'), 'copy');
    const before = zorvikBodies(s.agent, 'cleanmock').length;
    r = await pkgRun(s, ['clean', 'app', ...(noMock ? ['--no-mock'] : [])]);
    assert.equal(r.code, 0, r.output);
    assert.ok(!existsSync(gitpkg));
    const sent = zorvikBodies(s.agent, 'cleanmock').slice(before);
    assert.deepEqual(sent.map((b) => b.subcommand_flags), noMock ? [] : [['-n', 'vl-9-x86_64']]);
    assert.equal(existsSync(join(s.hostPkgs, 'vl-9-x86_64.cfg')), noMock);
  }
});

test('clean: project directories go with their last package; links are removed, never followed', async (t) => {
  const s = await packageWorld(t);
  const outside = mkdtempSync(join(tmpdir(), 'vn-outside-'));
  t.after(() => rmSync(outside, { recursive: true, force: true }));
  writeFileSync(join(outside, 'keep.txt'), 'precious');
  const one = s.addPackage({ project: 'grp', app: 'one' });
  const two = s.addPackage({ project: 'grp', app: 'two' });
  symlinkSync(outside, join(one.gitpkg, 'link'));
  symlinkSync(outside, join(one.gitpkg, '.zorvik'));
  symlinkSync(outside, join(one.src, 'results'));

  let r = await pkgRun(s, ['clean', 'one', '--force']);
  assert.equal(r.code, 0, r.output);
  assert.ok(!existsSync(one.gitpkg) && !existsSync(one.src));
  assert.ok(existsSync(join(s.hostPkgs, 'grp')) && existsSync(join(s.hostSources, 'grp')), 'another package remains');
  assert.deepEqual(readdirSync(outside), ['keep.txt']);
  assert.equal(zorvikBodies(s.agent, 'cleanmock').length, 0, 'a linked .zorvik is not read');

  r = await pkgRun(s, ['clean', 'two', '-n']);
  assert.equal(r.code, 0, r.output);
  assert.ok(!existsSync(join(s.hostPkgs, 'grp')) && !existsSync(join(s.hostSources, 'grp')), r.output);
  assert.ok(existsSync(s.hostPkgs) && existsSync(s.hostSources), 'the roots stay');
});
