// Saved connections seen from outside: the `connections` and `local connections` groups, the
// bytes of the two connection files, and tokens moved into a real gnome-keyring and back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { run, freshHome, sleep } from './helpers.mjs';

const cfgDir = (home) => join(home, '.velnora/vn-cli');
const factoryFile = (home) => join(cfgDir(home), 'access_token.json');
const localFile = (home) => join(cfgDir(home), 'local_builder.json');
const configFile = (home) => join(cfgDir(home), 'vn-cli-config.json');
const cookieFile = (home, alias) => join(cfgDir(home), 'cookies', `${alias}_cookie_file.gb`);

const KEYS = ['alias', 'serverurl', 'token', 'is_admin', 'localbuilder_url', 'pkgsdir', 'sourcesdir', 'localbuilder_root_dir'];

// A record with every key, in file order.
function rec(fields) {
  const r = {};
  for (const k of KEYS) r[k] = k === 'is_admin' ? false : '';
  return { ...r, ...fields };
}

// The file form: one tab per level, no final newline.
const fileText = (records) => JSON.stringify(records, null, '\t');

function setup(home, { factory, local, config } = {}) {
  mkdirSync(join(cfgDir(home), 'cookies'), { recursive: true });
  if (factory) writeFileSync(factoryFile(home), fileText(factory), { mode: 0o600 });
  if (local) writeFileSync(localFile(home), fileText(local), { mode: 0o600 });
  if (config) writeFileSync(configFile(home), JSON.stringify(config, null, '\t'), { mode: 0o600 });
}

const mode = (p) => statSync(p).mode & 0o7777;

const DEFAULT = rec({ alias: 'default', serverurl: 'https://d.example', token: '0123456789abc' });
const PROD = rec({ alias: 'prod', serverurl: 'https://p.example', token: 'abcde', is_admin: true, localbuilder_root_dir: '/rb' });

test('list, get and current: tables, marker of the current alias, verbose blocks, raw JSON with masked tokens', async (t) => {
  const home = freshHome(t);
  setup(home, { factory: [DEFAULT, PROD], config: { serveralias: 'prod' } });
  const table =
    'Alias\t\t URL\t\t\t Token_start\t Admin\n' +
    ' default \t https://d.example \t 01234567... \t false\n' +
    '>prod \t\t https://p.example \t  \t\t true\n';

  const list = await run(['connections', 'list'], { home });
  assert.equal(list.stderr, '');
  assert.equal(list.code, 0);
  assert.equal(list.stdout, table);
  // These lists print their header whatever --noheader says; the flag wins over the file.
  assert.equal((await run(['connections', 'list', '--noheader'], { home })).stdout, table);
  assert.equal(
    (await run(['connections', 'list', '-A', 'default'], { home })).stdout,
    table.replace(' default ', '>default ').replace('>prod ', ' prod '),
  );

  const verbose = await run(['connections', 'list', '-v'], { home });
  assert.equal(
    verbose.stdout,
    'Alias:\t\t\t\t default\n' +
      'Factory URL:\t\t\t https://d.example\n' +
      'Access token:\t\t\t 01234567...\n' +
      'Admin:\t\t\t\t false\n' +
      'Custom localbuilder URL:\t [Not set]\n' +
      'Custom gitpkgs directory:\t [Not set]\n' +
      'Custom gitsources directory:\t [Not set]\n' +
      '\n' +
      'Alias:\t\t\t\t prod\n' +
      'Factory URL:\t\t\t https://p.example\n' +
      'Access token:\t\t\t \n' +
      'Admin:\t\t\t\t true\n' +
      'Custom localbuilder URL:\t [Not set]\n' +
      'Custom gitpkgs directory:\t [Not set]\n' +
      'Custom gitsources directory:\t [Not set]\n',
  );

  const raw = await run(['connections', 'list', '--rawoutput'], { home });
  assert.equal(
    raw.stdout,
    JSON.stringify({
      AvailableConn: [{ ...DEFAULT, token: '01234567...' }, { ...PROD, token: '' }],
      CurrentConn: 'prod',
    }) + '\n',
  );

  const one = 'Alias\t URL\t\t\t Token_start\t Admin\nprod \t https://p.example \t  \t\t true\n';
  assert.equal((await run(['connections', 'get', 'prod'], { home })).stdout, one);
  assert.equal((await run(['connections', 'current'], { home })).stdout, one);
  assert.equal(
    (await run(['connections', 'get', 'default', '--rawoutput'], { home })).stdout,
    JSON.stringify({ ...DEFAULT, token: '01234567...' }) + '\n',
  );
});

