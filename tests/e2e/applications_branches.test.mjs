// The package branches of an application (exact bodies, messages, listings, the deletion
// question), the completions of the applications group, its aliases and the hidden `serious`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { IDS } from '../fakes/factory_routes/_lib.mjs';
import { addApplication } from '../fakes/factory_routes/applications.mjs';
import { world, requests } from './projects_world.mjs';

const HELLO = IDS.appHello;
const branchesPath = `/api/v1/applications/${HELLO}/branches`;
const sent = (f, method) => f.log.filter((e) => e.method === method && e.path === branchesPath).map((e) => e.json);
const errors = (stderr) => stderr.split('\n').filter((l) => l.startsWith('Error:')).join('\n') + '\n';

test('branches add and update: the exact bodies, the messages, and the next listing', async (t) => {
  const { f, vn } = await world(t);
  const cases = [
    { args: ['add', 'hello', 'feat', '--source', 'main'], body: { source: 'main', destination: 'feat', distributions: [], default: false, active: false }, msg: "Creation of a new branch 'feat' for application 'hello' done\n" },
    { args: ['add', 'hello', 'rel', '-s', 'devel', '-d', '--distributions', 'velnora-9,other'], body: { source: 'devel', destination: 'rel', distributions: ['velnora-9', 'other'], default: true, active: false }, msg: "Creation of a new branch 'rel' for application 'hello' done\n" },
    // No flag: the branch's settings as they are (rel became the default one just before).
    { args: ['update', 'hello', 'main'], body: { source: '', destination: 'main', distributions: ['velnora-9'], default: false, active: false }, msg: "Update of branch 'main' for application 'hello' done\n" },
    // An empty distributions list travels as null.
    { args: ['update', 'hello', 'devel'], body: { source: '', destination: 'devel', distributions: null, default: false, active: false } },
    { args: ['up', 'hello', 'rel'], body: { source: '', destination: 'rel', distributions: ['velnora-9', 'other'], default: true, active: false } },
    { args: ['update', 'hello', 'rel', '--default', 'false', '--distributions', ''], body: { source: '', destination: 'rel', distributions: [], default: false, active: false } },
    { args: ['update', 'hello', 'devel', '--default', 'T', '--distributions', 'a', '--distributions', 'b,c'], body: { source: '', destination: 'devel', distributions: ['a', 'b', 'c'], default: true, active: false } },
    // A branch the list does not hold: from nothing, unless flags say otherwise.
    { args: ['update', 'hello', 'ghost'], body: { source: '', destination: 'ghost', distributions: null, default: false, active: false }, msg: "Update of branch 'ghost' for application 'hello' done\n" },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['applications', 'branches', ...c.args]);
    assert.equal(r.code, 0, `${c.args}: ${r.stderr}`);
    assert.deepEqual(sent(f, 'POST'), [c.body], c.args.join(' '));
    if (c.msg) assert.equal(r.stdout, c.msg);
    // The application is found among standard and external ones: branches commands have no --type.
    assert.equal(requests(f)[0], 'GET /applications?filters=slug=hello&page=1&per_page=50&type=standard,external');
  }

  const list = await vn(['applications', 'branches', 'list', 'hello']);
  assert.equal(list.stdout, 'main\n* devel\nfeat\nrel\nghost\n');
  const verbose = await vn(['apps', 'branches', 'ls', 'hello', '-v', '--notrunc']);
  assert.deepEqual(verbose.stdout.split('\n').map((l) => l.split(/\t+ /)), [
    ['main', '[PROTECTED]', '(velnora-9)'],
    ['* devel', '[DEFAULT]', '(a,b,c)'],
    ['feat', '', '()'],
    ['rel', '', '()'],
    ['ghost', '', '()'],
    [''],
  ]);
  const raw = await vn(['apps', 'branches', 'list', 'hello', '--rawoutput']);
  assert.equal(JSON.parse(raw.stdout).list_branches.length, 5);

  // Refused before any request: a --default that is no boolean, and add without --source.
  f.log.length = 0;
  const yes = await vn(['applications', 'branches', 'update', 'hello', 'main', '--default', 'yes']);
  assert.equal(yes.code, 1);
  assert.equal(errors(yes.stderr), 'Error: strconv.ParseBool: parsing "yes": invalid syntax\n');
  const noSource = await vn(['applications', 'branches', 'add', 'hello', 'x']);
  assert.equal(noSource.code, 1);
  assert.equal(errors(noSource.stderr), 'Error: required flag(s) "source" not set\n');
  assert.deepEqual(requests(f), []);

  const noBranch = await vn(['applications', 'branches', 'add', 'hello', '--source', 'main']);
  assert.equal(noBranch.code, 1);
  assert.match(noBranch.stderr, /level=error msg="no branch ID argument in the command line"/);
  assert.equal(errors(noBranch.stderr), 'Error: an branch ID is required for the wanted operation, please provide one\n');
  assert.deepEqual(sent(f, 'POST'), []);

  f.script('POST', branchesPath, { status: 400, body: { error: 'branch refused' }, times: 1 });
  const refused = await vn(['applications', 'branches', 'add', 'hello', 'bad', '--source', 'main']);
  assert.equal(refused.code, 1);
  assert.equal(refused.stdout, '');
  assert.equal(errors(refused.stderr), 'Error: branch refused\n');
});

