// Completion of the projects commands against the fake factory: the `__complete` protocol of
// the real binary (candidates, then ":<directive>"), and once through bash's completion script.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { binary, baseEnv } from './helpers.mjs';
import { world, requests } from './projects_world.mjs';

const NO_FILE = ':4';
const API = '/api/v1';

// The candidates and the directive line of one completion request.
async function complete(vn, words) {
  const r = await vn(['__complete', ...words]);
  assert.equal(r.code, 0, r.stderr);
  const lines = r.stdout.split('\n').filter(Boolean);
  return { values: lines.slice(0, -1), directive: lines.at(-1), stderr: r.stderr };
}

function setAdmin(home, admin) {
  const file = join(home, '.velnora/vn-cli/access_token.json');
  const records = JSON.parse(readFileSync(file, 'utf8'));
  records[0].is_admin = admin;
  writeFileSync(file, JSON.stringify(records, null, '\t'), { mode: 0o600 });
}

// Runs a table of completions, each as an administrator or not: the candidates, the file-less
// directive, and (where given) the requests sent.
async function checkCases({ f, vn, home }, cases) {
  for (const c of cases) {
    setAdmin(home, !!c.admin);
    f.log.length = 0;
    const got = await complete(vn, c.words);
    const what = c.words.join(' ') + (c.admin ? ' (admin)' : '');
    assert.deepEqual(got.values, c.values, what);
    assert.equal(got.directive, NO_FILE, what);
    if (c.asked) assert.deepEqual(requests(f), c.asked, what);
  }
}

test('project completions: prefixes sent to the factory, types by command and by administrator mark', async (t) => {
  const { f, vn, home, add } = await world(t);
  add({ slug: 'abacus' });
  add({ slug: 'abyss', type: 'external', is_distro: true });
  add({ slug: 'zebra' });
  const std = f.state.projects.items.filter((p) => p.type === 'standard').map((p) => p.slug).sort();
  const all = f.state.projects.items.filter((p) => ['standard', 'external'].includes(p.type)).map((p) => p.slug).sort();
  const cases = [
    { words: ['projects', 'get', 'ab'], values: ['abacus', 'abyss'], asked: ['GET /projects?filters=slug~=ab*&page=1&per_page=50&type=standard,external'] },
    { words: ['projects', 'bookmark', ''], values: all },
    { words: ['projects', 'delete', 'ab'], values: ['abacus'], asked: ['GET /projects?filters=slug~=ab*&page=1&per_page=50&type=standard'] },
    { words: ['projects', 'delete', 'ab'], admin: true, values: ['abacus', 'abyss'], asked: ['GET /projects?filters=slug~=ab*&page=1&per_page=50&type=standard,external'] },
    { words: ['projects', 'env', 'ls', ''], admin: true, values: std },
    { words: ['projects', 'secrets', 'list', 'z'], values: ['zebra'] },
    { words: ['projects', 'secrets', 'add', 'ab'], values: ['abacus'] },
    { words: ['projects', 'list', '--type', ''], values: ['external', 'standard', 'distro'], asked: [] },
    { words: ['projects', 'get', 'abacus', ''], values: all, note: 'later arguments complete the same list' },
  ];
  await checkCases({ f, vn, home }, cases);
});

test('environment and secret completions: the project first, then its environments or keys', async (t) => {
  const { f, vn, add } = await world(t);
  const p = add({ slug: 'orbit' });
  for (const env of ['staging', 'qa']) assert.equal((await vn(['projects', 'env', 'add', 'orbit', env])).code, 0);
  const staging = f.state.projects.items.find((q) => q.slug === 'orbit-staging');
  f.state.secrets.set(p.id, [{ id: '1', key: 'ZED', created_at: '2026-01-01T00:00:00Z', data: 'v', parent: {} }, { id: '2', key: 'ALPHA', created_at: '2026-01-01T00:00:00Z', data: 'v', parent: {} }]);
  f.state.secrets.set(staging.id, [{ id: '3', key: 'STAGED', created_at: '2026-01-01T00:00:00Z', data: 'v', parent: {} }]);
  const cases = [
    { words: ['projects', 'env', 'get', 'orbit', 'x'], values: ['default', 'staging', 'qa'] },
    { words: ['projects', 'env', 'update', 'orbit-qa', ''], values: ['qa', 'default', 'staging'] },
    { words: ['projects', 'env', 'del', 'nowhere', ''], values: [] },
    { words: ['projects', 'secrets', 'del', 'orbit', 'Q'], values: ['ZED', 'ALPHA'] },
    { words: ['projects', 'secrets', 'add', 'orbit', '-E', 'staging', ''], values: ['STAGED'] },
    { words: ['projects', 'secrets', 'del', 'orbit', '-E', 'nowhere', ''], values: [] },
  ];
  for (const c of cases) {
    const got = await complete(vn, c.words);
    assert.deepEqual(got.values, c.values, c.words.join(' '));
    assert.equal(got.directive, NO_FILE, c.words.join(' '));
  }
});