test('get and current: missing alias argument, unknown alias, no file at all', async (t) => {
  const home = freshHome(t);
  const noArg = await run(['connections', 'get'], { home });
  assert.equal(noArg.code, 1);
  assert.match(noArg.stderr, /level=error msg="no connection alias argument in the command line"/);
  assert.match(noArg.stderr, /Error: a connection alias is required for the wanted operation, please provide one\n$/);

  const notFound = 'no connection has been found with the identifier "%s", please provide an existing one';
  for (const args of [['connections', 'get', 'staging'], ['connections', 'current', '-A', 'staging']]) {
    const r = await run(args, { home });
    assert.equal(r.code, 1, args.join(' '));
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, `Error: ${notFound.replace('%s', 'staging')}\n`);
  }
  // No file: an empty list prints nothing at all, and nothing is created.
  const list = await run(['connections', 'list'], { home });
  assert.equal(list.code, 0);
  assert.equal(list.stdout, '');
  assert.equal(existsSync(factoryFile(home)), false);

  // A damaged file fails every reader.
  setup(home);
  writeFileSync(factoryFile(home), '');
  const bad = await run(['connections', 'list'], { home });
  assert.equal(bad.code, 1);
  assert.match(bad.stderr, /^Error: .*access_token\.json: invalid JSON text/m);
});

test('add writes the whole record, replaces an existing alias and deletes its cookie file; the file is 0600', async (t) => {
  const home = freshHome(t);
  const r1 = await run(['connections', 'add', 'prod', '-u', 'https://p.example', '-t', 'tok-1', '-l', '10.0.0.2', '-p', '/pk', '-s', '/src'], { home });
  assert.equal(r1.stderr, '');
  assert.equal(r1.code, 0);
  assert.equal(r1.stdout, '-- Save new connection --\nAdding the new connection...\t[OK]\n');
  const first = rec({ alias: 'prod', serverurl: 'https://p.example', token: 'tok-1', localbuilder_url: '10.0.0.2', pkgsdir: '/pk', sourcesdir: '/src' });
  assert.equal(readFileSync(factoryFile(home), 'utf8'), fileText([first]));
  assert.equal(mode(factoryFile(home)), 0o600);

  // Make it an administrator's record with a build root, loosen the file, leave a cookie.
  writeFileSync(factoryFile(home), fileText([{ ...first, is_admin: true, localbuilder_root_dir: '/rb' }, DEFAULT]));
  chmodSync(factoryFile(home), 0o644);
  writeFileSync(cookieFile(home, 'prod'), 'cookies');
  writeFileSync(cookieFile(home, 'default'), 'cookies');

  // Empty values are saved as they are: the "[Mandatory]" flags are a hint only.
  const r2 = await run(['connections', 'add', 'prod', '--url', 'https://p2.example'], { home });
  assert.equal(r2.code, 0);
  assert.equal(readFileSync(factoryFile(home), 'utf8'), fileText([rec({ alias: 'prod', serverurl: 'https://p2.example' }), DEFAULT]));
  assert.equal(mode(factoryFile(home)), 0o600);
  assert.equal(existsSync(cookieFile(home, 'prod')), false);
  assert.equal(existsSync(cookieFile(home, 'default')), true);

  // A new alias goes to the end.
  await run(['connections', 'add', 'z', '-u', 'u', '-t', 't'], { home });
  assert.deepEqual(JSON.parse(readFileSync(factoryFile(home), 'utf8')).map((r) => r.alias), ['prod', 'default', 'z']);
});

