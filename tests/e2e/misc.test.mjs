// The misc group seen from outside: the command-tree drawing and search on the program's real
// tree, and the configuration report, get and set against real files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync, writeFileSync, chmodSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { run, freshHome } from './helpers.mjs';
import { startFactory } from '../fakes/factory.mjs';

const cfgDir = (home) => join(home, '.velnora/vn-cli');
const configFile = (home) => join(cfgDir(home), 'vn-cli-config.json');
const mode = (p) => statSync(p).mode & 0o7777;

const KEYS = ['alias', 'serverurl', 'token', 'is_admin', 'localbuilder_url', 'pkgsdir', 'sourcesdir', 'localbuilder_root_dir'];
function rec(fields) {
  const r = {};
  for (const k of KEYS) r[k] = k === 'is_admin' ? false : '';
  return { ...r, ...fields };
}

function setup(home, { factory, local, config, configText } = {}) {
  mkdirSync(join(cfgDir(home), 'cookies'), { recursive: true });
  if (factory) writeFileSync(join(cfgDir(home), 'access_token.json'), JSON.stringify(factory, null, '\t'), { mode: 0o600 });
  if (local) writeFileSync(join(cfgDir(home), 'local_builder.json'), JSON.stringify(local, null, '\t'), { mode: 0o600 });
  if (config) writeFileSync(configFile(home), JSON.stringify(config, null, '\t'), { mode: 0o600 });
  if (configText !== undefined) writeFileSync(configFile(home), configText, { mode: 0o600 });
}

// Column where " -- " starts once the tabs are expanded to 8 columns.
function helpColumn(line) {
  let col = 0;
  const chars = [...line];
  for (let i = 0; i < chars.length; i++) {
    // The separator follows the padding tabs, or a name that ends right on a tab stop.
    if (chars.slice(i, i + 4).join('') === ' -- ' && (chars[i - 1] === '\t' || col % 8 === 0)) return col;
    col = chars[i] === '\t' ? (Math.floor(col / 8) + 1) * 8 : col + 1;
  }
  return -1;
}

// The tree drawing read back: [{depth, name, short, prefix, connector}] per line.
function parseTree(text) {
  const lines = text.split('\n');
  assert.equal(lines.pop(), '', 'the drawing ends with one line end');
  return lines.map((line, i) => {
    const m = /^((?:│   |    )*)(├── |└── )?(\S+)\t* -- (.*)$/u.exec(line);
    assert.ok(m, `line ${i} has the shape of a tree line: ${JSON.stringify(line)}`);
    const prefix = m[1];
    return { line, prefix, connector: m[2] ?? '', name: m[3], short: m[4], depth: m[2] ? [...prefix].length / 4 + 1 : 0 };
  });
}

test('cmd-tree: root line first, children in name order, connectors and prefixes, hidden commands left out', async (t) => {
  const home = freshHome(t);
  const r = await run(['misc', 'cmd-tree'], { home });
  assert.equal(r.code, 0);
  assert.equal(r.stderr, '');
  const rows = parseTree(r.stdout);
  assert.deepEqual([rows[0].name, rows[0].connector, rows[0].short], ['vn-cli', '', 'Command line tool for velnora platform']);

  // One column of short helps for the whole drawing.
  const col = helpColumn(rows[0].line);
  for (const row of rows) assert.equal(helpColumn(row.line), col, row.line);

  // Rebuild the tree from the drawing and check every level against the rules.
  const root = { name: 'vn-cli', children: [], row: rows[0] };
  const stack = [root];
  for (const row of rows.slice(1)) {
    assert.ok(row.depth >= 1 && row.depth <= stack.length, row.line);
    stack.length = row.depth;
    const node = { name: row.name, children: [], row };
    stack[row.depth - 1].children.push(node);
    stack.push(node);
  }
  const check = (node, prefixes) => {
    const names = node.children.map((c) => c.name);
    assert.deepEqual(names, [...names].sort(), `children of ${node.name} in name order`);
    node.children.forEach((c, i) => {
      assert.equal(c.row.prefix, prefixes.join(''), c.row.line);
      const last = i === node.children.length - 1;
      // A visible last child always gets └──; a middle one ├──. The last visible child may
      // also get ├── when a hidden sibling sorts after it (checked below on misc).
      if (!last) assert.equal(c.row.connector, '├── ', c.row.line);
      check(c, [...prefixes, c.row.connector === '└── ' ? '    ' : '│   ']);
    });
  };
  check(root, []);

  const top = root.children.map((c) => c.name);
  for (const name of ['connections', 'help', 'misc', 'onboard']) assert.ok(top.includes(name), name);
  for (const hidden of ['completion', '__complete', '__completeNoDesc', 'admin']) assert.ok(!top.includes(hidden), hidden);
  const misc = root.children.find((c) => c.name === 'misc');
  assert.deepEqual(misc.children.map((c) => c.name), ['arch', 'cmd-search', 'cmd-tree', 'configuration', 'status', 'version']);
  assert.equal(misc.children.at(-1).row.connector, '└── ');
  const cfg = misc.children.find((c) => c.name === 'configuration');
  assert.equal(cfg.row.short, "Display vn-cli's current configuration parameters");
  assert.deepEqual(cfg.children.map((c) => [c.name, c.row.prefix + c.row.connector]), [
    ['get', '│   │   ├── '],
    ['set', '│   │   └── '],
  ]);
  assert.equal(root.children.at(-1).row.connector, '└── ');
  assert.ok(!r.stdout.includes('one-beer'));

  // The search list is the same tree, one path per line, in the same order.
  const search = await run(['misc', 'cmd-search'], { home });
  assert.equal(search.code, 0);
  assert.equal(search.stderr, '', 'no pattern: no log line either');
  const paths = [];
  const walk = (node, words) => {
    const w = [...words, node.name];
    paths.push(`${w.join(' ')} -- ${node.row.short}`);
    node.children.forEach((c) => walk(c, w));
  };
  walk(root, []);
  assert.equal(search.stdout, paths.join('\n') + '\n');
});

