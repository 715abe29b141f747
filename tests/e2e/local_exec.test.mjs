// `local exec` on a real pseudo-terminal against the fake agent: where the command runs, the
// relay of output, keys, window size and signals, and its ways of ending.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { run } from './helpers.mjs';
import { spawnPty } from './pty.mjs';
import { localSetup, started, until, rawMode } from './local_helpers.mjs';

const exec = (s, args, opts = {}) =>
  spawnPty(['local', 'exec', ...args], { home: s.home, env: s.env, rows: 30, cols: 100, ...opts });

test('the working directory follows the host roots; -w is sent unchanged', async (t) => {
  // pkgsdir from the factory record, sourcesdir from the configuration file.
  const s = await localSetup(t, { factory: { pkgsdir: '~/pkgs' }, config: { sourcesdir: '~/sources' } });
  mkdirSync(join(s.home, 'pkgs-old'));
  const cases = [
    [join(s.hostPkgs, 'prj', 'app'), [], `${s.root}/gitpkgs/prj/app`],
    [s.hostPkgs, [], `${s.root}/gitpkgs`],
    [join(s.hostSources, 'prj'), [], `${s.root}/gitsources/prj`],
    [join(s.home, 'pkgs-old'), [], ''],
    [s.home, [], ''],
    [join(s.hostPkgs, 'prj'), ['-w', '/tmp'], '/tmp'],
  ];
  for (const [cwd, flags, expected] of cases) {
    const before = started(s.agent).length;
    const p = exec(s, [...flags, '--', 'pwd'], { cwd });
    const r = await p.exited;
    assert.equal(r.code, 0, `${cwd}: ${r.output}`);
    const proc = started(s.agent)[before];
    assert.equal(proc.working_directory, expected, cwd);
    assert.equal(proc.line, 'pwd');
    assert.deepEqual([proc.rows, proc.cols], [30, 100]);
    // The agent ran it there (its default directory when none was sent).
    assert.equal(r.output.trim(), expected || '/tmp', cwd);
  }
});

test('output chunks go out unchanged on their streams; a non-zero status is the error', async (t) => {
  const s = await localSetup(t);
  s.agent.scriptProcess('show', {
    chunks: [
      ['stdout', 'out-1\r\n'],
      ['stderr', 'err-1'],
      ['stdout', ''],
      ['stdout', '\tout-2 é\n'],
    ],
    status: 2,
  });
  const errFile = join(s.home, 'stderr.txt');
  const r = await exec(s, ['--', 'show'], { stderrFile: errFile }).exited;
  assert.equal(r.code, 1);
  const ticket = started(s.agent)[0].ticket;
  assert.equal(r.rawOutput, 'out-1\r\n\tout-2 é\n');
  assert.equal(readFileSync(errFile, 'utf8'), `err-1Error: End of process ${ticket} with status 2\n`);
});

test('stdout not a terminal: nothing started; stdin not a terminal: started, then the error', async (t) => {
  const s = await localSetup(t);
  const pipes = await run(['local', 'exec', '--', 'true'], { home: s.home, env: s.env });
  assert.equal(pipes.code, 1);
  assert.equal(pipes.stderr, 'Error: inappropriate ioctl for device\n');
  assert.equal(started(s.agent).length, 0);

  s.agent.scriptProcess('true', { never: true });
  const r = await exec(s, ['--', 'true'], { stdinNull: true }).exited;
  assert.equal(r.code, 1);
  assert.equal(r.output, 'Error: stdin/stdout should be terminal\n');
  assert.equal(started(s.agent).length, 1);
});

test('keys go to the process as typed: Ctrl-C is byte 3, a paste in pieces of 128 bytes at most', async (t) => {
  const s = await localSetup(t);
  const paste = `x${'é'.repeat(150)}`; // 301 bytes: a piece of 128 would cut a character
  const total = 3 + Buffer.byteLength(paste);
  const p = exec(s, ['--', `head -c ${total} | od -An -tu1 | head -n 1`]);
  await rawMode(p);
  const proc = await s.agent.waitForProcess((x) => x.line.startsWith('head'));
  p.type('ab\x03');
  await until(() => proc.stdin.length === 3);
  p.type(paste);
  const r = await p.exited;
  assert.equal(r.code, 0, r.output);
  assert.match(r.output, /^\s*97\s+98\s+3\s+120\s/); // the process read a, b, Ctrl-C, x
  assert.equal(proc.stdin, `ab\x03${paste}`);
  const pieces = s.agent.events.events
    .filter((e) => e.name === 'stdin' && e.args[0].id === proc.ticket)
    .map((e) => Buffer.from(e.args[0].stdin_chars, 'utf8'));
  assert.equal(pieces[0].toString(), 'ab\x03');
  const pasted = pieces.slice(1);
  assert.ok(pasted.length >= 3, `${pasted.length} pieces`);
  for (const b of pasted) assert.ok(b.length <= 128, `a piece of ${b.length} bytes`);
  assert.equal(Buffer.concat(pasted).toString('utf8'), paste);
});

test('a resize and SIGTERM reach the process; the relay waits for its end', async (t) => {
  const s = await localSetup(t);
  const script = "trap 'echo resized' WINCH; trap 'echo term-in-agent; exit 7' TERM; echo ready; while :; do sleep 0.05; done";
  const p = exec(s, ['--', script]);
  await p.waitFor('ready\n');
  await rawMode(p);
  const proc = started(s.agent)[0];
  p.resize(40, 120);
  await p.waitFor('resized\n');
  const size = s.agent.log.find((e) => e.path === '/api/v1/terminal/size');
  assert.deepEqual(size.json, { win_size_rows: 40, win_size_columns: 120, id: proc.ticket });
  p.signal('TERM');
  const r = await p.exited;
  assert.equal(r.code, 1, 'the program was not ended by SIGTERM');
  assert.deepEqual(proc.signals, ['terminated']);
  assert.ok(r.output.endsWith(`term-in-agent\nError: End of process ${proc.ticket} with status 7\n`), r.output);
  assert.equal(r.termios.icanon, true);
});

test('an interrupt from outside ends with 4 (0 under --noerror) and a drop with its error; the terminal comes back', async (t) => {
  const s = await localSetup(t);
  s.agent.scriptProcess('forever', { chunks: [['stdout', 'running\n']], never: true });
  s.agent.scriptProcess('dropping', { chunks: [['stdout', 'before the drop\n']], dropAfter: 1 });
  for (const [flags, code] of [
    [[], 4],
    [['--noerror'], 0],
  ]) {
    const p = spawnPty([...flags, 'local', 'exec', '--', 'forever'], { home: s.home, env: s.env });
    await p.waitFor('running\n');
    await rawMode(p);
    p.signal('INT');
    const r = await p.exited;
    assert.equal(r.code, code, r.output);
    assert.deepEqual(r.termios, { icanon: true, echo: true, isig: true });
  }
  const p = exec(s, ['--', 'dropping']);
  const r = await p.exited;
  assert.equal(r.code, 1);
  assert.match(r.output, /^before the drop\n/);
  assert.ok(r.output.endsWith('Error: the websocket between vn-cli and the local-builder has been disconnected\n'), r.output);
  assert.deepEqual(r.termios, { icanon: true, echo: true, isig: true });
});