test('update changes only what its flags name, an empty value empties a field, and deletes the cookie file', async (t) => {
  const home = freshHome(t);
  const full = rec({ alias: 'prod', serverurl: 'https://p.example', token: 'tok', is_admin: true, localbuilder_url: 'lb', pkgsdir: '/pk', sourcesdir: '/src', localbuilder_root_dir: '/rb' });
  setup(home, { factory: [DEFAULT, full] });
  writeFileSync(cookieFile(home, 'prod'), 'c');

  const r = await run(['connections', 'update', 'prod', '--pkgsdir', '', '-t', 'tok-2'], { home });
  assert.equal(r.stderr, '');
  assert.equal(r.code, 0);
  assert.equal(r.stdout, "-- Update connection --\nUpdating the 'prod' connection...\t[OK]\n");
  assert.equal(readFileSync(factoryFile(home), 'utf8'), fileText([DEFAULT, { ...full, pkgsdir: '', token: 'tok-2' }]));
  assert.equal(existsSync(cookieFile(home, 'prod')), false);

  // Without flags: rewritten unchanged, cookie deleted all the same.
  writeFileSync(cookieFile(home, 'prod'), 'c');
  const before = readFileSync(factoryFile(home), 'utf8');
  assert.equal((await run(['connections', 'update', 'prod'], { home })).code, 0);
  assert.equal(readFileSync(factoryFile(home), 'utf8'), before);
  assert.equal(existsSync(cookieFile(home, 'prod')), false);

  const unknown = await run(['connections', 'update', 'staging', '-u', 'x'], { home });
  assert.equal(unknown.code, 1);
  assert.equal(unknown.stdout, '-- Update connection --\n');
  assert.equal(unknown.stderr, 'Error: no connection has been found with the identifier "staging", please provide an existing one\n');
  assert.equal(readFileSync(factoryFile(home), 'utf8'), before);
});

test('delete asks, accepts only y or n, deletes nothing at the end of input, and moves the last record in place', async (t) => {
  const home = freshHome(t);
  const a = rec({ alias: 'a', token: 'ta' });
  const b = rec({ alias: 'b', token: 'tb' });
  const c = rec({ alias: 'c', token: 'tc' });
  const question = "Are you sure you want to delete the connection 'b'? (Y/n)\n> ";
  setup(home, { factory: [a, b, c] });
  const original = readFileSync(factoryFile(home), 'utf8');

  const no = await run(['connections', 'delete', 'b'], { home, input: 'n\n' });
  assert.equal(no.code, 0);
  assert.equal(no.stdout, `-- Delete one factory connection --\n${question}`);
  assert.equal(readFileSync(factoryFile(home), 'utf8'), original);

  const eof = await run(['connections', 'delete', 'b'], { home, input: '' });
  assert.equal(eof.code, 1);
  assert.doesNotMatch(eof.stdout, /Deleting/);
  assert.equal(readFileSync(factoryFile(home), 'utf8'), original);

  const retry = await run(['connections', 'delete', 'b'], { home, input: 'maybe\nYes\n' });
  assert.equal(retry.code, 0);
  assert.equal(
    retry.stdout,
    `-- Delete one factory connection --\n${question}please only use 'y' or 'n' as answer\n\n${question}` +
      "Deleting the 'b' connection...\t[OK]\n",
  );
  assert.equal(readFileSync(factoryFile(home), 'utf8'), fileText([a, c]));

  // First of three: the last record takes its place. --force does not ask.
  writeFileSync(factoryFile(home), fileText([a, b, c]));
  const forced = await run(['connections', 'delete', 'a', '--force'], { home });
  assert.equal(forced.code, 0);
  assert.equal(forced.stdout, "-- Delete one factory connection --\nDeleting the 'a' connection...\t[OK]\n");
  assert.equal(readFileSync(factoryFile(home), 'utf8'), fileText([c, b]));

  const missing = await run(['connections', 'delete', 'zz', '-f'], { home });
  assert.equal(missing.code, 1);
  assert.equal(missing.stdout, "-- Delete one factory connection --\nDeleting the 'zz' connection...\t[KO]\n");
  assert.match(missing.stderr, /identifier "zz"/);
});

