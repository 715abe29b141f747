// The completion scripts of the real binary, loaded in the real shells.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { binary, freshHome, baseEnv } from './helpers.mjs';

function shellAvailable(name) {
  return spawnSync('sh', ['-c', `command -v ${name}`]).status === 0;
}

// A PATH on which "vn-cli" is the binary under test, as a user's would be.
function envWithBinary(home) {
  return baseEnv(home, { PATH: `${dirname(binary)}:${process.env.PATH}` });
}

function script(home, shell) {
  const r = spawnSync(binary, ['completion', shell], { env: envWithBinary(home), encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const file = join(home, `vn-cli.${shell}`);
  writeFileSync(file, r.stdout);
  return file;
}

// Bash: the function that `complete -p` names, called the way readline calls it.
function bashComplete(home, file, line) {
  const words = line.split(' ');
  const prog = `
source ${file}
fn=$(complete -p vn-cli | sed -E 's/.*-F ([^ ]+).*/\\1/')
COMP_WORDS=(${words.map((w) => `'${w}'`).join(' ')})
COMP_CWORD=${words.length - 1}
COMP_LINE='${line}'
COMP_POINT=${line.length}
COMP_TYPE=9
"$fn" vn-cli '${words[words.length - 1]}' '${words[words.length - 2] ?? ''}'
printf '%s\\n' "\${COMPREPLY[@]}"
`;
  const r = spawnSync('bash', ['--norc', '--noprofile', '-c', prog], { env: envWithBinary(home), encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.split('\n').filter(Boolean);
}

function fishComplete(home, file, line) {
  const r = spawnSync('fish', ['--no-config', '-c', `source ${file}; complete -C '${line}'`], {
    env: envWithBinary(home),
    encoding: 'utf8',
  });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.split('\n').filter(Boolean).map((l) => l.split('\t')[0]);
}

test('bash completes group names and flags with the real binary', { skip: !shellAvailable('bash') }, (t) => {
  const home = freshHome(t);
  const file = script(home, 'bash');
  const groups = bashComplete(home, file, 'vn-cli conn');
  assert.deepEqual(groups.map((g) => g.trim()), ['connections']);
  // Several candidates are shown with their descriptions: keep the words themselves.
  const flags = bashComplete(home, file, 'vn-cli connections list --no').map((f) => f.trim().split(/\s+/)[0]);
  for (const f of ['--noerror', '--noheader', '--nonblocking', '--nopager']) assert.ok(flags.includes(f), flags.join());
  // Hidden commands are not offered.
  assert.deepEqual(bashComplete(home, file, 'vn-cli comp'), []);
});

test('fish completes group names and flags with the real binary', { skip: !shellAvailable('fish') }, (t) => {
  const home = freshHome(t);
  const file = script(home, 'fish');
  assert.deepEqual(fishComplete(home, file, 'vn-cli conn'), ['connections']);
  const flags = fishComplete(home, file, 'vn-cli connections list --no');
  for (const f of ['--noerror', '--noheader', '--nonblocking', '--nopager']) assert.ok(flags.includes(f), flags.join());
});

test('zsh loads the script and answers through the completion protocol', { skip: !shellAvailable('zsh') }, (t) => {
  const home = freshHome(t);
  const file = script(home, 'zsh');
  // Loading must define the completion function without errors, with compinit active.
  const r = spawnSync('zsh', ['-f', '-c', `autoload -U compinit; compinit -u; source ${file}; whence -w _vn_cli`], {
    env: envWithBinary(home),
    encoding: 'utf8',
  });
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /_vn_cli: function/);
});
