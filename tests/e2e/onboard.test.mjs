// `vn-cli onboard` driven through its standard input: piped answers, and once on a real
// pseudo-terminal (python3 pty) where the token must be read without echo. The fake agent
// (tests/fakes/agent.mjs, its API key check on) answers the reachability check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startAgent as startFakeAgent, PROBE_PATH } from '../fakes/agent.mjs';
import { run, freshHome, baseEnv, binary } from './helpers.mjs';

const cfgDir = (home) => join(home, '.velnora/vn-cli');
const factoryFile = (home) => join(cfgDir(home), 'access_token.json');
const localFile = (home) => join(cfgDir(home), 'local_builder.json');
const configFile = (home) => join(cfgDir(home), 'vn-cli-config.json');
const cookieFile = (home, alias) => join(cfgDir(home), 'cookies', `${alias}_cookie_file.gb`);
const mode = (p) => statSync(p).mode & 0o7777;
const fileText = (v) => JSON.stringify(v, null, '\t');

const KEYS = ['alias', 'serverurl', 'token', 'is_admin', 'localbuilder_url', 'pkgsdir', 'sourcesdir', 'localbuilder_root_dir'];
function rec(fields) {
  const r = {};
  for (const k of KEYS) r[k] = k === 'is_admin' ? false : '';
  return { ...r, ...fields };
}

const DEFAULT_URL = 'https://factory.velnora.io';

// The fake agent on a free port; an address with its own port is checked on that port. With a
// status other than 200, its probe answers with that status.
async function startAgent(t, status = 200) {
  const agent = await startFakeAgent({ apiKey: 'onboard-key' });
  t.after(() => agent.close());
  if (status !== 200) agent.script('GET', PROBE_PATH, { status, body: { error: 'scripted' } });
  return { agent, address: `127.0.0.1:${agent.port}`, requests: () => agent.log.map((e) => `${e.method} ${e.path}`) };
}

// What the log says of a failed check (the question itself only says that it failed).
const checkWarning = (address, why) =>
  new RegExp(`^time="[^"]+" level=warning msg="the connection check of the local builder address '${address}' failed: ${why}"$`);
const stderrLines = (r) => r.stderr.split('\n').filter((l) => l !== '');

const onboard = (home, input, extra = []) => run(['onboard', ...extra], { home, input });

const factoryPart = (listing, alias, url) =>
  'Do you want to configure the velnora factory connection? (Y/n)\n> \n' +
  '-- Factory link configuration requested by user --\n\n' +
  listing +
  "Please enter the alias of the connection you want to change/create, then press enter (default: 'default'):\n> " +
  `Please enter the velnora factory URL you want to interact with, then press enter (default: '${DEFAULT_URL}'):\n> ` +
  `\nPlease visit ${url}/#/pages/my-settings with your favorite browser to create your access token!\n` +
  "You can create your token in the 'Access Tokens' section. Please, paste your token here and press enter:\n> " +
  'Deleting the eventual cookie file...\t\t[OK]\n' +
  'Creation/Update of the configuration file...\t[OK]\n' +
  'Modification of the token file...\t\t[OK]\n';