test('cmd-search: case-insensitive text, -r expressions, invalid expression, no match', async (t) => {
  const home = freshHome(t);
  const all = (await run(['misc', 'cmd-search'], { home })).stdout.slice(0, -1).split('\n');
  const lines = (out) => out.slice(0, -1).split('\n');

  const lower = await run(['misc', 'cmd-search', 'connection'], { home });
  const upper = await run(['misc', 'cmd-search', 'CONNECTION'], { home });
  assert.equal(lower.code, 0);
  assert.equal(lower.stdout, upper.stdout);
  const want = all.filter((l) => l.toLowerCase().includes('connection'));
  assert.ok(want.length > 5);
  assert.deepEqual(lines(lower.stdout), want);
  // Only the first argument is the pattern.
  assert.equal((await run(['misc', 'cmd-search', 'connection', 'ignored'], { home })).stdout, lower.stdout);

  // Short helps are searched too, not only command names.
  const help = await run(['misc', 'cmd-search', 'usefull for doc'], { home });
  assert.equal(help.stdout, 'vn-cli misc cmd-tree -- Display the full list of commands and sub-command available for vn-cli (usefull for doc.)\n');

  const re = await run(['misc', 'cmd-search', '-r', '^vn-cli misc'], { home });
  assert.equal(re.code, 0);
  assert.deepEqual(lines(re.stdout), [
    'vn-cli misc -- Miscellaneous commands group',
    'vn-cli misc arch -- List the supported architectures for velnora',
    'vn-cli misc cmd-search -- Allows to run a research on the available commands of \'vn-cli\'',
    'vn-cli misc cmd-tree -- Display the full list of commands and sub-command available for vn-cli (usefull for doc.)',
    "vn-cli misc configuration -- Display vn-cli's current configuration parameters",
    'vn-cli misc configuration get -- Get the value of a persistent parameter, in the configuration file',
    'vn-cli misc configuration set -- Set the value of a persistent parameter, in the configuration file',
    'vn-cli misc status -- Get the velnora infrastructure configuration status',
    "vn-cli misc version -- Get the velnora back-end's version",
  ]);
  // Expressions keep the case as typed; the text search does not.
  assert.equal((await run(['misc', 'cmd-search', '--regexp', '^VN-CLI misc'], { home })).stdout, '\n');
  assert.ok(lines((await run(['misc', 'cmd-search', '-r', 'get|set$'], { home })).stdout).length >= 2);
  // Without -r, expression characters are plain text.
  assert.equal((await run(['misc', 'cmd-search', '^vn-cli misc'], { home })).stdout, '\n');

  const bad = await run(['misc', 'cmd-search', '-r', 'misc (cmd'], { home });
  assert.equal(bad.code, 1);
  assert.equal(bad.stdout, '');
  assert.match(bad.stderr, /^Error: error parsing regexp: missing \): misc \(cmd\n/);

  const none = await run(['misc', 'cmd-search', 'no-such-command-anywhere'], { home });
  assert.equal(none.code, 0);
  assert.equal(none.stdout, '\n');

  // Raw output prints only objects: these lists are none.
  assert.equal((await run(['misc', 'cmd-search', '--rawoutput'], { home })).stdout, '');
  assert.equal((await run(['misc', 'cmd-tree', '--rawoutput'], { home })).stdout, '');
});

