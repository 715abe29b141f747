// A hostile factory against the program's own output: control characters in error bodies and
// record fields come out as visible \xHH (raw output stays the same JSON), a huge error body
// is quoted only up to 4,096 characters, and a password saved in an address never reaches a
// log line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { run, freshHome } from './helpers.mjs';
import { spawnPty } from './pty.mjs';
import { localSetup } from './local_helpers.mjs';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { errorLines, rec, setup } from './hardening_support.mjs';

// ESC OSC title BEL, clear screen, CR, NUL, DEL and C1 CSI: what a factory could send.
const EVIL = '\x1b]0;title\x07\x1b[2J\r\0\x7f\u009b2J';
const SHOWN = '\\x1b]0;title\\x07\\x1b[2J\\x0d\\x00\\x7f\\x9b2J';
const NOTHING_RAW = /[\x00-\x08\x0b-\x1f\x7f\u0080-\u009f]/u;

async function world(t, opts = {}) {
  const f = await startFactory(opts);
  t.after(() => f.close());
  const home = freshHome(t);
  setup(home, { url: f.url });
  return { f, home, vn: (args) => run(args, { home }) };
}

test('control characters of the factory are shown escaped in errors, fields and cells; raw output keeps the value', async (t) => {
  const { f, vn } = await world(t, { myRoles: 'superAdmin' });
  const version = `Velnora Server:\n       ID:\t 6b2f0b4e-3c1d-4f7a-9a55-0e8c2d1f7a10\n       Version:\t 5.3.0${SHOWN}\n`;
  const cases = [
    {
      name: 'an error body in JSON',
      hostile: ['GET', '/api/v1/version', { errorText: `bad ${EVIL}`, times: 1 }],
      args: ['misc', 'version'],
      code: 1,
      stderr: `Error: bad ${SHOWN}\n`,
      stdout: '',
    },
    {
      name: 'an error body as plain text',
      hostile: ['GET', '/api/v1/version', { errorBody: `oops ${EVIL}`, status: 502, times: 1 }],
      args: ['misc', 'version'],
      code: 1,
      stderr: `Error: oops ${SHOWN}\n`,
      stdout: '',
    },
    {
      name: 'a record field in a labelled display',
      hostile: ['GET', '/api/v1/version', { fields: { version: EVIL }, times: 1 }],
      args: ['misc', 'version'],
      code: 0,
      stderr: '',
      stdout: version,
    },
    {
      name: 'table cells',
      hostile: ['GET', '/api/v1/users', { fields: { pseudo: EVIL, firstname: '\ttab\nnew' }, times: 1 }],
      args: ['users', 'list', '--noheader'],
      code: 0,
      stderr: '',
      // A TAB or line feed in a cell would split it: there they show as \t and \n too.
      stdout:
        `tester${SHOWN}  Tess\\ttab\\nnew \t Ter\n` +
        `ada${SHOWN} \t Ada\\ttab\\nnew \t\t Lovelace\n` +
        `Bob${SHOWN} \t Bob\\ttab\\nnew \t\t Builder\n` +
        `carol${SHOWN} \t Carol\\ttab\\nnew \t \n`,
    },
  ];
  for (const c of cases) {
    f.hostile(...c.hostile);
    const r = await vn(c.args);
    assert.equal(r.code, c.code, c.name);
    assert.equal(errorLines(r), c.stderr, c.name);
    assert.equal(r.stdout, c.stdout, c.name);
    assert.doesNotMatch(r.stdout + r.stderr, NOTHING_RAW, `${c.name}: no raw control byte reaches the terminal`);
  }

  // Raw output: one line of valid JSON holding exactly what the factory sent.
  f.hostile('GET', '/api/v1/version', { fields: { version: EVIL }, times: 1 });
  const raw = await vn(['misc', 'version', '--rawoutput']);
  assert.equal(raw.code, 0);
  assert.doesNotMatch(raw.stdout, NOTHING_RAW);
  assert.equal(JSON.parse(raw.stdout).version, `5.3.0${EVIL}`);
});

