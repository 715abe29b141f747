// Released projects end to end: the `project-releases` group (list, get, update, delete,
// members) and `project-releases deploy` with its optional wait for the deployment's end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventMessage, errorEvent } from '../fakes/factory.mjs';
import { IDS, clone, uuid } from '../fakes/factory_routes/_lib.mjs';
import { planDeployments } from '../fakes/factory_routes/projects.mjs';
import { world, requests, warnings, until } from './projects_world.mjs';
import { sleep } from './helpers.mjs';

const flat = (s) => s.replace(/\t/g, '');
const errorLines = (stderr) => stderr.split('\n').filter((l) => l.startsWith('Error:') || l.startsWith('Detailed')).join('\n');
const puts = (f) => f.log.filter((e) => e.method === 'PUT' && e.path.startsWith('/api/v1/release-projects/')).map((e) => e.json);
const deployPosts = (f) => f.log.filter((e) => e.method === 'POST' && e.path.endsWith('/deployments')).map((e) => e.json);

function addBoard(f, slug) {
  const b = clone(f.state.boards.get(IDS.boardOne));
  Object.assign(b, { id: uuid(), slug, name: slug });
  f.state.boards.items.push(b);
  return b;
}

test('project-releases list, get and the identification of a released project', async (t) => {
  const { f, vn } = await world(t);
  const rel = f.state.releaseProjects.get(IDS.releaseProject);
  rel.project_access_tokens = [{ jwt: 'rel-token' }];

  let r = await vn(['project-releases', 'list']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(r.stdout.trimEnd().split('\n').map((l) => l.split(/\s*\t\s*|\s+/)), [
    ['ID', 'Slug', 'Version', 'Reference'],
    [IDS.releaseProject, 'alpha-1-0', '1.0', 'alpha'],
  ]);
  // -p: the parent resolved, then its UUID as the list's filter.
  f.log.length = 0;
  r = await vn(['project-releases', 'list', '-p', 'beta', '-v']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, '');
  assert.ok(requests(f).includes(`GET /release-projects?filters=parent.id=${IDS.projectBeta}&page=1&per_page=50`), requests(f).join('\n'));
  r = await vn(['project-releases', 'list', '-v']);
  assert.equal(flat(r.stdout).split('\n').filter(Boolean).length, 13);
  assert.match(flat(r.stdout), /\nArchitecture\(s\): x86_64, aarch64\nVersion: 1.0\nDescription: \[Not set\]\n/);

  r = await vn(['project-releases', 'get', 'alpha-1-0', '-v']);
  assert.equal(r.code, 0, r.stderr);
  const out = flat(r.stdout);
  assert.ok(out.startsWith(`ID: ${IDS.releaseProject}\nName: Alpha\nSlug: alpha-1-0\nReference project ID: ${IDS.projectAlpha}\nReference project slug: alpha\n`), out);
  const tail = out.slice(out.indexOf('Short release naming: false\n'));
  assert.equal(
    tail.slice(0, tail.indexOf('{')),
    'Short release naming: false\nAccess token(s): rel-token\n\n[Released applications]\n\n' +
      `Application ID: ${IDS.appHello}\nPackage name: hello\nSHA Gitpkg: abc123\nBranch: main\nBuild ID: 1000\n\n[Detailed info]\n\n`,
  );
  assert.match(tail, /\{\n {4}"status": "done",\n {4}"release_state": "released",/);

  // No slug and two names: the warnings of both attempts, then the error.
  const twin = clone(rel);
  Object.assign(twin, { id: uuid(), slug: 'twin-1-0', name: 'abc' });
  rel.name = 'abc';
  f.state.releaseProjects.items.push(twin);
  r = await vn(['project-releases', 'get', 'abc']);
  assert.equal(r.code, 1);
  assert.deepEqual(warnings(r.stderr), [
    "the project identifier 'abc' has not been found on attempt #0 (filter: 'slug=abc')",
    "too many project identifiers have been found on attempt #1 (filter: 'name=abc'). Please try to use the slug/alias instead of the project name",
  ]);
  assert.equal(errorLines(r.stderr), 'Error: no project has been clearly identified with "abc", check out the previous warning messages that may give you an explanation');
});

test('project-releases update always sends the listed record; delete asks', async (t) => {
  const { f, vn } = await world(t);
  const listed = async () => {
    const res = await fetch(`${f.url}/api/v1/release-projects?filters=slug=alpha-1-0`, { headers: { Authorization: 'Bearer vn-test-token' } });
    return (await res.json()).data[0];
  };
  const before = await listed();
  const BANNER = '-- Released project update requested by user --\nRequesting the factory to update the project "alpha-1-0"...[OK]\n';
  const cases = [
    { args: [], change: {} },
    { args: ['--name', ''], change: { name: '' } },
    { args: ['-d', 'new text'], change: { description: 'new text' } },
    { args: ['--force-stable-state'], change: { state: 'stable' } },
  ];
  for (const c of cases) {
    f.log.length = 0;
    f.state.releaseProjects.get(IDS.releaseProject).state = 'building';
    const r = await vn(['project-releases', 'update', 'alpha-1-0', ...c.args]);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(flat(r.stdout), BANNER, c.args.join(' '));
    const [body] = puts(f);
    assert.ok(body, 'one PUT');
    const expected = { ...before, state: 'building', ...c.change };
    for (const k of ['id', 'slug', 'name', 'description', 'version', 'state', 'arches', 'parent', 'distribution_id', 'apps', 'short_release_naming']) {
      assert.deepEqual(body[k], expected[k], `${c.args.join(' ')}: ${k}`);
    }
    assert.equal(body.release_info, undefined, 'the list form is sent');
    // Put the record back as it was for the next case.
    Object.assign(f.state.releaseProjects.get(IDS.releaseProject), { name: before.name, description: before.description });
  }

  f.script('PUT', /\/release-projects\//, { status: 500, body: { error: 'frozen' }, times: 1 });
  let r = await vn(['project-releases', 'update', 'alpha-1-0', '-n', 'x']);
  assert.equal(r.code, 1);
  assert.ok(flat(r.stdout).endsWith('...[KO]\n'));

  const QUESTION = "Are you sure you want to delete the released project 'alpha-1-0'? (Y/n)";
  for (const c of [
    { input: 'n\n', code: 0, deleted: false },
    { input: '', code: 1, deleted: false },
    { input: 'y\n', code: 0, deleted: true },
  ]) {
    f.log.length = 0;
    r = await vn(['project-releases', 'delete', 'alpha-1-0'], { input: c.input });
    assert.equal(r.code, c.code, r.stderr);
    assert.ok(r.stdout.startsWith('-- Released project deletion requested by user --\n' + QUESTION), r.stdout);
    assert.equal(requests(f).filter((q) => q.startsWith('DELETE')).length, c.deleted ? 1 : 0, JSON.stringify(c.input));
  }
  assert.equal(f.state.releaseProjects.get(IDS.releaseProject), undefined);
});

test('project-releases members: the banners and the kind of the requests', async (t) => {
  const { f, vn } = await world(t);
  let r = await vn(['project-releases', 'members', 'list', 'alpha-1-0']);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /tester/);
  f.log.length = 0;
  r = await vn(['project-releases', 'members', 'add', 'alpha-1-0', 'ada', '--role', 'reader']);
  assert.equal(r.code, 0, r.stderr);
  assert.ok(r.stdout.startsWith('-- Addition of members in released project requested by user --\n'), r.stdout);
  assert.ok(requests(f).includes(`PUT /release-projects/${IDS.releaseProject}/members`), requests(f).join('\n'));
  assert.ok(requests(f).includes('GET /roles?object_type=release-project&page=1&per_page=50'));
  r = await vn(['project-releases', 'members', 'delete', 'alpha-1-0', 'nobody', '-f']);
  assert.ok(r.stdout.startsWith('-- Deletion of member from released project requested by user --\n'), r.stdout);
  f.log.length = 0;
  r = await vn(['project-releases', 'members', 'quit', 'alpha-1-0']);
  assert.equal(r.code, 0, r.stderr);
  assert.ok(requests(f).some((q) => q.includes(`/release-projects/${IDS.releaseProject}/members-bye`)));
});

const DEPLOY = '-- Released project deployment requested by user --\nRequesting the factory to deploy the project "alpha-1-0"...[OK]\n';
const WAITING = 'Deployment of "alpha-1-0" in progress, waiting for the end...';

test('deploy: boards in the order given, duplicates kept, the flags sent; refusals send nothing', async (t) => {
  const { f, vn } = await world(t);
  const two = addBoard(f, 'board-two');
  const three = addBoard(f, 'board-three');
  let r = await vn(['project-releases', 'deploy', 'alpha-1-0', '-b', 'board-two,board-one', '--boards', 'board-three', '-b', 'board-two', '-a', 'aarch64', '-r', 'hello,world', '-r', 'extra']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(flat(r.stdout), DEPLOY);
  assert.deepEqual(deployPosts(f), [{ boards_id: [two.id, IDS.boardOne, three.id, two.id], archi: 'aarch64', rpms: ['hello', 'world', 'extra'] }]);
  assert.equal(Object.keys(deployPosts(f)[0]).join(','), 'boards_id,archi,rpms');

  f.log.length = 0;
  r = await vn(['project-releases', 'deploy', 'alpha-1-0', '-b', 'board-one']);
  assert.deepEqual(deployPosts(f), [{ boards_id: [IDS.boardOne], archi: '', rpms: [] }]);

  const refusals = [
    { args: ['-b', ''], err: 'Error: no board has been given by the user for the deployment, at least one is needed' },
    { args: ['-b', 'board-one,ghost,board-two'], err: /^Error: no board has been found with the identifier "ghost"/ },
    { args: [], err: /^Error: required flag\(s\) "boards" not set/ },
  ];
  for (const c of refusals) {
    f.log.length = 0;
    r = await vn(['project-releases', 'deploy', 'alpha-1-0', ...c.args]);
    assert.equal(r.code, 1, c.args.join(' '));
    if (typeof c.err === 'string') assert.equal(errorLines(r.stderr), c.err);
    else assert.match(errorLines(r.stderr), c.err);
    assert.deepEqual(deployPosts(f), [], 'nothing sent');
  }

  // A refused request.
  f.script('POST', /\/deployments$/, { status: 400, body: { error: 'boards of several models' }, times: 1 });
  r = await vn(['project-releases', 'deploy', 'alpha-1-0', '-b', 'board-one', '--wait']);
  assert.equal(r.code, 1);
  assert.ok(flat(r.stdout).endsWith('...[KO]\n'), r.stdout);
});

test('deploy --wait: other deployments and statuses skipped, "finished" ends it; nonblocking never waits', async (t) => {
  const { f, vn } = await world(t);
  const other = { ...f.state.deployments.get(IDS.deployment), status: 'finished' };
  f.eventHook = (m) => (m.type === 'event:deployment-state-change' && m.data.status === 'running' ? [eventMessage(m.type, other), m] : undefined);
  let r = await vn(['project-releases', 'deploy', 'alpha-1-0', '-b', 'board-one', '--wait', '--rawoutput']);
  assert.equal(r.code, 0, r.stderr);
  const objs = r.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.equal(objs.length, 2, 'the reply, then the deployment of the last event');
  assert.equal(objs[1].id, objs[0].id);
  assert.equal(objs[1].status, 'finished');
  r = await vn(['project-releases', 'deploy', 'alpha-1-0', '-b', 'board-one', '-w']);
  assert.equal(flat(r.stdout), DEPLOY + WAITING + '[OK]\n');
  f.eventHook = null;

  // Without "finished" the command keeps waiting.
  planDeployments(f.state, { statuses: ['running'] });
  const seen = f.delivered.length;
  let settled = false;
  const running = vn(['project-releases', 'deploy', 'alpha-1-0', '-b', 'board-one', '--wait']).then((res) => ((settled = true), res));
  const started = () => f.delivered.slice(seen).find((m) => m.type === 'event:deployment-state-change' && m.clients > 0);
  await until(() => started());
  await sleep(400);
  assert.equal(settled, false, 'still waiting');
  f.deliver(eventMessage('event:deployment-state-change', { ...started().data, status: 'finished' }));
  r = await running;
  assert.equal(r.code, 0, r.stderr);

  // Nonblocking with --wait: no websocket, ends after the request.
  const before = f.events.connectionCount();
  r = await vn(['project-releases', 'deploy', 'alpha-1-0', '-b', 'board-one', '--wait', '--nonblocking']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(flat(r.stdout), DEPLOY);
  assert.equal(f.events.connectionCount(), before);
});

test('deploy --wait: error events about the deployment, its project or the session end it', async (t) => {
  const { f, vn } = await world(t);
  planDeployments(f.state, { statuses: ['running'] });
  const cases = [
    { name: 'by id', make: (d) => errorEvent({ objectType: 'deployment', objectId: d.id, error: 'board unreachable', detailed: 'timeout' }), err: 'Error: Status: 500 - Message: board unreachable\nDetailed error: timeout' },
    { name: 'by project slug', make: () => errorEvent({ objectType: 'release-project', objectSlug: 'alpha-1-0', error: 'repo gone' }), err: 'Error: Status: 500 - Message: repo gone' },
    { name: 'session', make: () => errorEvent({ type: 'event:session-expired', objectType: 'session', error: 'the session has expired' }), err: 'Error: the session has expired' },
  ];
  for (const c of cases) {
    // An error about something else goes first and is ignored.
    f.eventHook = (m) => (m.type === 'event:deployment-state-change' ? [errorEvent({ objectType: 'board', objectSlug: 'bystander', error: 'not us' }), c.make(m.data)] : undefined);
    const r = await vn(['project-releases', 'deploy', 'alpha-1-0', '-b', 'board-one', '--wait']);
    assert.equal(r.code, 1, c.name);
    assert.equal(flat(r.stdout), DEPLOY + WAITING + '[KO]\n', c.name);
    assert.equal(errorLines(r.stderr), c.err, c.name);
  }
});

test('completion of --rpms: the architecture given, else the first enabled one, else none', async (t) => {
  const { f, vn } = await world(t);
  const rel = f.state.releaseProjects.get(IDS.releaseProject);
  const repoQuery = () => requests(f).filter((q) => q.includes('/repo_info')).map((q) => q.slice(q.indexOf('?') + 1));
  const cases = [
    { words: ['--rpms', ''], query: 'arch=x86_64&distro=velnora-9' },
    { words: ['-a', 'aarch64', '--rpms', ''], query: 'arch=aarch64&distro=velnora-9' },
    { disable: true, words: ['--rpms', ''], query: 'arch=&distro=velnora-9' },
  ];
  for (const c of cases) {
    if (c.disable) for (const a of rel.arches) a.set = false;
    f.log.length = 0;
    const r = await vn(['__complete', 'project-releases', 'deploy', 'alpha-1-0', ...c.words]);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(repoQuery(), [c.query], c.words.join(' '));
    assert.ok(r.stdout.startsWith('hello\n'), r.stdout);
    assert.ok(r.stdout.endsWith(':4\n'), r.stdout);
  }
});