test('use writes the setting into the configuration file only for a saved alias, printing nothing', async (t) => {
  const home = freshHome(t);
  setup(home, { factory: [DEFAULT, PROD], local: [rec({ alias: 'lb1', serverurl: '10.0.0.9' })], config: { loglevel: 'warn' } });
  const cfgBefore = readFileSync(configFile(home), 'utf8');

  const bad = await run(['connections', 'use', 'staging'], { home });
  assert.equal(bad.code, 1);
  assert.equal(bad.stderr, 'Error: no connection has been found with the identifier "staging", please provide an existing one\n');
  assert.equal(readFileSync(configFile(home), 'utf8'), cfgBefore);

  const ok = await run(['connections', 'use', 'prod'], { home });
  assert.equal(ok.code, 0);
  assert.equal(ok.stdout, '');
  assert.equal(ok.stderr, '');
  const local = await run(['local', 'connections', 'use', 'lb1'], { home });
  assert.equal(local.code, 0);
  assert.equal(readFileSync(configFile(home), 'utf8'), '{\n\t"localbuilderalias": "lb1",\n\t"loglevel": "warn",\n\t"serveralias": "prod"\n}');
  assert.equal((await run(['connections', 'current'], { home })).stdout.split('\n')[1], 'prod \t https://p.example \t  \t\t true');
});

test('an alias saved twice by hand: the views and writers take the first record, the pre-run lookup the last', async (t) => {
  const home = freshHome(t);
  const first = rec({ alias: 'prod', serverurl: 'https://first.example' });
  const last = rec({ alias: 'prod', serverurl: 'https://last.example' });
  setup(home, { factory: [first, DEFAULT, last] });
  assert.match((await run(['connections', 'get', 'prod'], { home })).stdout, /https:\/\/first\.example/);
  assert.match((await run(['connections', 'current', '-A', 'prod'], { home })).stdout, /https:\/\/last\.example/);
  await run(['connections', 'update', 'prod', '-u', 'https://new.example'], { home });
  assert.equal(readFileSync(factoryFile(home), 'utf8'), fileText([{ ...first, serverurl: 'https://new.example' }, DEFAULT, last]));
  await run(['connections', 'delete', 'prod', '-f'], { home });
  assert.equal(readFileSync(factoryFile(home), 'utf8'), fileText([last, DEFAULT]));
});

test('local connections: add needs --ip, the address is kept without a port, the views show the build root', async (t) => {
  const home = freshHome(t);
  const noIp = await run(['local', 'connections', 'add', 'lb1'], { home });
  assert.equal(noIp.code, 1);
  assert.equal(noIp.stderr, 'Error: required flag(s) "ip" not set\n');
  assert.equal(existsSync(localFile(home)), false);

  const add = await run(['local', 'connections', 'add', 'lb1', '--ip', '192.168.1.20'], { home });
  assert.equal(add.code, 0);
  assert.equal(add.stdout, '-- Save new connection --\nAdding the new connection...\t[OK]\n');
  await run(['local', 'connections', 'add', 'local_builder', '-i', '10.0.0.2:9000', '-r', '/home/devel'], { home });
  assert.equal(
    readFileSync(localFile(home), 'utf8'),
    fileText([rec({ alias: 'lb1', serverurl: '192.168.1.20' }), rec({ alias: 'local_builder', serverurl: '10.0.0.2:9000', localbuilder_root_dir: '/home/devel' })]),
  );
  assert.equal(mode(localFile(home)), 0o600);
  assert.equal(existsSync(factoryFile(home)), false);

  const list = await run(['local', 'connections', 'list'], { home });
  assert.equal(
    list.stdout,
    'Alias\t\t IP\t\t Build_root_directory\n' + ' lb1 \t\t 192.168.1.20 \t [Not set]\n' + '>local_builder \t 10.0.0.2:9000 \t /home/devel\n',
  );
  const get = await run(['local', 'connections', 'get', 'lb1', '-v'], { home });
  assert.equal(get.stdout, 'Alias:\t\t\t lb1\nLocal-builder IP:\t 192.168.1.20\nBuild root directory:\t [Not set]\n');

  const upd = await run(['local', 'connections', 'update', 'local_builder', '-r', ''], { home });
  assert.equal(upd.code, 0);
  assert.equal(JSON.parse(readFileSync(localFile(home), 'utf8'))[1].localbuilder_root_dir, '');
  assert.equal(JSON.parse(readFileSync(localFile(home), 'utf8'))[1].serverurl, '10.0.0.2:9000');

  // No --force here: the question is always asked.
  const del = await run(['local', 'connections', 'delete', 'lb1', '--force'], { home });
  assert.equal(del.code, 1);
  assert.match(del.stderr, /unknown flag: --force/);
  const asked = await run(['local', 'connections', 'delete', 'lb1'], { home, input: 'y\n' });
  // The step text is 32 characters wide, a multiple of the tab stop: the column writer adds no tab.
  assert.equal(asked.stdout, "-- Delete one local-builder connection --\nAre you sure you want to delete the connection 'lb1'? (Y/n)\n> Deleting the 'lb1' connection...[OK]\n");
  assert.deepEqual(JSON.parse(readFileSync(localFile(home), 'utf8')).map((r) => r.alias), ['local_builder']);
});

