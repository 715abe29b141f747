// The pre-run of the local-builder commands against the fake agent: the event subscriptions,
// then the build-root probe (one-shot runs of `ls` in the agent), with the websocket dropping
// and coming back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { run } from './helpers.mjs';
import { localSetup, agentRequests, rec, writeCfg } from './local_helpers.mjs';

const NOT_A_TTY = 'Error: inappropriate ioctl for device\n';
const probes = (agent) => agent.processes.map((p) => p.line);

test('subscriptions come first, then the candidates in order until one can be listed', async (t) => {
  const s = await localSetup(t, { saveRoot: false });
  s.agent.scriptProcess('ls /home/devel/vn-build', { chunks: [['stderr', 'ls: cannot access\n']], status: 2 });
  s.agent.scriptProcess('ls /home/devel', { status: 0 });
  // Standard output is not a terminal: the handler fails after the pre-run, before starting.
  const r = await run(['-L', 'info', 'local', 'exec', '--', 'true'], { home: s.home, env: s.env });
  assert.equal(r.code, 1);
  assert.ok(r.stderr.includes(NOT_A_TTY), r.stderr); // info lines of other threads may follow
  assert.match(r.stderr, /Local-builder internal build root directory: '\/home\/devel'/);
  assert.deepEqual(agentRequests(s.agent), [
    'GET /api/v1/version',
    'POST /api/v1/event/subscribe',
    'POST /api/v1/event/subscribe',
    'POST /api/v1/event/subscribe',
    'POST /api/v1/exec',
    'POST /api/v1/exec',
  ]);
  const subs = s.agent.log.filter((e) => e.path.endsWith('/event/subscribe')).map((e) => e.json.event);
  assert.deepEqual(subs, ['stdout', 'stderr', 'process_ended']);
  const execs = s.agent.log.filter((e) => e.path.endsWith('/exec')).map((e) => e.json);
  assert.deepEqual(execs[0], {
    win_size_rows: 50,
    win_size_columns: 50,
    working_directory: '/tmp',
    command_line: 'ls /home/devel/vn-build',
  });
  assert.equal(execs[1].command_line, 'ls /home/devel');

  // No candidate can be listed: the last one tried is named.
  s.agent.clearScripts();
  s.agent.scriptProcess(/^ls /, { status: 2 });
  s.agent.log.length = 0;
  const none = await run(['local', 'exec', '--', 'true'], { home: s.home, env: s.env });
  assert.equal(none.stderr, "Error: the directory '/root', given as build directory does not exist in the local-builder\n");
  assert.deepEqual(probes(s.agent).slice(-3), ['ls /home/devel/vn-build', 'ls /home/devel', 'ls /root']);
});

test('a saved root is probed alone, quoted for the shell when it needs it', async (t) => {
  const s = await localSetup(t);
  for (const [root, line] of [
    ['/data/build', 'ls /data/build'],
    ['/data/my build', "ls '/data/my build'"],
    ["/data/it's;rm -rf x", "ls '/data/it'\\''s;rm -rf x'"],
  ]) {
    writeCfg(s.home, 'access_token.json', [rec({ alias: 'default', serverurl: 'http://127.0.0.1:9', token: 't', localbuilder_root_dir: root })]);
    s.agent.processes.length = 0;
    const r = await run(['local', 'exec', '--', 'true'], { home: s.home, env: s.env });
    assert.equal(r.code, 1);
    assert.equal(r.stderr, `Error: the directory '${root}', given as build directory does not exist in the local-builder\n`);
    assert.deepEqual(probes(s.agent), [line], root);
    assert.equal(s.agent.processes[0].status, 2, 'the real shell ran the quoted line');
  }
  // A root that exists is listed for real and kept.
  writeCfg(s.home, 'access_token.json', [rec({ alias: 'default', serverurl: 'http://127.0.0.1:9', token: 't', localbuilder_root_dir: s.root })]);
  const ok = await run(['-L', 'info', 'local', 'exec', '--', 'true'], { home: s.home, env: s.env });
  assert.ok(ok.stderr.includes(`Local-builder internal build root directory: '${s.root}'`), ok.stderr);
  assert.ok(ok.stderr.includes(NOT_A_TTY), ok.stderr); // info lines of other threads may follow
});

test('a one-shot run joins the chunks of its ticket and ignores another ticket and other types', async (t) => {
  const s = await localSetup(t, { saveRoot: false });
  s.agent.scriptProcess('ls /home/devel/vn-build', {
    noise: true,
    chunks: [
      ['stdout', 'a'],
      ['stderr', 'b'],
      ['stdout', 'c'],
    ],
    status: 0,
  });
  const r = await run(['-L', 'debug', 'local', 'exec', '--', 'true'], { home: s.home, env: s.env });
  assert.match(r.stderr, /Command return: 'abc'/);
  assert.match(r.stderr, /Local-builder internal build root directory: '\/home\/devel\/vn-build'/);
  // The other ticket's end (status 1) did not end the probe.
  assert.deepEqual(probes(s.agent), ['ls /home/devel/vn-build']);
});

test('a drop during a probe fails that candidate; the next one starts once the websocket is back', async (t) => {
  const s = await localSetup(t, { saveRoot: false });
  s.agent.scriptProcess('ls /home/devel/vn-build', { chunks: [['stdout', 'partial']], dropAfter: 1 });
  s.agent.scriptProcess('ls /home/devel', { status: 0 });
  const r = await run(['-L', 'info', 'local', 'exec', '--', 'true'], { home: s.home, env: s.env });
  assert.match(r.stderr, /the websocket between vn-cli and the local-builder has been disconnected/);
  assert.match(r.stderr, /Local-builder internal build root directory: '\/home\/devel'/);
  assert.ok(r.stderr.includes(NOT_A_TTY), r.stderr); // info lines of other threads may follow
  assert.deepEqual(probes(s.agent), ['ls /home/devel/vn-build', 'ls /home/devel']);
  // The second probe was sent on the new connection.
  const second = s.agent.log.filter((e) => e.path.endsWith('/exec'))[1];
  const handshakes = s.agent.events.handshakes.filter((h) => h.accepted);
  assert.equal(handshakes.length, 2);
  assert.ok(handshakes[1].time <= second.time, 'the second probe waited for the reconnection');
});

test('a websocket that stays down: nothing more is started, the error after about 10 seconds', async (t) => {
  const s = await localSetup(t, { saveRoot: false });
  s.agent.scriptProcess('ls /home/devel/vn-build', { dropAfter: 0 });
  const started = Date.now();
  const r = await run(['local', 'exec', '--', 'true'], {
    home: s.home,
    env: s.env,
    timeoutMs: 30000,
    onSpawn: () => {
      // Once the first probe is there, the agent takes no new connection.
      const timer = setInterval(() => {
        if (s.agent.processes.length) {
          s.agent.refuseHandshakes = true;
          clearInterval(timer);
        }
      }, 5);
    },
  });
  const took = Date.now() - started;
  assert.equal(r.code, 1);
  assert.ok(r.stderr.endsWith('Error: the websocket between vn-cli and the local-builder has been disconnected\n'), r.stderr);
  assert.deepEqual(probes(s.agent), ['ls /home/devel/vn-build']);
  assert.ok(took >= 9500 && took < 20000, `took ${took} ms`);
});
