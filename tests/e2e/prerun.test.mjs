// The persistent pre-run seen from outside: the real binary with a fresh HOME against the fake
// factory (and the fake agent): which connections a command opens, the missing-connection error,
// the token prompt, the settings errors, and the local-builder address rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { run, freshHome } from './helpers.mjs';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { startAgent } from '../fakes/agent.mjs';

const cfgDir = (home) => join(home, '.velnora/vn-cli');
const cookieFile = (home, alias) => join(cfgDir(home), 'cookies', `${alias}_cookie_file.gb`);
const KEYS = ['alias', 'serverurl', 'token', 'is_admin', 'localbuilder_url', 'pkgsdir', 'sourcesdir', 'localbuilder_root_dir'];

function rec(fields) {
  const r = {};
  for (const k of KEYS) r[k] = k === 'is_admin' ? false : '';
  return { ...r, ...fields };
}

function setup(home, { factory, local, config } = {}) {
  mkdirSync(join(cfgDir(home), 'cookies'), { recursive: true });
  const w = (name, v) => writeFileSync(join(cfgDir(home), name), typeof v === 'string' ? v : JSON.stringify(v, null, '\t'), { mode: 0o600 });
  if (factory) w('access_token.json', factory);
  if (local) w('local_builder.json', local);
  if (config) w('vn-cli-config.json', config);
}

async function withFactory(t, opts = {}) {
  const f = await startFactory(opts);
  t.after(() => f.close());
  return f;
}

const paths = (f) => f.log.map((e) => `${e.method} ${e.path}`);
const MISSING = 'Error: no connection has been found with the identifier "default", please provide an existing one\n';

test('a plain read opens the REST connection only and saves the session cookie', async (t) => {
  const f = await withFactory(t);
  const home = freshHome(t);
  setup(home, { factory: [rec({ alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN })] });

  const v = await run(['misc', 'version'], { home });
  assert.equal(v.code, 0, v.stderr);
  assert.match(v.stdout, /5\.3\.0/);
  const s = await run(['misc', 'status'], { home });
  assert.equal(s.code, 0, s.stderr);
  assert.deepEqual(paths(f), ['GET /api/v1/version', 'GET /api/v1/config']);
  assert.equal(f.events.connectionCount(), 0);
  for (const e of f.log) assert.equal(e.headers.authorization, `Bearer ${DEFAULT_TOKEN}`);
  // The second run sent the cookie the first one saved.
  assert.match(readFileSync(cookieFile(home, 'default'), 'utf8'), /"vn-sid"/);
  assert.ok(f.log[1].cookies['vn-sid']);
});

test('fresh set-up: the missing-connection error names the alias; commands that never connect work', async (t) => {
  const f = await withFactory(t);
  const home = freshHome(t);
  const r = await run(['misc', 'version'], { home });
  assert.equal(r.code, 1);
  assert.equal(r.stderr, MISSING);
  const other = await run(['misc', 'version', '-A', 'prod'], { home });
  assert.equal(
    other.stderr,
    'Error: no connection has been found with the identifier "prod", please provide an existing one\n',
  );

  // A record without token: help, completion and connections neither ask nor send anything.
  setup(home, { factory: [rec({ alias: 'default', serverurl: f.url })] });
  for (const args of [['help'], ['completion', 'bash'], ['connections', 'list'], ['misc', 'cmd-tree']]) {
    const x = await run(args, { home });
    assert.equal(x.code, 0, `${args}: ${x.stderr}`);
    assert.doesNotMatch(x.stdout, /No valid connection parameters/);
  }
  assert.equal(f.log.length, 0);
});

test('a record without token: address and token asked, saved, the cookie file deleted, the command goes on', async (t) => {
  const f = await withFactory(t);
  const home = freshHome(t);
  setup(home, { factory: [rec({ alias: 'default' })] });
  writeFileSync(cookieFile(home, 'default'), 'stale cookie file that cannot be read', { mode: 0o600 });

  const r = await run(['misc', 'version'], { home, input: `${f.url}\n${DEFAULT_TOKEN}\n` });
  assert.equal(r.code, 0, r.stderr);
  assert.ok(
    r.stdout.startsWith(
      'No valid connection parameters saved with the alias "default"\n' +
        "Please enter the velnora factory URL you want to interact with, then press enter (default: 'https://factory.velnora.io'):\n" +
        '> \n\n' +
        `Please visit ${f.url}/#/pages/my-settings with your favorite browser to create your access token!\n` +
        "You can create your token in the 'Access Tokens' section. Please, paste your token here and press enter:\n> ",
    ),
    r.stdout,
  );
  assert.match(r.stdout, /5\.3\.0/);
  const saved = JSON.parse(readFileSync(join(cfgDir(home), 'access_token.json'), 'utf8'));
  assert.deepEqual(saved, [rec({ alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN })]);
  assert.match(readFileSync(cookieFile(home, 'default'), 'utf8'), /"vn-sid"/);

  // Next run: nothing asked.
  const again = await run(['misc', 'version'], { home });
  assert.equal(again.code, 0, again.stderr);
  assert.doesNotMatch(again.stdout, /No valid connection/);

  // Closed input at the address question: the reader's end-of-input error, nothing saved.
  setup(home, { factory: [rec({ alias: 'default' })] });
  const eof = await run(['misc', 'version'], { home });
  assert.equal(eof.code, 1);
  assert.equal(eof.stderr, 'Error: no answer given: the standard input has ended\n');
  assert.equal(JSON.parse(readFileSync(join(cfgDir(home), 'access_token.json'), 'utf8'))[0].token, '');
});