test('fresh set-up answered with Enter everywhere; an unreachable agent address is kept after "n"', async (t) => {
  const home = freshHome(t);
  const agent = await startAgent(t, 404);
  const src = join(home, 'my_vn_builder_dir/gitsources');
  const pkgs = join(home, 'my_vn_builder_dir/gitpkgs');
  // Enter for the factory part; an empty address, Enter to modify it, the agent's address
  // (it answers 404), "N" to keep it; Enter for both directories and their creation.
  const input = '\n\n\n\n' + '\n' + '\n\n' + `${agent.address}\nN\n` + '\n\n\n\n';
  const r = await onboard(home, input);
  assert.equal(r.code, 0, r.stderr);
  // Each failed check says at warn level what failed: the transport error, the HTTP status.
  const warnings = stderrLines(r);
  assert.equal(warnings.length, 2, r.stderr);
  assert.match(warnings[0], checkWarning('', String.raw`.*http://:8080/version.*`));
  assert.match(warnings[1], checkWarning(agent.address.replace(/\./g, '\\.'), 'HTTP status 404'));
  assert.equal(
    r.stdout,
    factoryPart('Current available connections: [NONE]\n\n', 'default', DEFAULT_URL) +
      '\n\n' +
      'Do you want to configure the velnora local-builder connection? (Y/n)\n> \n' +
      '-- Local builder link configuration requested by user --\n\n' +
      'Current available connections: [NONE]\n\n' +
      'Please enter the IP of the local builder you want to interact with (ex: 10.231.232.2), then press enter:\n> ' +
      '\nThe given IP () does not pass the connection check. Do you want to modify it? (Y/n)\n> ' +
      'Please enter the IP of the local builder you want to interact with (ex: 10.231.232.2), then press enter:\n> ' +
      `\nThe given IP (${agent.address}) does not pass the connection check. Do you want to modify it? (Y/n)\n> ` +
      'Modification of the local builder file...\t[OK]\n' +
      `\nPlease enter the location of the directory to use as 'gitsources' directory (default: '${src}')\n> ` +
      `\nThe specified directory (${src}) does not exists, do you want to create it? (Y/n)\n> ` +
      `\nPlease enter the location of the directory to use as 'gitpkgs' directory (default: '${pkgs}')\n> ` +
      `\nThe specified directory (${pkgs}) does not exists, do you want to create it? (Y/n)\n> `,
  );
  assert.deepEqual(agent.requests(), ['GET /version']);

  assert.equal(readFileSync(factoryFile(home), 'utf8'), fileText([rec({ alias: 'default', serverurl: DEFAULT_URL })]));
  assert.equal(readFileSync(localFile(home), 'utf8'), fileText([rec({ alias: 'local_builder', serverurl: agent.address })]));
  assert.equal(readFileSync(configFile(home), 'utf8'), fileText({ pkgsdir: pkgs, serveralias: 'default', sourcesdir: src }));
  for (const f of [factoryFile(home), localFile(home), configFile(home)]) assert.equal(mode(f), 0o600, f);
  for (const d of [src, pkgs]) assert.equal(mode(d), 0o755, d);

  // The empty token is asked for by the next factory command; the report shows the new set-up.
  const report = await run(['misc', 'configuration'], { home });
  assert.equal(report.code, 0);
  assert.match(report.stdout, new RegExp(`Available velnora's backend connections: \\tdefault\\nCurrent local builder connection:\\t\\t${agent.address}\\n`));
});

test('the local-builder step passes against the fake agent: checked once, saved, no question about the address', async (t) => {
  const home = freshHome(t);
  const { agent, address, requests } = await startAgent(t);
  const src = join(home, 'my_vn_builder_dir/gitsources');
  const pkgs = join(home, 'my_vn_builder_dir/gitpkgs');
  const r = await onboard(home, `n\n\n${address}\n\n\n\n\n`);
  assert.equal(r.stderr, '', 'a check that passes logs nothing');
  assert.equal(r.code, 0);
  assert.equal(
    r.stdout,
    'Do you want to configure the velnora factory connection? (Y/n)\n> \n\n' +
      'Do you want to configure the velnora local-builder connection? (Y/n)\n> \n' +
      '-- Local builder link configuration requested by user --\n\n' +
      'Current available connections: [NONE]\n\n' +
      'Please enter the IP of the local builder you want to interact with (ex: 10.231.232.2), then press enter:\n> ' +
      'Modification of the local builder file...\t[OK]\n' +
      `\nPlease enter the location of the directory to use as 'gitsources' directory (default: '${src}')\n> ` +
      `\nThe specified directory (${src}) does not exists, do you want to create it? (Y/n)\n> ` +
      `\nPlease enter the location of the directory to use as 'gitpkgs' directory (default: '${pkgs}')\n> ` +
      `\nThe specified directory (${pkgs}) does not exists, do you want to create it? (Y/n)\n> `,
  );
  // One probe, on the address's own port, carrying no key: the agent answered it anyway.
  assert.deepEqual(requests(), ['GET /version']);
  assert.equal(agent.log[0].headers.authorization, undefined);
  assert.equal(readFileSync(localFile(home), 'utf8'), fileText([rec({ alias: 'local_builder', serverurl: address })]));
  assert.equal(readFileSync(configFile(home), 'utf8'), fileText({ pkgsdir: pkgs, sourcesdir: src }));
  for (const d of [src, pkgs]) assert.equal(mode(d), 0o755, d);
});

test('the alias local_builder is refused for the factory and nothing is written', async (t) => {
  const home = freshHome(t);
  const r = await onboard(home, 'y\n  local_builder  \n');
  assert.equal(r.code, 1);
  assert.equal(r.stderr, "Error: this alias can't be used for a backend connection\n");
  assert.ok(!existsSync(factoryFile(home)));
  assert.ok(!existsSync(configFile(home)));
});

