// `projects environments`: the family of projects one project and its environments make on the
// fake factory, listed, shown, added, updated (with the un-protection question) and deleted
// (with the warning that the own environment is the project itself), and the waits on events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { errorEvent } from '../fakes/factory.mjs';
import { world, requests } from './projects_world.mjs';

// Names hold no spaces here: the words of each line are its cells.
const cells = (text) => text.trim().split('\n').map((l) => l.split(/\s+/));

const writes = (f) => requests(f).filter((r) => !r.startsWith('GET'));
const bodies = (f, method) => f.log.filter((e) => e.method === method && !e.path.includes('/events/')).map((e) => e.json);

// A project "orbit" with a sibling environment "staging", made through the program itself.
async function family(t) {
  const w = await world(t);
  const p = w.add({ slug: 'orbit', name: 'Orbit' });
  const r = await w.vn(['projects', 'env', 'add', 'orbit', 'staging', '-d', 'the stage']);
  assert.equal(r.code, 0, r.stderr);
  const staging = w.f.state.projects.items.find((q) => q.slug === 'orbit-staging');
  return { ...w, p, staging };
}

test('environments list and get: own first, header kept by --noheader, blocks, unknown and missing names', async (t) => {
  const { vn, p, staging, add } = await family(t);
  const lone = add({ slug: 'lone' });
  const cases = [
    { args: ['ls', 'orbit'], rows: [['Name', 'Default', 'Unprotected'], ['default', 'true', 'false'], ['staging', 'false', 'false']] },
    { args: ['list', 'orbit', '--noheader'], rows: [['Name', 'Default', 'Unprotected'], ['default', 'true', 'false'], ['staging', 'false', 'false']] },
    // Seen from the sibling, the family is the same, its own environment first.
    { args: ['ls', 'orbit-staging'], rows: [['Name', 'Default', 'Unprotected'], ['staging', 'false', 'false'], ['default', 'true', 'false']] },
    { args: ['ls', lone.slug], rows: [['Name', 'Default', 'Unprotected'], ['default', 'true', 'false']] },
    { args: ['get', 'orbit', 'staging'], rows: [['Name', 'Default', 'Unprotected'], ['staging', 'false', 'false']] },
    {
      args: ['ls', 'orbit', '-v'],
      out:
        `Name:\t\t default\nDescription:\t the project itself\nProject UUID:\t ${p.id}\nDefault:\t true\nUnprotected:\t false\n\n` +
        `Name:\t\t staging\nDescription:\t the stage\nProject UUID:\t ${staging.id}\nDefault:\t false\nUnprotected:\t false\n`,
    },
    { args: ['get', 'orbit', 'nope'], code: 1, err: "Error: no environment named 'nope' has been found for project 'orbit'\n" },
    {
      args: ['get', 'orbit'],
      code: 1,
      err: /level=error msg="no name given for the 'environments' sub-command"\nError: a name is mandatory for the'environments' sub-command, please provide one\n$/,
    },
  ];
  for (const c of cases) {
    const r = await vn(['projects', 'env', ...c.args]);
    const what = c.args.join(' ');
    assert.equal(r.code, c.code ?? 0, `${what}: ${r.stderr}`);
    if (c.rows) assert.deepEqual(cells(r.stdout), c.rows, what);
    if (c.out) assert.equal(r.stdout, c.out, what);
    if (typeof c.err === 'string') assert.equal(r.stderr, c.err, what);
    if (c.err instanceof RegExp) assert.match(r.stderr, c.err, what);
  }
  // An empty description is shown as such in a block.
  staging.my_environment.description = '';
  p.environments[0].description = '';
  const r = await vn(['projects', 'env', 'get', 'orbit', 'staging', '-v']);
  assert.match(r.stdout, /^Description:\t \[Not set\]$/m);
});

test('environments add: the body sent, no wait, the raw reply', async (t) => {
  const { f, vn, p } = await world(t).then(async (w) => ({ ...w, p: w.add({ slug: 'orbit' }) }));
  f.log.length = 0;
  const r = await vn(['projects', 'env', 'add', 'orbit', 'qa', '-d', 'for tests']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, "-- Environment creation requested by user --\nRequest the factory to create the new environment 'qa'...\t[OK]\n");
  assert.deepEqual(writes(f), [`POST /projects/${p.id}/new-env`]);
  assert.deepEqual(bodies(f, 'POST')[0], {
    name: 'qa',
    description: 'for tests',
    project_id: '00000000-0000-0000-0000-000000000000',
    project_slug: '',
    default: false,
    un_protected: false,
  });
  // No event websocket was asked for: nothing to wait for.
  assert.equal(f.state.registrations.length, 0);
  // Raw: the factory's reply and nothing else on standard output.
  const raw = await vn(['projects', 'env', 'add', 'orbit', 'dev', '--rawoutput']);
  assert.equal(raw.code, 0, raw.stderr);
  const reply = JSON.parse(raw.stdout);
  assert.equal(reply.id, p.id);
  assert.deepEqual(reply.environments.map((e) => e.name), ['qa', 'dev']);
  // Every sibling names the others.
  const qa = f.state.projects.items.find((q) => q.slug === 'orbit-qa');
  assert.deepEqual(qa.environments.map((e) => e.name), ['default', 'dev']);
});