test('alias completion offers the aliases of the right file, in file order, without file names', async (t) => {
  const home = freshHome(t);
  setup(home, { factory: [PROD, DEFAULT], local: [rec({ alias: 'lb2' }), rec({ alias: 'lb1' })] });
  const cases = [
    [['__complete', 'connections', 'get', 'x'], 'prod\ndefault\n:4\n'],
    [['__complete', 'local', 'connections', 'use', ''], 'lb2\nlb1\n:4\n'],
    [['__complete', 'connections', 'list', '--serveralias', ''], 'prod\ndefault\n:4\n'],
    [['__complete', '--localbuilderalias', ''], 'lb2\nlb1\n:4\n'],
  ];
  for (const [args, want] of cases) {
    const r = await run(args, { home });
    assert.equal(r.stdout.startsWith(want), true, `${args.join(' ')}: ${JSON.stringify(r.stdout)}`);
  }
});

test('token-store-opt: one method at a time, nothing written when the method does not change', async (t) => {
  const home = freshHome(t);
  setup(home, { factory: [DEFAULT] });
  const both = await run(['connections', 'token-store-opt', '--plain', '--secret-service'], { home });
  assert.equal(both.code, 1);
  assert.equal(both.stdout, '-- Change the token storage method --\n');
  assert.equal(both.stderr, 'Error: please choose only one method\n');

  for (const args of [['--plain'], []]) {
    const r = await run(['connections', 'token-store-opt', ...args], { home });
    assert.equal(r.code, 0);
    assert.equal(r.stdout, "-- Change the token storage method --\nThe current storing method for tokens is already 'plain'\n");
  }
  assert.equal(existsSync(configFile(home)), false);
  assert.equal(readFileSync(factoryFile(home), 'utf8'), fileText([DEFAULT]));
});

// ---- A real secret store -------------------------------------------------------------------

// A private session bus with gnome-keyring on it, its login keyring unlocked; both processes
// end with the test. Returns the environment that points vn-cli and secret-tool at it.
async function startKeyring(t) {
  const keyringHome = freshHome(t);
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => bus.kill());
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.on('error', reject);
    bus.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
  });
  const env = { PATH: process.env.PATH, HOME: keyringHome, DBUS_SESSION_BUS_ADDRESS: address };
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  t.after(() => daemon.kill());
  daemon.stdin.end('pass');
  for (let i = 0; ; i++) {
    const reply = execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env, encoding: 'utf8' });
    if (reply.includes('boolean true')) break;
    if (i > 200) throw new Error('gnome-keyring did not take org.freedesktop.secrets');
    await sleep(50);
  }
  const lookup = (account) => {
    try {
      return execFileSync('secret-tool', ['lookup', 'service', 'vn-cli', 'username', account], { env, encoding: 'utf8' });
    } catch {
      return null; // not found
    }
  };
  return { busEnv: { DBUS_SESSION_BUS_ADDRESS: address }, lookup };
}

