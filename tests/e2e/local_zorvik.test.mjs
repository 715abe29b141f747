// The `zorvik` pass-through on a real pseudo-terminal against the fake agent and its zorvik stub:
// every word goes to the tool, the settings come from VN_ variables and the files only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { spawnPty } from './pty.mjs';
import { localSetup, started, rec, writeCfg } from './local_helpers.mjs';

const zorvik = (s, args, opts = {}) =>
  spawnPty(['zorvik', ...args], { home: s.home, env: s.env, cwd: join(s.hostPkgs, 'prj', 'app'), ...opts }).exited;

test('every word, help and vn-cli flags included, reaches zorvik in the mapped directory', async (t) => {
  const s = await localSetup(t, { factory: { pkgsdir: '~/pkgs' } });
  for (const [args, line] of [
    [['--help'], 'zorvik --help'],
    [['vnbuild', '--arch', 'x86_64', '-L', 'debug', '--noerror'], 'zorvik vnbuild --arch x86_64 -L debug --noerror'],
  ]) {
    const before = started(s.agent).length;
    const r = await zorvik(s, args);
    assert.equal(r.code, 0, r.output);
    const proc = started(s.agent)[before];
    assert.equal(proc.line, line);
    assert.equal(proc.working_directory, `${s.root}/gitpkgs/prj/app`);
    assert.equal(r.output, `${JSON.stringify(args)}\n`, 'only the tool spoke');
  }
});

test('settings come from VN_ variables and the configuration file, never from the flags', async (t) => {
  const s = await localSetup(t, { config: { pkgsdir: '~/pkgs' } });
  // The record of another alias, chosen by its variable; its empty pkgsdir leaves the file's.
  writeCfg(s.home, 'access_token.json', [
    rec({ alias: 'default', serverurl: 'http://127.0.0.1:9', token: 't', localbuilder_root_dir: '/nowhere' }),
    rec({ alias: 'other', serverurl: 'http://127.0.0.1:9', token: 't', localbuilder_root_dir: s.root }),
  ]);
  const r = await zorvik(s, ['metadata'], { env: { ...s.env, VN_SERVERALIAS: 'other', VN_LOGLEVEL: 'info' } });
  assert.equal(r.code, 0, r.output);
  assert.ok(r.output.includes(`Local-builder internal build root directory: '${s.root}'`), r.output);
  assert.equal(started(s.agent).at(-1).working_directory, `${s.root}/gitpkgs/prj/app`);
});

test('a packages root not set, a directory outside it, no configuration file', async (t) => {
  const s = await localSetup(t);
  const notSet = 'Error: the gitpkgs/ directory path is not set, please set it in vn-cli configuration file\n';
  // Neither the record nor the file: the variable and the flag's default do not count.
  let r = await zorvik(s, ['init'], { env: { ...s.env, VN_PKGSDIR: s.hostPkgs } });
  assert.equal(r.code, 1);
  assert.equal(r.output, notSet);

  writeCfg(s.home, 'vn-cli-config.json', { pkgsdir: '~/pkgs' });
  mkdirSync(join(s.home, 'pkgs-old'));
  for (const cwd of [s.home, join(s.home, 'pkgs-old')]) {
    r = await zorvik(s, ['init'], { cwd });
    assert.equal(r.code, 1);
    assert.equal(
      r.output,
      `Error: the current working directory is not located in ${s.hostPkgs}, please go there and re-run the command\n`,
    );
  }

  // A number in the file is read as its text: a relative path.
  writeCfg(s.home, 'vn-cli-config.json', { pkgsdir: 5 });
  r = await zorvik(s, ['init']);
  assert.equal(
    r.output,
    `Error: the current working directory is not located in ${join(s.hostPkgs, 'prj', 'app', '5')}, please go there and re-run the command\n`,
  );

  rmSync(join(s.home, '.velnora/vn-cli/vn-cli-config.json'));
  r = await zorvik(s, ['init']);
  assert.equal(r.output, 'Error: the configuration file used by vn-cli has not been found\n');
  assert.equal(started(s.agent).length, 0);
});