test('branches delete: --force, the answers to the question, and the end of the input', async (t) => {
  const { f, vn } = await world(t);
  const question = "Are you sure you want to delete the branch 'devel'? (Y/n)\n> ";
  const names = async () => JSON.parse((await vn(['apps', 'branches', 'list', 'hello', '--rawoutput'])).stdout).list_branches.map((b) => b.name);
  const add = (name) => vn(['apps', 'branches', 'add', 'hello', name, '--source', 'main']);

  f.log.length = 0;
  const no = await vn(['applications', 'branches', 'delete', 'hello', 'devel'], { input: 'n\n' });
  assert.equal(no.code, 0);
  assert.equal(no.stdout, question);
  assert.deepEqual(sent(f, 'DELETE'), []);

  // The input ends before any answer: nothing is deleted, and the command fails.
  const ended = await vn(['applications', 'branches', 'delete', 'hello', 'devel'], { input: '' });
  assert.equal(ended.code, 1);
  assert.equal(errors(ended.stderr), 'Error: no answer given: the standard input has ended\n');
  assert.deepEqual(sent(f, 'DELETE'), []);
  assert.deepEqual(await names(), ['main', 'devel']);

  // An empty line takes the capital choice; an answer that is neither asks again.
  const empty = await vn(['applications', 'branches', 'del', 'hello', 'devel'], { input: 'maybe\n\n' });
  assert.equal(empty.code, 0, empty.stderr);
  assert.equal(empty.stdout, question + "please only use 'y' or 'n' as answer\n\n" + question + "Deleted branch 'devel' in application 'hello'\n");
  assert.deepEqual(sent(f, 'DELETE'), [{ name: 'devel' }]);

  await add('tmp');
  const forced = await vn(['applications', 'branches', 'delete', 'hello', 'tmp', '--force']);
  assert.equal(forced.stdout, "Deleted branch 'tmp' in application 'hello'\n");
  assert.deepEqual(sent(f, 'DELETE'), [{ name: 'devel' }, { name: 'tmp' }]);
  assert.deepEqual(await names(), ['main']);
});

test('completion: slugs by type and role, branches, nothing when the factory is down; aliases', async (t) => {
  const { f, home, vn } = await world(t);
  addApplication(f.state, 'velnora-9', { slug: 'kernel' });
  addApplication(f.state, 'beta', { slug: 'helper' });
  const complete = async (...words) => {
    f.log.length = 0;
    const r = await vn(['__complete', ...words]);
    const lines = r.stdout.trimEnd().split('\n');
    return { values: lines.slice(0, -1).sort(), directive: lines.at(-1), reqs: requests(f) };
  };
  const slugList = (types, prefix = '') => `GET /applications?filters=slug~=${prefix}*&page=1&per_page=50&type=${types}`;

  // Without the administrator mark: standard and released applications only.
  assert.deepEqual(await complete('applications', 'branches', 'list', 'hel'), { values: ['hello', 'helper'], directive: ':4', reqs: [slugList('standard,released', 'hel')] });
  // get offers the external ones always.
  assert.deepEqual(await complete('applications', 'get', ''), { values: ['hello', 'helper', 'kernel', 'world'], directive: ':4', reqs: [slugList('standard,released,external')] });
  // Values already typed are not offered again.
  assert.deepEqual((await complete('applications', 'branches', 'delete', 'hello', '')).values, ['helper', 'world']);

  const tokens = join(home, '.velnora/vn-cli/access_token.json');
  const records = JSON.parse(readFileSync(tokens, 'utf8'));
  records[0].is_admin = true;
  writeFileSync(tokens, JSON.stringify(records));
  assert.deepEqual(await complete('apps', 'branches', 'list', ''), { values: ['hello', 'helper', 'kernel', 'world'], directive: ':4', reqs: [slugList('standard,released,external')] });

  // Branch names of the application named, in the factory's order.
  const branches = await vn(['__complete', 'applications', 'get', 'hello', '--branch', '']);
  assert.equal(branches.stdout, 'main\ndevel\n:4\n');
  assert.equal((await vn(['__complete', 'applications', 'branches', 'add', 'hello', 'x', '--source', ''])).stdout, 'main\ndevel\n:4\n');
  assert.equal((await vn(['__complete', 'applications', 'get', 'nope', '--branch', ''])).stdout, ':4\n');

  // Commands that need nothing of the factory to complete do not connect.
  f.log.length = 0;
  await vn(['__complete', 'applications', 'services', '']);
  assert.deepEqual(requests(f), []);

  await f.close();
  for (const words of [['applications', 'get', ''], ['applications', 'branches', 'list', 'h'], ['applications', 'get', 'hello', '--branch', '']]) {
    const down = await vn(['__complete', ...words]);
    assert.equal(down.stdout, ':4\n', words.join(' '));
  }
});