test('secret service: switching moves the tokens into the keyring and back', async (t) => {
  const home = freshHome(t);
  const { busEnv, lookup } = await startKeyring(t);
  const empty = rec({ alias: 'empty' });
  setup(home, { factory: [DEFAULT, PROD, empty], config: { serveralias: 'default' } });

  const on = await run(['connections', 'token-store-opt', '--secret-service'], { home, env: busEnv });
  assert.equal(on.stderr, '');
  assert.equal(on.code, 0);
  assert.equal(on.stdout, '-- Change the token storage method --\nDONE\n');
  assert.equal(readFileSync(factoryFile(home), 'utf8'), fileText([{ ...DEFAULT, token: 'token_default' }, { ...PROD, token: 'token_prod' }, empty]));
  assert.equal(JSON.parse(readFileSync(configFile(home), 'utf8'))['token-storage-method'], 'secret-service');
  assert.equal(lookup('token_default'), '0123456789abc');
  assert.equal(lookup('token_prod'), 'abcde');
  assert.equal(lookup('token_empty'), null);

  // Views show the real token's start; adding stores the new token and writes its reference.
  const list = await run(['connections', 'list'], { home, env: busEnv });
  assert.match(list.stdout, /^>default \t https:\/\/d\.example \t 01234567\.\.\. \t false$/m);
  const add = await run(['connections', 'add', 'staging', '-u', 'https://s.example', '-t', 'staging-token-1'], { home, env: busEnv });
  assert.equal(add.code, 0);
  assert.equal(lookup('token_staging'), 'staging-token-1');
  assert.equal(JSON.parse(readFileSync(factoryFile(home), 'utf8'))[3].token, 'token_staging');
  assert.equal((await run(['connections', 'token-store-opt', '--secret-service'], { home, env: busEnv })).stdout,
    "-- Change the token storage method --\nThe current storing method for tokens is already 'secret-service'\n");

  const off = await run(['connections', 'token-store-opt', '--plain'], { home, env: busEnv });
  assert.equal(off.code, 0);
  assert.equal(off.stdout, '-- Change the token storage method --\nDONE\n');
  assert.equal(
    readFileSync(factoryFile(home), 'utf8'),
    fileText([DEFAULT, PROD, empty, rec({ alias: 'staging', serverurl: 'https://s.example', token: 'staging-token-1' })]),
  );
  assert.equal(mode(factoryFile(home)), 0o600);
  assert.equal(JSON.parse(readFileSync(configFile(home), 'utf8'))['token-storage-method'], 'plain');
  // Entries are never removed from the store.
  assert.equal(lookup('token_prod'), 'abcde');
});

test('secret service unreachable: a clear error and the connection file left as it was', async (t) => {
  const home = freshHome(t);
  const refs = [{ ...DEFAULT, token: 'token_default' }];
  setup(home, { factory: refs, config: { 'token-storage-method': 'secret-service' } });
  const stored = readFileSync(factoryFile(home), 'utf8');
  const noBus = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/vn-test-bus' };

  for (const [args, env] of [
    [['connections', 'list'], {}],
    [['connections', 'list'], noBus],
    [['connections', 'add', 'prod', '-u', 'https://p.example', '-t', 'tok'], noBus],
    [['connections', 'update', 'default', '-t', 'tok'], noBus],
    [['connections', 'token-store-opt', '--plain'], noBus],
  ]) {
    const r = await run(args, { home, env });
    assert.equal(r.code, 1, args.join(' '));
    assert.match(r.stderr, /^Error: the secret store \(Freedesktop Secret Service on the D-Bus session bus\) is unreachable: /, args.join(' '));
    assert.equal(readFileSync(factoryFile(home), 'utf8'), stored, args.join(' '));
  }
  // Deleting works on the file as stored and needs no secret store.
  const del = await run(['connections', 'delete', 'default', '-f'], { home, env: noBus });
  assert.equal(del.code, 0);
  assert.equal(readFileSync(factoryFile(home), 'utf8'), '[]');

  // Turning secret-service storage on with a clear token fails before anything is written.
  const home2 = freshHome(t);
  setup(home2, { factory: [DEFAULT] });
  const on = await run(['connections', 'token-store-opt', '--secret-service'], { home: home2, env: noBus });
  assert.equal(on.code, 1);
  assert.match(on.stderr, /is unreachable/);
  assert.equal(readFileSync(factoryFile(home2), 'utf8'), fileText([DEFAULT]));
  assert.equal(existsSync(configFile(home2)), false);
});