test('an existing record is replaced whole; other records, settings and cookies stay; "n" skips the local builder', async (t) => {
  const home = freshHome(t);
  mkdirSync(join(cfgDir(home), 'cookies'), { recursive: true });
  const def = rec({ alias: 'default', serverurl: 'https://d.example', token: 'default-token-123' });
  const prod = rec({ alias: 'prod', serverurl: 'https://p.example', token: 'short', is_admin: true, localbuilder_url: '10.1.1.1', pkgsdir: '/p', sourcesdir: '/s', localbuilder_root_dir: '/r' });
  writeFileSync(factoryFile(home), fileText([def, prod]), { mode: 0o600 });
  writeFileSync(configFile(home), fileText({ loglevel: 'error', serveralias: 'default' }), { mode: 0o600 });
  writeFileSync(cookieFile(home, 'prod'), 'cookies');
  writeFileSync(cookieFile(home, 'default'), 'cookies');

  // First words only: trailing words of an answer are ignored.
  const r = await onboard(home, 'Y\nprod extra\nhttps://new.example\nnew-token-value rest\nn\n');
  assert.equal(r.stderr, '');
  assert.equal(r.code, 0);
  const listing =
    'Current available connections:\n\n' +
    'Alias:\t\t default\nServer URL:\t https://d.example\nAccess token:\t default-...\n\n' +
    'Alias:\t\t prod\nServer URL:\t https://p.example\nAccess token:\t \n\n';
  assert.equal(
    r.stdout,
    factoryPart(listing, 'prod', 'https://new.example') + '\n\nDo you want to configure the velnora local-builder connection? (Y/n)\n> ',
  );
  assert.equal(
    readFileSync(factoryFile(home), 'utf8'),
    fileText([def, rec({ alias: 'prod', serverurl: 'https://new.example', token: 'new-token-value' })]),
  );
  assert.equal(readFileSync(configFile(home), 'utf8'), fileText({ loglevel: 'error', serveralias: 'prod' }));
  assert.ok(!existsSync(cookieFile(home, 'prod')));
  assert.ok(existsSync(cookieFile(home, 'default')));
  assert.ok(!existsSync(localFile(home)));
});

test('"n" twice writes nothing; raw output prints no text but reads every answer', async (t) => {
  const home = freshHome(t);
  let r = await onboard(home, 'n\nn\n');
  assert.equal(r.code, 0);
  assert.equal(
    r.stdout,
    'Do you want to configure the velnora factory connection? (Y/n)\n> \n\n' +
      'Do you want to configure the velnora local-builder connection? (Y/n)\n> ',
  );
  assert.ok(!existsSync(factoryFile(home)) && !existsSync(configFile(home)) && !existsSync(localFile(home)));

  const agent = await startAgent(t, 200);
  r = await onboard(home, `\nraw\nhttps://raw.example\ntok\n\n${agent.address}\n\n\n\n\n`, ['--rawoutput']);
  assert.equal(r.code, 0);
  assert.equal(r.stdout, '');
  assert.equal(readFileSync(factoryFile(home), 'utf8'), fileText([rec({ alias: 'raw', serverurl: 'https://raw.example', token: 'tok' })]));
  assert.equal(readFileSync(localFile(home), 'utf8'), fileText([rec({ alias: 'local_builder', serverurl: agent.address })]));
  const cfg = JSON.parse(readFileSync(configFile(home), 'utf8'));
  assert.equal(cfg.serveralias, 'raw');
  assert.ok(existsSync(join(home, 'my_vn_builder_dir/gitpkgs')));
});

test('the address question stops when the input ends instead of asking for ever', async (t) => {
  const home = freshHome(t);
  const r = await onboard(home, 'n\ny\n127.0.0.1:1\n', []);
  assert.equal(r.code, 1);
  const lines = stderrLines(r);
  assert.equal(lines.length, 2, r.stderr);
  assert.match(lines[0], checkWarning(String.raw`127\.0\.0\.1:1`, String.raw`.*http://127\.0\.0\.1:1/version.*`));
  assert.equal(lines[1], 'Error: no answer given: the standard input has ended');
  assert.ok(!existsSync(localFile(home)));
});

test('declining to create a directory still records it; an existing default is taken on Enter', async (t) => {
  const home = freshHome(t);
  const agent = await startAgent(t, 200);
  const src = join(home, 'my_vn_builder_dir/gitsources');
  mkdirSync(src, { recursive: true });
  const custom = join(home, 'elsewhere/pkgs');
  const r = await onboard(home, `n\n\n${agent.address}\n\n${custom}\nn\n`);
  assert.equal(r.stderr, '');
  assert.equal(r.code, 0);
  assert.ok(
    r.stdout.endsWith(
      'Modification of the local builder file...\t[OK]\n' +
        `\nThe default mounted directory (${src}) exists on the host, should it be used as 'gitsources' directory? (Y/n)\n\n> ` +
        `\nPlease enter the location of the directory to use as 'gitpkgs' directory (default: '${join(home, 'my_vn_builder_dir/gitpkgs')}')\n> ` +
        `\nThe specified directory (${custom}) does not exists, do you want to create it? (Y/n)\n> `,
    ),
    r.stdout,
  );
  assert.ok(!existsSync(custom));
  assert.equal(readFileSync(configFile(home), 'utf8'), fileText({ pkgsdir: custom, sourcesdir: src }));
});