test('member completions: the invitable filter, current members, project roles', async (t) => {
  const { f, vn } = await world(t);
  const alpha = f.state.projects.get('alpha');
  const cases = [
    { words: ['projects', 'members', 'add', 'alpha', 'o'], values: ['Bob', 'carol'], asked: [`GET /projects/${alpha.id}/members?filters=pseudo~=*o*&page=1&per_page=50&to_invite=true`] },
    { words: ['projects', 'members', 'add', 'alpha', ''], values: ['Bob', 'carol', 'Ops'], asked: [`GET /projects/${alpha.id}/members?page=1&per_page=50&to_invite=true`] },
    { words: ['projects', 'members', 'update', 'alpha', 'x'], values: ['tester', 'ada'], asked: [`GET /projects/${alpha.id}/members?page=1&per_page=50`] },
    { words: ['projects', 'members', 'delete', 'alpha', ''], values: ['tester', 'ada'] },
    { words: ['projects', 'members', 'add', 'al'], values: ['alpha'] },
    { words: ['projects', 'members', 'add', 'alpha', 'bob', '--role', ''], values: ['owner', 'developer', 'reader'] },
    { words: ['projects', 'members', 'update', 'alpha', 'ada', '-r', ''], values: ['owner', 'developer', 'reader'] },
    { words: ['projects', 'members', 'quit', ''], values: ['alpha', 'beta'] },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const got = await complete(vn, c.words);
    const what = c.words.join(' ');
    assert.deepEqual(got.values, c.values, what);
    assert.equal(got.directive, NO_FILE, what);
    if (c.asked) assert.deepEqual(requests(f).slice(1), c.asked, what);
  }
});

test('project completions: a failing request gives the directive alone', async (t) => {
  const { f, vn } = await world(t);
  f.script('GET', `${API}/projects`, { status: 500, body: { error: 'the list is down' } });
  const r = await vn(['__complete', 'projects', 'get', '']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, NO_FILE + '\n');
});

test('update, export and import arguments, and the flag values of add and update', async (t) => {
  const { f, vn, home, add } = await world(t);
  add({ slug: 'abacus' });
  add({ slug: 'abyss', type: 'external', is_distro: true });
  const alpha = f.state.projects.get('alpha');
  const slugsOf = (types) => f.state.projects.items.filter((p) => types.includes(p.type)).map((p) => p.slug).sort();
  const released = f.state.releaseProjects.items.map((r) => r.slug);
  assert.ok(released.length > 0);
  const arches = f.state.arches.map((a) => a.id);
  // The distributions in the factory's order.
  const distros = f.state.projects.items.filter((p) => p.type === 'external').map((p) => p.slug);
  const listed = (types, prefix = '') => `GET /projects?filters=slug~=${prefix}*&page=1&per_page=50&type=${types}`;
  const cases = [
    { words: ['projects', 'update', 'ab'], values: ['abacus'], asked: [listed('standard', 'ab')] },
    { words: ['projects', 'upd', 'ab'], admin: true, values: ['abacus', 'abyss'], asked: [listed('standard,external', 'ab')] },
    { words: ['projects', 'export', 'start', ''], values: slugsOf(['standard']), asked: [listed('standard')] },
    { words: ['projects', 'export', 'get', 'a'], admin: true, values: ['abacus', 'abyss', 'alpha'] },
    { words: ['projects', 'export', 'download', 'b'], values: ['beta'] },
    { words: ['projects', 'import', 'get', 'al'], values: ['alpha'] },
    // Choice lists: the architectures of the factory, its distributions (the external projects).
    { words: ['projects', 'add', '--mandatory-arch', ''], values: arches },
    { words: ['projects', 'update', 'alpha', '--optional-arch', ''], values: arches },
    { words: ['projects', 'add', '--name', 'n', '--optional-distro', ''], values: distros },
    { words: ['projects', 'update', 'alpha', '--mandatory-distro', 'x'], values: distros, note: 'the typed text filters nothing' },
    // Parents: projects of both types by prefix, then every released project.
    { words: ['projects', 'add', '--inherit', ''], values: [...slugsOf(['standard', 'external']), ...released] },
    { words: ['projects', 'update', 'alpha', '-i', 'ab'], values: ['abacus', 'abyss', ...released], asked: [listed('standard,external', 'ab'), 'GET /release-projects?page=1&per_page=50'] },
    // Applications of the project named first; nothing before a project is named or when it is unknown.
    { words: ['projects', 'update', 'alpha', '--bld-type-apps', ''], values: ['hello', 'world'] },
    { words: ['projects', 'update', '--bld-type-apps', ''], values: [], asked: [] },
    { words: ['projects', 'update', 'nowhere', '--bld-type-apps', ''], values: [] },
  ];
  await checkCases({ f, vn, home }, cases);
  // The standard applications of the project, once it is resolved.
  f.log.length = 0;
  await complete(vn, ['projects', 'update', 'alpha', '--bld-type-apps', '']);
  assert.deepEqual(requests(f).slice(-1), [`GET /projects/${alpha.id}/applications?page=1&per_page=50&type=standard`]);
});