test('an error body of 20 MB is quoted up to its first 4,096 characters, then the count of bytes left out', async (t) => {
  const { f, vn } = await world(t);
  const cases = [
    { name: 'plain text', body: 'e'.repeat(20e6), quoted: 'e'.repeat(4096), left: 20e6 - 4096 },
    // Characters, not bytes: a two-byte character counts one, and the cut keeps it whole.
    { name: 'multi-byte text', body: 'é'.repeat(5000), quoted: 'é'.repeat(4096), left: (5000 - 4096) * 2 },
    { name: 'the JSON error text', json: 'j'.repeat(10000), quoted: 'j'.repeat(4096), left: 10000 - 4096 },
  ];
  for (const c of cases) {
    const mode = c.json ? { errorText: c.json } : { errorBody: c.body };
    f.hostile('GET', '/api/v1/version', { ...mode, status: 500, times: 1 });
    const r = await vn(['misc', 'version']);
    assert.equal(r.code, 1, c.name);
    assert.equal(errorLines(r), `Error: ${c.quoted}… (${c.left} more bytes)\n`, c.name);
  }
});

test('the user-info of a saved address never reaches a log line nor the error shown', async (t) => {
  const f = await startFactory();
  t.after(() => f.close());
  const home = freshHome(t);
  const url = f.url.replace('http://', 'http://vnuser:pa55word@');
  setup(home, { factory: [rec({ alias: 'default', serverurl: url, token: DEFAULT_TOKEN })] });
  for (const level of ['debug', 'trace']) {
    const r = await run(['misc', 'version', '--loglevel', level], { home });
    assert.equal(r.code, 0, r.stderr);
    assert.doesNotMatch(r.stderr, /pa55word|vnuser/, level);
    assert.match(r.stderr, /http:\/\/\[MASKED\]@127\.0\.0\.1:\d+\/api\/v1\/version/, level);
  }
  // An error that quotes the address.
  f.hostile('GET', '/api/v1/version', { hugeBody: 100 * 2 ** 20, times: 1 });
  const r = await run(['misc', 'version'], { home });
  assert.equal(r.code, 1);
  assert.equal(errorLines(r), `Error: Get "${f.url.replace('http://', 'http://[MASKED]@')}/api/v1/version": reply too large (more than 64 MiB)\n`);
});

test('the terminal relay passes the bytes of the process unchanged: that is its job; an error of the agent is escaped', async (t) => {
  const s = await localSetup(t, { factory: { pkgsdir: '~/pkgs' } });
  // The agent refuses the command itself (its probe of the build directory still passes).
  let refuse = true;
  s.agent.route('POST', '/exec', (c) => (refuse && !c.json_?.command_line?.startsWith('ls ') ? c.error(500, `agent ${EVIL}`) : false));
  const bad = await spawnPty(['local', 'exec', '--', 'true'], { home: s.home, env: s.env }).exited;
  assert.equal(bad.code, 1, bad.output);
  assert.ok(bad.rawOutput.includes(`Error: agent ${SHOWN}\r\n`), bad.rawOutput);
  assert.ok(!bad.rawOutput.includes('\x1b]0;title'), 'the title sequence is not sent');
  refuse = false;

  const cases = [
    { name: 'local exec', args: ['local', 'exec', '--', 'evil'], line: 'evil' },
    { name: 'zorvik', args: ['zorvik', 'evil'], line: 'zorvik evil', cwd: join(s.hostPkgs, 'prj', 'app') },
  ];
  for (const c of cases) {
    s.agent.scriptProcess(c.line, { chunks: [['stdout', `a${EVIL}\n`], ['stdout', 'b\x1b[0m\n']], status: 0, times: 1 });
    const r = await spawnPty(c.args, { home: s.home, env: s.env, cwd: c.cwd }).exited;
    assert.equal(r.code, 0, `${c.name}: ${r.output}`);
    assert.equal(r.rawOutput, `a${EVIL}\nb\x1b[0m\n`, c.name);
  }
});