test('one-beer needs the saved factory connection', async (t) => {
  const home = freshHome(t);
  const r = await run(['misc', 'one-beer'], { home });
  assert.equal(r.code, 1);
  assert.equal(r.stdout, '');
  assert.match(r.stderr, /^Error: no connection has been found with the identifier "default", please provide an existing one\n/);
});

// ---- Configuration ---------------------------------------------------------------------------

const ENV_NAMES = ['CONFIG', 'ENV', 'LOCALBUILDERALIAS', 'LOGFILENAME', 'LOGLEVEL', 'NOERROR', 'NOHEADER', 'NONBLOCKING',
  'NOPAGER', 'NOTRUNC', 'RAWOUTPUT', 'SERVERALIAS', 'TIMESTAMP', 'PKGSDIR', 'SOURCESDIR'];

// The variables' block: names padded with tabs to one column (the widest label is 23 wide),
// the value right after the tabs.
function envBlock(values = {}) {
  let s = 'Environment variables:\n';
  for (const n of ENV_NAMES) {
    const label = `  VN_${n}:`;
    const tabs = label.length >= 16 ? '\t' : '\t\t';
    s += `${label}${tabs}${values[n] ?? '[Not set]'}\n`;
  }
  return s;
}

test('configuration on a fresh set-up: no file, no connections, no local builder: [NONE] and status 0', async (t) => {
  const home = freshHome(t);
  const r = await run(['misc', 'configuration'], { home });
  assert.equal(r.stderr, '');
  assert.equal(r.code, 0);
  assert.equal(
    r.stdout,
    'Using config file: [No config file found]\n' +
      "Available velnora's backend connections: \t[None]\n" +
      'Current local builder connection:\t\t[NONE]\n' +
      envBlock(),
  );
  assert.ok(!existsSync(configFile(home)), 'the report writes nothing');
});

test('configuration with a file, saved connections and VN_ variables; -v shows the file as it is', async (t) => {
  const home = freshHome(t);
  const configText = '{\n\t"serveralias": "prod",\n\t"loglevel": "error",\n\t"nested": {"a": [1, 2]}\n}';
  setup(home, {
    factory: [rec({ alias: 'default', serverurl: 'https://d.example' }), rec({ alias: 'prod', serverurl: 'https://p.example' })],
    local: [rec({ alias: 'local_builder', serverurl: '10.0.0.1' }), rec({ alias: 'other', serverurl: '10.0.0.9' }), rec({ alias: 'local_builder', serverurl: '10.0.0.2' })],
    configText,
  });
  const path = configFile(home);
  // The backend line shows the file's value only, never the flag's or the variable's.
  const env = { VN_PKGSDIR: '/srv/pkgs', VN_SERVERALIAS: 'from-env', VN_NOPAGER: '' };
  const r = await run(['misc', 'config', '-A', 'from-flag'], { home, env });
  assert.equal(r.stderr, '');
  assert.equal(r.code, 0);
  const middle =
    "Current velnora's backend connection:\t\t prod\n" +
    "Available velnora's backend connections: \tdefault, prod\n" +
    'Current local builder connection:\t\t10.0.0.2\n';
  assert.equal(r.stdout, `Using config file: ${path}\n` + middle + envBlock({ PKGSDIR: '/srv/pkgs', SERVERALIAS: 'from-env' }));

  const v = await run(['misc', 'configuration', '-v'], { home });
  assert.equal(v.code, 0);
  assert.equal(
    v.stdout,
    `Using config file: ${path}\n\nConfiguration file content:\n${configText}\n\n` +
      "Current velnora's backend connection:\t\t prod\n" +
      "Available velnora's backend connections: \tdefault, prod\n" +
      '\n' +
      'Current local builder connection:\t10.0.0.2\n' +
      '\n' +
      envBlock(),
  );

  // Another local-builder alias is reported by its own record; an unknown one reads [NONE].
  assert.match((await run(['misc', 'config', '--localbuilderalias', 'other'], { home })).stdout, /connection:\t\t10\.0\.0\.9\n/);
  const unknown = await run(['misc', 'config', '--localbuilderalias', 'nowhere'], { home });
  assert.equal(unknown.code, 0);
  assert.match(unknown.stdout, /\nCurrent local builder connection:\t\t\[NONE\]\nEnvironment variables:\n/);
});