test('environments update: description alone, the un-protection question, bad booleans, renaming', async (t) => {
  const { f, vn, staging, p } = await family(t);
  const QUESTION = "Are you sure you want to un-protect the environment 'staging' of project 'orbit'? (Y/n)\n> ";
  const cases = [
    { name: 'description only', args: ['-d', 'new words'], sent: true, asked: false },
    { name: '-u false', args: ['-u', 'false'], sent: true, asked: false },
    { name: '-u true, n', args: ['-u', 'true'], input: 'n\n', sent: false, asked: true },
    { name: '-u true, end of input', args: ['-u', 'true'], input: '', sent: false, asked: true, code: 1, err: 'Error: no answer given: the standard input has ended\n' },
    { name: '-u maybe', args: ['-u', 'maybe'], sent: false, asked: false, code: 1, err: 'Error: strconv.ParseBool: parsing "maybe": invalid syntax\n' },
    { name: '-u true -f', args: ['-u', 'true', '-f'], sent: true, asked: false, unprotected: true },
    { name: '-u True, y', args: ['-u', 'True'], input: 'y\n', sent: true, asked: true, unprotected: true },
  ];
  for (const c of cases) {
    staging.my_environment.un_protected = false;
    f.log.length = 0;
    const r = await vn(['projects', 'env', 'update', 'orbit', 'staging', ...c.args], { input: c.input ?? '' });
    assert.equal(r.code, c.code ?? 0, `${c.name}: ${r.stderr}`);
    if (c.err) assert.equal(r.stderr, c.err, c.name);
    assert.equal(r.stdout.includes(QUESTION), c.asked, `${c.name}: ${r.stdout}`);
    assert.equal(r.stdout.includes("Attention! When a project's environment is un-projected"), c.asked, c.name);
    assert.deepEqual(writes(f), c.sent ? [`PUT /projects/${staging.id}`] : [], c.name);
    if (!c.sent) continue;
    assert.match(r.stdout, /Request the factory to update the environment 'staging'\.\.\.\t\[OK\]\n$/, c.name);
    const body = bodies(f, 'PUT')[0];
    assert.equal(body.id, staging.id, c.name);
    assert.equal(body.my_environment.name, 'staging', c.name);
    assert.equal(body.my_environment.un_protected, !!c.unprotected, c.name);
  }
  assert.equal(staging.my_environment.description, 'new words');
  // The named project's entry follows its sibling's protection.
  assert.equal(p.environments.find((e) => e.name === 'staging').un_protected, true);

  // Renaming: the sibling's entry follows, and the new name is found afterwards.
  const r = await vn(['projects', 'env', 'update', 'orbit', 'staging', '-n', 'stage']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(p.environments.map((e) => e.name), ['stage']);
  const got = await vn(['projects', 'env', 'get', 'orbit', 'stage']);
  assert.equal(got.code, 0, got.stderr);
});

test('environments delete: a sibling, the own environment (warning, project gone), refusals', async (t) => {
  const { f, vn, staging, p } = await family(t);
  const WARNING = "the environment 'default' is the own environment of project 'orbit': deleting it deletes the project itself\n";
  const QUESTION = (n) => `Are you sure you want to delete the environment '${n}'? (Y/n)\n> `;

  for (const input of ['n\n', '']) {
    f.log.length = 0;
    const r = await vn(['projects', 'env', 'del', 'orbit', 'default'], { input });
    assert.equal(r.code, input ? 0 : 1, r.stderr);
    assert.equal(r.stdout, '-- Environment deletion requested by user --\n' + WARNING + QUESTION('default'));
    assert.deepEqual(writes(f), []);
  }

  f.log.length = 0;
  let r = await vn(['projects', 'env', 'delete', 'orbit', 'staging'], { input: 'y\n' });
  assert.equal(r.code, 0, r.stderr);
  assert.equal(
    r.stdout,
    "-- Environment deletion requested by user --\n" + QUESTION('staging') + "Request the factory to delete the environment 'staging'...\t[OK]\n",
  );
  assert.deepEqual(writes(f), [`DELETE /projects/${staging.id}`]);
  assert.equal(f.state.projects.get(staging.id), undefined);
  assert.deepEqual(p.environments, []);

  f.log.length = 0;
  r = await vn(['projects', 'env', 'del', 'orbit', 'default', '-f']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(
    r.stdout,
    '-- Environment deletion requested by user --\n' + WARNING + "Request the factory to delete the environment 'default'...\t[OK]\n",
  );
  assert.deepEqual(writes(f), [`DELETE /projects/${p.id}`]);
  assert.equal(f.state.projects.get(p.id), undefined);
});

test('environments update and delete: error events about the awaited project end the waits', async (t) => {
  const { f, vn, staging } = await family(t);
  // With nonblocking there is nothing to wait for, whatever the events would say.
  f.eventHook = () => [errorEvent({ objectId: staging.id, error: 'never read' })];
  const r = await vn(['projects', 'env', 'update', 'orbit', 'staging', '-d', 'y', '--nonblocking']);
  assert.equal(r.code, 0, r.stderr);
  const cases = [
    { args: ['update', 'orbit', 'staging', '-d', 'x'], event: 'event:project-state-change', step: "Request the factory to update the environment 'staging'...\t" },
    { args: ['delete', 'orbit', 'staging', '-f'], event: 'event:project-delete', step: "Request the factory to delete the environment 'staging'...\t" },
  ];
  for (const c of cases) {
    f.eventHook = (m) => (m.type === c.event && m.data.id === staging.id ? [errorEvent({ objectId: staging.id, status: '500', error: 'it broke', detailed: 'disk full' })] : undefined);
    const r = await vn(['projects', 'env', ...c.args]);
    assert.equal(r.code, 1, c.event);
    assert.ok(r.stdout.endsWith(c.step + '[KO]\n'), r.stdout);
    assert.equal(r.stderr, 'Error: Status: 500 - Message: it broke\nDetailed error: disk full\n');
  }
});