test('parents: each list stands alone when the other fails; everything fails alone too', async (t) => {
  const { f, vn } = await world(t);
  const released = f.state.releaseProjects.items.map((r) => r.slug);
  const projects = f.state.projects.items.map((p) => p.slug).sort();
  f.script('GET', `${API}/release-projects`, { status: 500, body: { error: 'releases down' }, times: 1 });
  assert.deepEqual((await complete(vn, ['projects', 'add', '--inherit', ''])).values, projects);
  f.script('GET', `${API}/projects`, { status: 500, body: { error: 'projects down' }, times: 1 });
  assert.deepEqual((await complete(vn, ['projects', 'update', 'alpha', '--inherit', ''])).values, released);

  await f.close();
  for (const words of [
    ['projects', 'update', ''],
    ['projects', 'export', 'start', ''],
    ['projects', 'import', 'get', ''],
    ['projects', 'add', '--mandatory-arch', ''],
    ['projects', 'add', '--optional-distro', ''],
    ['projects', 'update', 'alpha', '--inherit', ''],
    ['projects', 'update', 'alpha', '--bld-type-apps', ''],
  ]) {
    const r = await vn(['__complete', ...words]);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, NO_FILE + '\n', words.join(' '));
  }
});

// The fake answers from this process: the shells run asynchronously, or the program would wait on it.
function shellAsync(argv, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.on('error', reject);
    child.on('close', (code) => (clearTimeout(timer), resolve({ code, out, err })));
  });
}

const hasShell = (name) => spawnSync('sh', ['-c', `command -v ${name}`]).status === 0;

// The completion script of one shell, written into the home, and the environment whose PATH
// finds the binary under test as "vn-cli".
function shellScript(home, shell) {
  const env = baseEnv(home, { PATH: `${dirname(binary)}:${process.env.PATH}` });
  const script = spawnSync(binary, ['completion', shell], { env, encoding: 'utf8' });
  assert.equal(script.status, 0, script.stderr);
  const file = join(home, `vn-cli.${shell}`);
  writeFileSync(file, script.stdout);
  return { env, file };
}

// Bash's reply for a line that ends where the cursor is, as readline would ask for it.
async function bashReply(home, line) {
  const { env, file } = shellScript(home, 'bash');
  const words = line.split(' ');
  const q = (w) => `'${w}'`;
  const prog = `
source ${file}
fn=$(complete -p vn-cli | sed -E 's/.*-F ([^ ]+).*/\\1/')
COMP_WORDS=(${words.map(q).join(' ')})
COMP_CWORD=${words.length - 1}
COMP_LINE=${q(line)}
COMP_POINT=${line.length}
COMP_TYPE=9
"$fn" vn-cli ${q(words.at(-1))} ${q(words.at(-2))}
printf '%s\\n' "\${COMPREPLY[@]}"
`;
  const r = await shellAsync(['bash', '--norc', '--noprofile', '-c', prog], env);
  assert.equal(r.code, 0, r.err);
  return r.out.split('\n').filter(Boolean).map((s) => s.trim().split(/\s+/)[0]).sort();
}

async function fishReply(home, line) {
  const { env, file } = shellScript(home, 'fish');
  const r = await shellAsync(['fish', '--no-config', '-c', `source ${file}; complete -C '${line}'`], env);
  assert.equal(r.code, 0, r.err);
  return r.out.split('\n').filter(Boolean).map((l) => l.split('\t')[0]).sort();
}

test('bash completes project slugs with the real binary against the fake', { skip: !hasShell('bash') }, async (t) => {
  const { home, add } = await world(t);
  add({ slug: 'abacus' });
  add({ slug: 'abbey' });
  assert.deepEqual(await bashReply(home, 'vn-cli projects get ab'), ['abacus', 'abbey']);
});

test('bash and fish complete the update flag values with the real binary', { skip: !hasShell('bash') || !hasShell('fish') }, async (t) => {
  const { f, home, add } = await world(t);
  add({ slug: 'abacus' });
  const released = f.state.releaseProjects.items.map((r) => r.slug);
  const cases = [
    { line: 'vn-cli projects update alpha --bld-type-apps ', values: ['hello', 'world'] },
    { line: 'vn-cli projects update alpha --inherit ab', values: ['abacus'], note: 'the shell keeps what starts with the typed text' },
    { line: 'vn-cli projects update alpha --inherit ', values: ['abacus', 'alpha', 'beta', 'velnora-9', ...released].sort() },
    { line: 'vn-cli projects export start al', values: ['alpha'] },
    { line: 'vn-cli projects add --mandatory-arch ', values: ['aarch64', 'x86_64'] },
  ];
  for (const c of cases) {
    assert.deepEqual(await bashReply(home, c.line), c.values, 'bash: ' + c.line);
    assert.deepEqual(await fishReply(home, c.line), c.values, 'fish: ' + c.line);
  }
});