test('configuration: a file named by --config without serveralias, and unreadable files', async (t) => {
  const home = freshHome(t);
  setup(home, { local: [rec({ alias: 'local_builder' })] });
  const other = join(home, 'other.json');
  writeFileSync(other, '{"pkgsdir": "/x"}');
  const r = await run(['misc', 'configuration', '--config', other], { home });
  assert.equal(r.code, 0);
  // A record without address reads [NONE] too.
  assert.equal(
    r.stdout,
    `Using config file: ${other}\n` +
      "Available velnora's backend connections: \t[None]\n" +
      'Current local builder connection:\t\t[NONE]\n' +
      envBlock(),
  );

  writeFileSync(join(cfgDir(home), 'local_builder.json'), '{"not": "a list"}');
  const bad = await run(['misc', 'configuration'], { home });
  assert.equal(bad.code, 1);
  assert.match(bad.stderr, /^Error: .+\n/);
});

test('configuration get reads the file only; unknown and missing names are refused', async (t) => {
  const home = freshHome(t);
  const get = (args, opts = {}) => run(['misc', 'configuration', 'get', ...args], { home, ...opts });

  // No file at all: "[Not set]" whatever the flag and the variable say.
  let r = await get(['loglevel', '--loglevel', 'error'], { env: { VN_LOGLEVEL: 'error' } });
  assert.equal(r.code, 0);
  assert.equal(r.stdout, '[Not set]\n');

  setup(home, { config: { pkgsdir: '/from/file', nopager: true, loglevel: 'error' } });
  assert.equal((await get(['pkgsdir'], { env: { VN_PKGSDIR: '/from/env' } })).stdout, '/from/file\n');
  assert.equal((await get(['nopager'])).stdout, 'true\n');
  assert.equal((await get(['loglevel'])).stdout, 'error\n');
  assert.equal((await get(['serveralias', '-A', 'x'])).stdout, '[Not set]\n');
  // The local group's parameters are persistent parameters too.
  assert.equal((await get(['sourcesdir'])).stdout, '[Not set]\n');

  for (const [args, msg] of [
    [['token-storage-method'], "the given flag's name does not exist in vn-cli, please provide an existing one"],
    [['LOGLEVEL'], "the given flag's name does not exist in vn-cli, please provide an existing one"],
    [[], "a parameter's name is required for the wanted operation, please provide one"],
    [[''], "a parameter's name is required for the wanted operation, please provide one"],
  ]) {
    r = await get(args);
    assert.equal(r.code, 1, args.join(' '));
    assert.equal(r.stdout, '');
    assert.ok(r.stderr.includes(`Error: ${msg}\n`), r.stderr);
  }

  writeFileSync(configFile(home), '{ broken');
  r = await get(['pkgsdir']);
  assert.equal(r.code, 1);
});