test('an empty address answer takes the default public factory endpoint, a setting', async (t) => {
  const f = await withFactory(t);
  const home = freshHome(t);
  setup(home, { factory: [rec({ alias: 'default' })] });
  const r = await run(['misc', 'version'], {
    home,
    input: `\n${DEFAULT_TOKEN}\n`,
    env: { 'VN_DEFAULT-FACTORY-URL': f.url },
  });
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, new RegExp(`\\(default: '${f.url.replace(/[.:/]/g, '\\$&')}'\\):`));
  assert.equal(JSON.parse(readFileSync(join(cfgDir(home), 'access_token.json'), 'utf8'))[0].serverurl, f.url);
});

test('configuration file and log level errors end the command before any connection', async (t) => {
  const f = await withFactory(t);
  const home = freshHome(t);
  setup(home, { factory: [rec({ alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN })], config: '{"loglevel": ' });
  const bad = await run(['misc', 'version'], { home });
  assert.equal(bad.code, 1);
  assert.equal(
    bad.stderr,
    `Error: [Configuration file] While parsing config: ${join(cfgDir(home), 'vn-cli-config.json')} is not a valid JSON object\n`,
  );
  setup(home, { config: { loglevel: 'verbose' } });
  const lvl = await run(['misc', 'version'], { home });
  assert.equal(lvl.code, 1);
  assert.equal(lvl.stderr, 'Error: invalid log level : "verbose"\n\n');
  const ok = await run(['misc', 'version', '-L', 'WARN'], { home });
  assert.equal(ok.code, 0, ok.stderr);
  assert.equal(f.log.length, 1);
});

test('an expired token gets the advice naming the connection', async (t) => {
  const f = await withFactory(t);
  const home = freshHome(t);
  setup(home, { factory: [rec({ alias: 'prod', serverurl: f.url, token: 'revoked' })] });
  const r = await run(['misc', 'status', '-A', 'prod'], { home });
  assert.equal(r.code, 1);
  assert.equal(r.stderr, 'Error: the access token of "prod" connection is expired, please generate a new one\n');
});

test('a debug log never shows the whole token', async (t) => {
  const f = await withFactory(t);
  const home = freshHome(t);
  const token = 'abcdefghijklmnopqrstuvwxyz';
  setup(home, { factory: [rec({ alias: 'default', serverurl: f.url, token })] });
  const r = await run(['misc', 'version', '-L', 'trace'], { home });
  assert.match(r.stderr, /Access token used: abcdefgh\.\.\./);
  assert.doesNotMatch(r.stderr, new RegExp(token));
});

// What the pre-run does before the handler of a local-builder command.
const LOCAL = ['local', 'exec', 'true'];
test('local-builder address rules', async (t) => {
  const agent = await startAgent({ apiKey: 'ZXCVB', token: 'lb-token' });
  t.after(() => agent.close());
  const home = freshHome(t);
  const env = { VN_LOCALBUILDER_APIKEY: 'ZXCVB' };
  const local = (serverurl) => [rec({ alias: 'local_builder', serverurl, token: 'lb-token' })];

  setup(home, { factory: [rec({ alias: 'default', serverurl: 'https://unused.invalid', token: 't' })], local: local(`127.0.0.1:${agent.port}`) });
  await run(LOCAL, { home, env });
  assert.equal(agent.log[0].path, '/api/v1/version');
  assert.equal(agent.log[0].headers.authorization, 'ZXCVB');
  assert.equal(agent.events.handshakes.at(-1).authorization, 'Bearer lb-token');

  setup(home, {
    factory: [rec({ alias: 'default', serverurl: 'https://unused.invalid', token: 't', localbuilder_url: agent.url })],
    local: local('10.255.255.1'),
  });
  const before = agent.log.length;
  await run(LOCAL, { home, env });
  assert.ok(agent.log.length > before);

  setup(home, { factory: [rec({ alias: 'default', serverurl: 'https://unused.invalid', token: 't' })], local: local('127.0.0.1') });
  const noPort = await run([...LOCAL, '-L', 'debug'], { home, env });
  assert.match(noPort.stderr, /Connection to localbuilder on: 127\.0\.0\.1:8080/);

  setup(home, { local: local('') });
  const none = await run(LOCAL, { home, env });
  assert.equal(none.code, 1);
  assert.equal(none.stderr, 'Error: no local builder configuration found\n');
});

test('a local-builder command needs the factory record too', async (t) => {
  const home = freshHome(t);
  setup(home, { local: [rec({ alias: 'local_builder', serverurl: '127.0.0.1:1' })] });
  const r = await run(LOCAL, { home });
  assert.equal(r.code, 1);
  assert.equal(r.stderr, MISSING);
  assert.equal(existsSync(cookieFile(home, 'local_builder')), false);
});
