// The fakes run standalone, as the README's "try it locally" section runs them: a fixed port,
// standard input closed, stopped by a signal; and the program set up against them by onboarding.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import { join } from 'node:path';
import { DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { run, freshHome, repoRoot, sleep } from './helpers.mjs';

const fakesDir = join(repoRoot, 'tests', 'fakes');

async function freePort() {
  const s = net.createServer();
  await new Promise((ok) => s.listen(0, '127.0.0.1', ok));
  const { port } = s.address();
  await new Promise((ok) => s.close(ok));
  return port;
}

// Starts `node <fake> --serve ...args`; stdin 'ignore' is /dev/null, ended from the start.
function startFake(t, script, args, stdin = 'ignore') {
  const child = spawn('node', [join(fakesDir, script), '--serve', ...args], { stdio: [stdin, 'pipe', 'pipe'] });
  const exited = new Promise((ok) => child.on('exit', (code, signal) => ok({ code, signal })));
  t.after(() => child.kill('SIGKILL'));
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const port = new Promise((ok, ko) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^PORT (\d+)\n/.exec(out);
      if (m) ok(Number(m[1]));
    });
    child.on('exit', () => ko(new Error(`${script} ended before serving: ${err}`)));
  });
  return { child, port, exited };
}

const alive = async (port) => (await fetch(`http://127.0.0.1:${port}/__fake/state`)).status === 200;

test('both fakes serve on the port asked for with standard input closed, and stop on SIGTERM', async (t) => {
  for (const [script, args] of [['factory.mjs', []], ['agent.mjs', ['--no-api-key']]]) {
    const want = await freePort();
    const f = startFake(t, script, ['--port', String(want), ...args]);
    assert.equal(await f.port, want, script);
    await sleep(300); // the end of its input has long been seen
    assert.ok(await alive(want), `${script} still serves`);
    f.child.kill('SIGTERM');
    assert.deepEqual(await f.exited, { code: 0, signal: null }, script);
  }
});

test('with --exit-with-stdin a fake stops when its standard input closes (the test programs rely on it)', async (t) => {
  const f = startFake(t, 'factory.mjs', ['--exit-with-stdin'], 'pipe');
  assert.ok(await alive(await f.port));
  f.child.stdin.end();
  assert.deepEqual(await f.exited, { code: 0, signal: null });
});

test('onboarding against the standalone fakes, then a factory command', async (t) => {
  const factory = startFake(t, 'factory.mjs', ['--port', String(await freePort())]);
  const agent = startFake(t, 'agent.mjs', ['--port', String(await freePort())]);
  const fport = await factory.port;
  const aport = await agent.port;
  const home = freshHome(t);
  // Factory: alias, address, token; local builder: its address, then Enter for both directories.
  const input = `y\ndefault\nhttp://127.0.0.1:${fport}\n${DEFAULT_TOKEN}\ny\n127.0.0.1:${aport}\n\n\n\n\n`;
  const r = await run(['onboard'], { home, input });
  assert.equal(r.stderr, '');
  assert.equal(r.code, 0);
  assert.match(r.stdout, /Modification of the token file\.\.\.\t+\[OK\]\n/);
  assert.match(r.stdout, /Modification of the local builder file\.\.\.\t+\[OK\]\n/);
  assert.doesNotMatch(r.stdout, /does not pass the connection check/);

  const v = await run(['--rawoutput', 'misc', 'version'], { home });
  assert.equal(v.code, 0, v.stderr);
  assert.equal(JSON.parse(v.stdout).version, '5.3.0');
});