test('configuration set creates the file 0600, updates an existing one in place, refuses bad input', async (t) => {
  const home = freshHome(t);
  const set = (args, opts = {}) => run(['misc', 'configuration', 'set', ...args], { home, ...opts });

  let r = await set(['nopager', '--value', 'true']);
  assert.equal(r.code, 0);
  assert.equal(r.stdout, '');
  assert.equal(r.stderr, '');
  assert.equal(readFileSync(configFile(home), 'utf8'), '{\n\t"nopager": "true"\n}');
  assert.equal(mode(configFile(home)), 0o600);
  // The text written reads back as the bool.
  assert.equal((await run(['misc', 'configuration', 'get', 'nopager'], { home })).stdout, 'true\n');

  // An existing file keeps its other keys and its mode; keys come out sorted.
  writeFileSync(configFile(home), JSON.stringify({ zlast: 1, pkgsdir: '/p', loglevel: 'error' }));
  chmodSync(configFile(home), 0o640);
  r = await set(['serveralias', '--value', 'prod']);
  assert.equal(r.code, 0);
  assert.equal(readFileSync(configFile(home), 'utf8'), '{\n\t"loglevel": "error",\n\t"pkgsdir": "/p",\n\t"serveralias": "prod",\n\t"zlast": 1\n}');
  assert.equal(mode(configFile(home)), 0o640);
  r = await set(['serveralias', '--value', 'dev']);
  assert.match(readFileSync(configFile(home), 'utf8'), /"serveralias": "dev"/);

  // The file named by --config is the one written.
  const other = join(home, 'other.json');
  writeFileSync(other, '{}');
  r = await set(['env', '--value', 'staging', '--config', other]);
  assert.equal(r.code, 0);
  assert.equal(readFileSync(other, 'utf8'), '{\n\t"env": "staging"\n}');

  const before = readFileSync(configFile(home), 'utf8');
  for (const [args, msg] of [
    [['nopager'], "the value to set is empty, please provide one with the '--value' flag"],
    [['nopager', '--value', ''], "the value to set is empty, please provide one with the '--value' flag"],
    [['token-storage-method', '--value', 'plain'], "the given flag's name does not exist in vn-cli, please provide an existing one"],
    [['secrets_file', '--value', '/s'], "the given flag's name does not exist in vn-cli, please provide an existing one"],
    [['--value', 'x'], "a parameter's name is required for the wanted operation, please provide one"],
  ]) {
    r = await set(args);
    assert.equal(r.code, 1, args.join(' '));
    assert.ok(r.stderr.includes(`Error: ${msg}\n`), r.stderr);
  }
  assert.equal(readFileSync(configFile(home), 'utf8'), before, 'refused values write nothing');
});

// ---- Factory views ----------------------------------------------------------------------------

async function withFactory(t, opts = {}) {
  const f = await startFactory({ token: 'tok', ...opts });
  t.after(() => f.close());
  const home = freshHome(t);
  setup(home, {
    factory: [
      rec({ alias: 'default', serverurl: f.url, token: 'tok' }),
      rec({ alias: 'expired', serverurl: f.url, token: 'old-token' }),
      rec({ alias: 'nohost', serverurl: 'http://no-such-host.invalid', token: 'tok' }),
    ],
  });
  return { f, home };
}

const UUID = '6b2f0b4e-3c1d-4f7a-9a55-0e8c2d1f7a10';

test('status, version and arch: lines in plain and -v modes, raw JSON, aliases', async (t) => {
  const { f, home } = await withFactory(t);
  const out = async (args) => {
    const r = await run(args, { home });
    assert.equal(r.stderr, '', args.join(' '));
    assert.equal(r.code, 0, args.join(' '));
    return r.stdout;
  };

  const status =
    'Velnora Server:\n' +
    '       Alias:\t\t default\n' +
    `       ID:\t\t ${UUID}\n` +
    '       URL:\t\t https://factory.velnora.test\n' +
    '       Connection retry: 3\n';
  assert.equal(await out(['misc', 'status']), status);
  assert.equal(await out(['misc', 'sts', '-v']), status, '-v changes nothing');
  assert.equal(
    await out(['misc', 'status', '--rawoutput']),
    '{"id":"6b2f0b4e-3c1d-4f7a-9a55-0e8c2d1f7a10","url":"https://factory.velnora.test",' +
      '"apiUrl":"https://factory.velnora.test/api/v1","connRetry":3,"contact_email":"support@velnora.test",' +
      '"stack_name":"fake","bug_tracker_url":"","docs_website_url":"","instant_message_url":"","enabled_features":[]}\n',
  );

  assert.equal(await out(['misc', 'version']), `Velnora Server:\n       ID:\t ${UUID}\n       Version:\t 5.3.0\n`);
  assert.equal(
    await out(['misc', 'v', '-v']),
    `Velnora Server:\n       ID:\t\t ${UUID}\n       Version:\t\t 5.3.0 (v5.3.0)\n       API Version:\t v1\n`,
  );
  assert.equal(
    await out(['misc', 'version', '-v', '--rawoutput']),
    `{"id":"${UUID}","service_name":"velnora-factory","version":"5.3.0","apiVersion":"v1","gitTag":"v5.3.0",` +
      '"gitSha":"0123456789abcdef","copyright":"velnora","tags":""}\n',
  );

  assert.equal(await out(['misc', 'arch']), 'x86_64,aarch64\n');
  assert.equal(await out(['misc', 'arch', '-v']), 'Velnora available architectures:\nx86_64\naarch64\n');
  assert.equal(
    await out(['misc', 'arch', '--rawoutput']),
    '[{"id":"x86_64","uuid":"c0c0c0c0-0000-4000-8000-000000000001","set":true,"mandatory":true},' +
      '{"id":"aarch64","uuid":"c0c0c0c0-0000-4000-8000-000000000002","set":true,"mandatory":false}]\n',
  );

  // Each view asks its one endpoint, with the bearer token.
  const asked = f.log.map((l) => `${l.method} ${l.path}`);
  assert.deepEqual(
    asked.filter((p) => /\/(config|version|architectures)$/.test(p)),
    ['GET /api/v1/config', 'GET /api/v1/config', 'GET /api/v1/config', 'GET /api/v1/version', 'GET /api/v1/version',
      'GET /api/v1/version', 'GET /api/v1/architectures', 'GET /api/v1/architectures', 'GET /api/v1/architectures'],
  );
  for (const l of f.log) assert.equal(l.headers.authorization, 'Bearer tok');
});