test('aliases, the hidden serious command and its 44 lines', async (t) => {
  const { vn } = await world(t);
  const help = await vn(['--help']);
  assert.match(help.stdout, /\n {2}applications +Applications commands group\n/);
  assert.doesNotMatch(help.stdout, /serious/);
  const group = await vn(['apps']);
  for (const sub of ['branches', 'get', 'list', 'services']) assert.match(group.stdout, new RegExp(`\\n  ${sub} `), sub);
  // An update command's help is its usage, without the update sentinel as default.
  const up = await vn(['apps', 'branches', 'up', '--help']);
  assert.match(up.stdout, /^Usage:\n {2}vn-cli applications branches update <app-ID> <branch-ID> \[flags\]\n\nAliases:\n {2}update, up\n/);
  assert.doesNotMatch(up.stdout, /__KEEP_CURRENT_VALUE__/);

  const plain = await vn(['serious']);
  assert.equal(plain.code, 0, plain.stderr);
  assert.equal(plain.stdout, 'Yes I am. But the real question is WHY are you so serious?\n');

  const started = Date.now();
  const why = await vn(['serious', '--why']);
  const took = Date.now() - started;
  assert.equal(why.code, 0, why.stderr);
  const lines = why.stdout.split('\n');
  assert.equal(lines.pop(), '');
  assert.equal(lines.length, 45);
  assert.equal(lines[0], '');
  assert.equal(lines[44], '');
  assert.ok(lines.slice(9, 44).every((l) => l.length <= 68 && /^[ @.,'~()|_]*$/.test(l)), 'the drawing');
  assert.ok(took >= 11000, `${took} ms`);
});

test('completion of the --project, --type and --distributions values', async (t) => {
  const { f, home, vn } = await world(t);
  const tokens = join(home, '.velnora/vn-cli/access_token.json');
  const setAdmin = (admin) => {
    const records = JSON.parse(readFileSync(tokens, 'utf8'));
    records[0].is_admin = admin;
    writeFileSync(tokens, JSON.stringify(records));
  };
  const slugs = (types) => f.state.projects.items.filter((p) => types.includes(p.type)).map((p) => p.slug).sort();
  const distros = slugs(['external']);
  const listed = (types, prefix = '') => `GET /projects?filters=slug~=${prefix}*&page=1&per_page=50&type=${types}`;
  const cases = [
    { words: ['applications', 'list', '--type', ''], values: ['external', 'standard', 'distro'], reqs: [] },
    { words: ['apps', 'ls', '--project', ''], values: slugs(['standard', 'external']), reqs: [listed('standard,external')] },
    { words: ['applications', 'get', '--type', ''], values: ['external', 'standard', 'distro'], reqs: [] },
    { words: ['applications', 'get', 'hello', '-p', 'al'], values: ['alpha'], reqs: [listed('standard,external', 'al')] },
    // The branch commands offer the external projects to an administrator only.
    { words: ['applications', 'branches', 'add', 'hello', 'feat', '--project', ''], values: slugs(['standard']), reqs: [listed('standard')] },
    { words: ['applications', 'branches', 'add', 'hello', 'feat', '--project', ''], admin: true, values: slugs(['standard', 'external']), reqs: [listed('standard,external')] },
    { words: ['apps', 'branches', 'up', 'hello', 'main', '-p', 'b'], values: ['beta'] },
    { words: ['applications', 'branches', 'add', 'hello', 'feat', '--distributions', ''], values: distros },
    { words: ['apps', 'branches', 'up', 'hello', 'main', '--distributions', ''], values: distros },
  ];
  for (const c of cases) {
    setAdmin(!!c.admin);
    f.log.length = 0;
    const r = await vn(['__complete', ...c.words]);
    const what = c.words.join(' ') + (c.admin ? ' (admin)' : '');
    assert.equal(r.code, 0, r.stderr);
    const lines = r.stdout.trimEnd().split('\n');
    assert.deepEqual(lines.slice(0, -1), c.values, what);
    assert.equal(lines.at(-1), ':4', what);
    if (c.reqs) assert.deepEqual(requests(f), c.reqs, what);
  }

  await f.close();
  for (const words of [['apps', 'ls', '--project', ''], ['applications', 'branches', 'add', 'hello', 'x', '--distributions', ''], ['apps', 'branches', 'up', 'hello', 'main', '-p', '']]) {
    const down = await vn(['__complete', ...words]);
    assert.equal(down.stdout, ':4\n', words.join(' '));
  }
});