// Runs the program on a pseudo-terminal: each step waits for a text on the terminal, then types.
const PTY_DRIVER = String.raw`
import json, os, pty, select, sys, time
steps = json.loads(sys.argv[1])
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
out = b''
def pump(timeout):
    global out
    r, _, _ = select.select([fd], [], [], timeout)
    if not r:
        return True
    try:
        data = os.read(fd, 4096)
    except OSError:
        return False
    if not data:
        return False
    out += data
    return True
seen = 0
for wait_for, send in steps:
    deadline = time.time() + 15
    while out.find(wait_for.encode(), seen) < 0:
        if time.time() > deadline or not pump(0.2):
            print(json.dumps({'error': 'timeout waiting for ' + wait_for, 'out': out.decode('utf-8', 'replace')}))
            sys.exit(0)
    seen = out.find(wait_for.encode(), seen) + len(wait_for)
    time.sleep(0.05)
    os.write(fd, send.encode())
while pump(5):
    pass
_, status = os.waitpid(pid, 0)
print(json.dumps({'status': os.waitstatus_to_exitcode(status), 'out': out.decode('utf-8', 'replace')}))
`;

function runOnPty(home, args, steps) {
  return new Promise((resolve, reject) => {
    const child = spawn('python3', ['-c', PTY_DRIVER, JSON.stringify(steps), binary, ...args], {
      env: baseEnv(home, { TERM: 'xterm' }),
      cwd: home,
    });
    let stdout = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stdout += d; });
    child.on('error', reject);
    child.on('close', () => {
      try {
        resolve(JSON.parse(stdout));
      } catch {
        reject(new Error(stdout));
      }
    });
  });
}

const stripColours = (s) => s.replace(/\x1b\[[0-9;]*m/g, '');

test('on a terminal the token is read without echo, the other answers are echoed, colours are used', async (t) => {
  const home = freshHome(t);
  const agent = await startAgent(t, 200);
  const token = 'pty-secret-token-0123456789';
  const r = await runOnPty(home, ['onboard'], [
    ['factory connection? (Y/n)', '\r'],
    ["(default: 'default'):", 'tty-alias\r'],
    ['then press enter (default:', '\r'],
    ['paste your token here and press enter:', `${token}\r`],
    ['local-builder connection? (Y/n)', 'y\r'],
    ['(ex: 10.231.232.2), then press enter:', `${agent.address}\r`],
    ["as 'gitsources' directory (default:", '\r'],
    ['do you want to create it? (Y/n)', '\r'],
    ["as 'gitpkgs' directory (default:", '\r'],
    ['do you want to create it? (Y/n)', 'n\r'],
  ]);
  assert.equal(r.error, undefined, r.out);
  assert.equal(r.status, 0, r.out);
  assert.ok(!r.out.includes(token), 'the token never shows on the terminal');
  assert.ok(r.out.includes('tty-alias'), 'other answers are echoed');
  assert.ok(r.out.includes('\x1b[0032m[OK]'), 'step results are coloured on a terminal');
  const plain = stripColours(r.out).replace(/\r\n/g, '\n');
  assert.match(plain, /\nDeleting the eventual cookie file\.\.\.\t*\[OK\]\n/);
  assert.match(plain, /paste your token here and press enter:\n> \nDeleting/, 'only the line end of the token shows');

  assert.equal(
    readFileSync(factoryFile(home), 'utf8'),
    fileText([rec({ alias: 'tty-alias', serverurl: DEFAULT_URL, token })]),
  );
  assert.equal(readFileSync(localFile(home), 'utf8'), fileText([rec({ alias: 'local_builder', serverurl: agent.address })]));
  const cfg = JSON.parse(readFileSync(configFile(home), 'utf8'));
  assert.deepEqual(cfg, {
    pkgsdir: join(home, 'my_vn_builder_dir/gitpkgs'),
    serveralias: 'tty-alias',
    sourcesdir: join(home, 'my_vn_builder_dir/gitsources'),
  });
  assert.ok(existsSync(join(home, 'my_vn_builder_dir/gitsources')));
  assert.ok(!existsSync(join(home, 'my_vn_builder_dir/gitpkgs')));
});

test('the default factory address is a setting', async (t) => {
  const home = freshHome(t);
  mkdirSync(cfgDir(home), { recursive: true });
  writeFileSync(configFile(home), fileText({ 'default-factory-url': 'https://factory.example.org' }));
  const r = await onboard(home, '\n\n\n\nn\n');
  assert.equal(r.code, 0);
  assert.ok(r.stdout.includes("(default: 'https://factory.example.org'):"));
  assert.equal(JSON.parse(readFileSync(factoryFile(home), 'utf8'))[0].serverurl, 'https://factory.example.org');
});