test('status and arch with other factory values and an empty architecture list', async (t) => {
  const { home } = await withFactory(t, {
    arches: [],
    config: { id: 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee', url: 'https://other.example', connRetry: 12 },
  });
  let r = await run(['misc', 'status'], { home });
  assert.equal(r.code, 0);
  assert.equal(
    r.stdout,
    'Velnora Server:\n       Alias:\t\t default\n       ID:\t\t aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\n' +
      '       URL:\t\t https://other.example\n       Connection retry: 12\n',
  );
  r = await run(['misc', 'arch'], { home });
  assert.equal(r.stdout, '\n');
  r = await run(['misc', 'arch', '-v'], { home });
  assert.equal(r.stdout, 'Velnora available architectures:\n');
  r = await run(['misc', 'arch', '--rawoutput'], { home });
  assert.equal(r.stdout, '[]\n');
});

test('factory errors reach the user as advice: expired token, 503, refused redirect, unknown host', async (t) => {
  const { f, home } = await withFactory(t);
  const fails = async (args, msg) => {
    const r = await run(args, { home });
    assert.equal(r.code, 1, args.join(' '));
    assert.equal(r.stdout, '', args.join(' '));
    assert.equal(r.stderr, `Error: ${msg}\n`, args.join(' '));
  };
  await fails(['misc', 'version', '-A', 'expired'], 'the access token of "expired" connection is expired, please generate a new one');
  f.script('GET', '/api/v1/config', { status: 503, body: { error: 'down' }, times: 1 });
  await fails(['misc', 'status'],
    "'503 - service unavailable' - the backend server of your \"default\" connection is not available - check with your administrator the stack is online and available");
  f.script('GET', '/api/v1/architectures', { status: 302, headers: { location: 'https://elsewhere.example/' }, body: {}, times: 1 });
  await fails(['misc', 'arch'],
    "redirection error - please check the \"default\" connection - most of the time the solution is to change from 'http' to 'https' in the connection URL");
  await fails(['misc', 'status', '-A', 'nohost'], 'no such host error - please check the URL of the "nohost" connection, it could not be resolved');
  // --noerror: the same message, status 0.
  const r = await run(['misc', 'version', '-A', 'expired', '--noerror'], { home });
  assert.equal(r.code, 0);
  assert.match(r.stderr, /^Error: the access token of "expired" connection is expired/);
});

test('one-beer: the title, then the picture one line at a time', async (t) => {
  const { home } = await withFactory(t);
  const chunks = [];
  const start = Date.now();
  const r = await run(['misc', 'one-beer'], {
    home,
    onSpawn: (child) => child.stdout.on('data', (d) => chunks.push([Date.now() - start, String(d)])),
  });
  assert.equal(r.code, 0);
  assert.equal(r.stderr, '');
  const lines = r.stdout.split('\n');
  assert.equal(lines[0], "--The freshest beer around, YEC'HED MAT!--");
  // The picture's 23 pieces (first and last empty), then an empty line.
  assert.equal(lines.length, 1 + 23 + 1 + 1);
  assert.equal(lines[1], '');
  assert.equal(lines[23], '');
  const picture = lines.slice(2, 23);
  assert.equal(picture.length, 21);
  for (const l of picture) assert.ok(l.length <= 46, l);
  // 50 ms per piece: more than a second in all, and the output came out progressively.
  const spread = chunks.at(-1)[0] - chunks[0][0];
  assert.ok(spread >= 900, `output spread over ${spread} ms in ${chunks.length} chunks`);
  assert.ok(chunks.length >= 10);
  assert.equal((await run(['misc', 'one-beer', '--rawoutput'], { home })).stdout, '');
});
