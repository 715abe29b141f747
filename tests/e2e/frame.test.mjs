// The command-line frame seen from outside: version, help, completion command, settings,
// configuration directory and exit statuses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { run, freshHome } from './helpers.mjs';

test('--version prints the version line with the build stamp', async (t) => {
  const home = freshHome(t);
  const r = await run(['--version'], { home });
  assert.equal(r.code, 0);
  assert.equal(r.stdout, 'vn-cli version 4.2.1 (2026-06-30_163442)\n');
  assert.equal(r.stderr, '');
});

test('no arguments and --help print the same root help, without hidden commands', async (t) => {
  const home = freshHome(t);
  const bare = await run([], { home });
  const help = await run(['--help'], { home });
  assert.equal(bare.code, 0);
  assert.equal(help.code, 0);
  assert.equal(bare.stdout, help.stdout);
  assert.match(help.stdout, /Usage:\n {2}vn-cli \[command\]\n/);
  assert.match(help.stdout, /Global Flags:|Flags:/);
  assert.match(help.stdout, / {6}--logfilename string {8,}Filename where logs will be redirected \(default "stderr"\)\n/);
  assert.doesNotMatch(help.stdout, /\n {2}completion /);
  assert.doesNotMatch(help.stdout, /__complete/);
  assert.match(help.stdout, /Authors:\n {2}\S/);
  // Answered before the settings are read: nothing is created.
  assert.equal(existsSync(join(home, '.velnora')), false);
});

test('completion command: argument errors, and a script for each shell', async (t) => {
  const home = freshHome(t);
  const none = await run(['completion'], { home });
  assert.equal(none.code, 1);
  assert.equal(none.stdout, '');
  assert.equal(none.stderr, 'Error: accepts 1 arg(s), received 0\n');

  const tcsh = await run(['completion', 'tcsh'], { home });
  assert.equal(tcsh.code, 1);
  assert.equal(tcsh.stdout, '');
  assert.equal(tcsh.stderr, 'Error: invalid argument "tcsh" for "vn-cli completion"\n');

  for (const shell of ['bash', 'zsh', 'fish', 'powershell']) {
    const r = await run(['completion', shell], { home });
    assert.equal(r.code, 0, shell);
    assert.match(r.stdout, /__complete/, shell);
  }
});

test('first run creates the configuration and cookie directories, and no configuration file', async (t) => {
  const home = freshHome(t);
  const r = await run(['completion', 'bash'], { home });
  assert.equal(r.code, 0);
  assert.ok(existsSync(join(home, '.velnora/vn-cli/cookies')));
  assert.deepEqual(readdirSync(join(home, '.velnora/vn-cli')), ['cookies']);
});

// An invalid log level shows which layer won: the error names the value that was read.
test('settings precedence: flag, then VN_ variable, then file, then default', async (t) => {
  const home = freshHome(t);
  mkdirSync(join(home, '.velnora/vn-cli'), { recursive: true });
  writeFileSync(join(home, '.velnora/vn-cli/vn-cli-config.json'), '{\n\t"loglevel": "fromfile"\n}');
  const cases = [
    { args: ['-L', 'fromflag'], env: { VN_LOGLEVEL: 'fromenv' }, want: 'fromflag' },
    { args: [], env: { VN_LOGLEVEL: 'fromenv' }, want: 'fromenv' },
    { args: [], env: {}, want: 'fromfile' },
  ];
  for (const c of cases) {
    const r = await run([...c.args, 'completion', 'bash'], { home, env: c.env });
    assert.equal(r.code, 1, JSON.stringify(c));
    assert.equal(r.stderr, `Error: invalid log level : "${c.want}"\n\n`, JSON.stringify(c));
    assert.equal(r.stdout, '');
  }
  // Without any layer the default (warn) applies and the command runs.
  const other = freshHome(t);
  const ok = await run(['completion', 'bash'], { home: other });
  assert.equal(ok.code, 0);
});

test('a configuration file given explicitly must exist; a bad file fails every command', async (t) => {
  const home = freshHome(t);
  const missing = await run(['--config', join(home, 'none.json'), 'completion', 'bash'], { home });
  assert.equal(missing.code, 1);
  assert.equal(missing.stderr, `Error: [Configuration file] open ${join(home, 'none.json')}: no such file or directory\n`);

  const viaEnv = await run(['completion', 'bash'], { home, env: { VN_CONFIG: join(home, 'none.json') } });
  assert.equal(viaEnv.code, 1);
  assert.match(viaEnv.stderr, /^Error: \[Configuration file\] open .*none\.json/);

  writeFileSync(join(home, 'bad.json'), '{ not json');
  const bad = await run(['-C', join(home, 'bad.json'), 'completion', 'bash'], { home });
  assert.equal(bad.code, 1);
  assert.match(bad.stderr, /^Error: \[Configuration file\] /);
});

test('exit statuses: a failing command gives 1, or 0 under --noerror with the same message', async (t) => {
  const home = freshHome(t);
  const bad = await run(['no-such-group'], { home });
  assert.equal(bad.code, 1);
  assert.match(bad.stderr, /^Error: unknown command "no-such-group" for "vn-cli"/);
  const quiet = await run(['--noerror', 'completion'], { home });
  assert.equal(quiet.code, 0);
  assert.equal(quiet.stderr, 'Error: accepts 1 arg(s), received 0\n');
  const viaEnv = await run(['completion'], { home, env: { VN_NOERROR: 'true' } });
  assert.equal(viaEnv.code, 0);
});

test('--logfilename: lines go to the file (0600, truncated each run); an undefined variable fails', async (t) => {
  const home = freshHome(t);
  const r = await run(['-L', 'info', '--logfilename', '~/logs-${VN_TEST_DIR}.log', 'completion', 'bash'], {
    home,
    env: { VN_TEST_DIR: 'x' },
  });
  assert.equal(r.code, 0, r.stderr);
  const { readFileSync, statSync } = await import('node:fs');
  const file = join(home, 'logs-x.log');
  assert.match(r.stderr, /Logging to file: /);
  assert.match(readFileSync(file, 'utf8'), /level=info msg="vn-cli version: 4.2.1"/);
  assert.equal(statSync(file).mode & 0o777, 0o600);

  const undef = await run(['--logfilename', '~/${VN_UNDEFINED_VAR}/x.log', 'completion', 'bash'], { home });
  assert.equal(undef.code, 1);
  assert.match(undef.stderr, /^Error: .*VN_UNDEFINED_VAR/);
  assert.equal(existsSync(join(home, 'x.log')), false);
});
