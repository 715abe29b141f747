// `projects add` seen from outside: the record it sends (every factory architecture and
// distribution with its marks), the parents, the checks that refuse a creation before anything
// is sent, and the wait for the stable new project with its error events, raw output and
// nonblocking mode. The fake factory answers "creating" and announces the project twice
// ("creating", then "stable"), only to the clients that registered the event.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventMessage, errorEvent } from '../fakes/factory.mjs';
import { IDS } from '../fakes/factory_routes/_lib.mjs';
import { newReleaseProject } from '../fakes/factory_routes/projects.mjs';
import { world, requests, warnings, until } from './projects_world.mjs';
import { sleep } from './helpers.mjs';

const BANNER = '-- Project creation requested by user --\n';
const CHECKS = 'Checking that at least one architecture is set...[OK]\nChecking that at least one distribution is set...[OK]\n';
const X86 = { id: 'x86_64', uuid: 'c0c0c0c0-0000-4000-8000-000000000001' };
const ARM = { id: 'aarch64', uuid: 'c0c0c0c0-0000-4000-8000-000000000002' };
const VELNORA = {
  id: IDS.distroVelnora,
  slug: 'velnora-9',
  name: 'Velnora',
  version: '9',
  sub_version: '2',
  description: 'Velnora 9 base distribution',
  arches: [
    { ...X86, set: true, mandatory: true },
    { ...ARM, set: true, mandatory: false },
  ],
  nb_rpms_per_arch: { aarch64: 1100, x86_64: 1200 },
};
const NIL = '00000000-0000-0000-0000-000000000000';
const ZERO = '0001-01-01T00:00:00Z';

// Step lines end in a tab that the column writer turns into padding (or nothing, for a cell
// alone in its block): the tests read them without it.
const flat = (s) => s.replace(/\t/g, '');
const posts = (f) => f.log.filter((e) => e.method === 'POST' && e.path === '/api/v1/projects');
const marked = (list) => list.map((x) => [x.slug ?? x.id, x.set, x.mandatory]);

// A second distribution, so that the marks of a choice can be told from those of the others.
function withSecondDistro(add) {
  return add({ slug: 'velnora-10', name: 'Velnora', version: '10', type: 'external', is_distro: true, description: 'next' });
}

test('projects add: the exact record, the subscriptions in order, the wait that skips the noise, raw output', async (t) => {
  const { f, vn, add } = await world(t);
  const other = add({ slug: 'bystander' });
  withSecondDistro(add);
  f.eventHook = (m) =>
    m.type === 'event:project-add' && m.data.state === 'stable'
      ? [
          eventMessage('event:project-add', { ...other, state: 'stable' }),
          eventMessage('event:project-state-change', { ...m.data }),
          errorEvent({ objectId: other.id, objectSlug: 'bystander', error: 'not about us' }),
          eventMessage('event:project-cache-invalidate', {}),
          m,
        ]
      : undefined;
  const args = ['projects', 'add', '-n', 'Gamma <3>', '-a', 'gamma', '-d', 'third project', '--short-release-name', '--applications', '--containers'];
  const choices = ['--mandatory-arch', 'x86_64', '--optional-arch', 'aarch64,x86_64', '--optional-distro', 'velnora-10', '--mandatory-distro', 'velnora-10'];
  const r = await vn([...args, ...choices]);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(flat(r.stdout), BANNER + CHECKS + 'Creation of "Gamma <3>" project...[OK]\nSlug of the created project: gamma\n');
  assert.equal(r.stderr, '');

  const [post, ...more] = posts(f);
  assert.deepEqual(more, []);
  const distro10 = f.state.projects.get('velnora-10');
  assert.deepEqual(post.json, {
    id: NIL,
    slug: 'gamma',
    obj_type: '',
    created_at: ZERO,
    updated_at: ZERO,
    state: '',
    name: 'Gamma <3>',
    version: '',
    sub_version: '',
    description: 'third project',
    coverage: 0,
    type: '',
    supported_objects: { applications: true, images: false, containers: true },
    is_distro: false,
    // Every distribution of the factory in its order; a name in both lists is mandatory.
    distros: [
      { ...VELNORA, set: false, mandatory: false },
      {
        id: distro10.id,
        slug: 'velnora-10',
        name: 'Velnora',
        version: '10',
        sub_version: '',
        description: 'next',
        arches: distro10.arches,
        nb_rpms_per_arch: {},
        set: true,
        mandatory: true,
      },
    ],
    arches: [
      { ...X86, set: true, mandatory: true },
      { ...ARM, set: true, mandatory: false },
    ],
    user_creator_id: NIL,
    pseudo_creator: '',
    short_release_naming: true,
    updated_by_user_id: NIL,
    updated_by_user_pseudo: '',
    nb_apps: 0,
    nb_rpms_per_arch: null,
    bookmarked: false,
    my_environment: { name: '', description: '', project_id: NIL, project_slug: '', default: false, un_protected: false },
    environments: null,
    parent: null,
    full_data: false,
    current_user_info: { id: NIL, pseudo: '', firstname: null, lastname: null, object_type: '', object_id: NIL, type: '', roles: null, invitation_status: '' },
    dep_projects: [],
    repos: null,
    project_access_tokens: null,
    autorebuild_current_project_changes: null,
    autorebuild_parent_project_changes: null,
  });
  // Read only, then the creation: nothing else was sent.
  assert.deepEqual(requests(f), ['GET /config', 'GET /architectures', 'GET /projects?page=1&per_page=50&type=external', 'POST /projects']);
  assert.deepEqual(
    f.state.registrations.map((x) => x.name),
    ['event:error', 'event:session-expired', 'event:project-add', 'event:project-delete', 'event:project-state-change'],
  );
  const made = f.state.projects.get('gamma');
  assert.equal(made.state, 'stable');
  assert.deepEqual(marked(made.distros), [['velnora-9', false, false], ['velnora-10', true, true]]);
  // Both announcements reached this one client, and the noise too.
  assert.deepEqual(
    f.delivered.filter((m) => m.type === 'event:project-add' && m.data.id === made.id).map((m) => [m.data.state, m.clients]),
    [['creating', 1], ['stable', 1]],
  );

  // Raw output: the factory's reply ("creating"), then the project of the awaited event.
  f.eventHook = null;
  const raw = await vn(['projects', 'add', '-n', 'Delta', '--optional-arch', 'aarch64', '--optional-distro', 'velnora-9', '--rawoutput']);
  assert.equal(raw.code, 0, raw.stderr);
  const lines = raw.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(
    lines.map((p) => [p.slug, p.state]),
    [['delta', 'creating'], ['delta', 'stable']],
  );
});

test('projects add: nonblocking, no event yet, error events', async (t) => {
  const { f, vn } = await world(t);
  const choose = ['--mandatory-arch', 'x86_64', '--mandatory-distro', 'velnora-9'];

  const before = f.events.connectionCount();
  const nb = await vn(['projects', 'add', '-n', 'Quick', ...choose, '--nonblocking']);
  assert.equal(nb.code, 0, nb.stderr);
  assert.equal(flat(nb.stdout), BANNER + CHECKS + 'Creation of "Quick" project...[OK]\nSlug of the created project: quick\n');
  assert.equal(f.events.connectionCount(), before, 'no websocket');
  assert.deepEqual(f.state.registrations, []);
  assert.ok(f.state.projects.get('quick'));

  // No stable announcement: it keeps waiting, until interrupted.
  f.eventHook = (m) => (m.type === 'event:project-add' ? [] : undefined);
  let exited = false;
  const held = vn(['projects', 'add', '-n', 'Held', ...choose], {
    onSpawn: async (child) => {
      await until(() => f.state.projects.get('held'), 10000, 'the creation');
      await sleep(1000);
      assert.equal(exited, false, 'still waiting for the event');
      child.kill('SIGINT');
    },
  });
  const h = await held;
  exited = true;
  assert.equal(h.code, 4);
  assert.equal(flat(h.stdout), BANNER + CHECKS + 'Creation of "Held" project...');

  const cases = [
    {
      name: 'an error about the new project',
      hook: (m) => [errorEvent({ objectId: m.data.id, status: '500', error: 'creation failed', detailed: 'no space' })],
      err: 'Error: Status: 500 - Message: creation failed\nDetailed error: no space\n',
    },
    {
      name: 'the session expired',
      hook: () => [errorEvent({ type: 'event:session-expired', objectType: 'session', status: '401', error: 'the session has expired' })],
      err: /Error: the session has expired\n$/,
    },
  ];
  for (const [i, c] of cases.entries()) {
    // The error comes in place of the first announcement; the second is held back.
    f.eventHook = (m) => (m.type !== 'event:project-add' ? undefined : m.data.state === 'creating' ? c.hook(m) : []);
    const r = await vn(['projects', 'add', '-n', `Failing ${i}`, ...choose]);
    assert.equal(r.code, 1, c.name);
    // The red mark, and no slug line.
    assert.equal(flat(r.stdout), BANNER + CHECKS + `Creation of "Failing ${i}" project...[KO]\n`, c.name);
    if (typeof c.err === 'string') assert.equal(r.stderr, c.err, c.name);
    else assert.match(r.stderr, c.err, c.name);
  }

  // A creation the factory refuses: its error after the red mark.
  f.eventHook = null;
  f.script('POST', '/api/v1/projects', { status: 400, body: { error: 'project slug quick already exists' }, times: 1 });
  const refused = await vn(['projects', 'add', '-n', 'Quick', ...choose]);
  assert.equal(refused.code, 1);
  assert.equal(flat(refused.stdout), BANNER + CHECKS + 'Creation of "Quick" project...[KO]\n');
  assert.match(refused.stderr, /project slug quick already exists/);
});

test('projects add: refusals before anything is created', async (t) => {
  const { f, vn } = await world(t);
  const archCheck = 'Checking that at least one architecture is set...';
  const cases = [
    {
      name: 'no architecture',
      args: ['-n', 'P'],
      out: BANNER + archCheck + '[KO]\n',
      err: 'Error: please provide at least one architecture for the project with "--mandatory-arch" or "--optional-arch" flag\n',
    },
    {
      name: 'no distribution',
      args: ['-n', 'P', '--optional-arch', 'x86_64'],
      out: BANNER + archCheck + '[OK]\nChecking that at least one distribution is set...[KO]\n',
      err: 'Error: please provide at least one distribution for the project with "--mandatory-distro" or "--optional-distro" flag\n',
    },
    { name: 'empty name', args: ['-n', '', '--optional-arch', 'x86_64'], out: BANNER, err: /level=error msg="Empty name for project during creation"\nError: please provide a name for your project\n$/ },
    {
      name: 'partial choices with a parent',
      args: ['-n', 'P', '-i', 'alpha', '--mandatory-arch', 'x86_64'],
      out: BANNER,
      err: 'Error: when using inheritance, provide all the architectures and distributions wanted or none; in this last case, the parent project settings are used\n',
    },
    {
      name: 'unknown architecture typed',
      args: ['-n', 'P', '--mandatory-arch', 'x86_64', '--optional-arch', 'sparc', '--optional-distro', 'velnora-9'],
      out: BANNER + CHECKS,
      err: 'Error: the following architecture does not exist in factory: "sparc"\n',
    },
    {
      name: 'unknown distribution typed, with two parents',
      args: ['-n', 'P', '-i', 'alpha,beta', '--mandatory-arch', 'x86_64', '--mandatory-distro', 'velnora-8'],
      out: /^-- Project creation requested by user --\n\[WARNING\] Inheriting/,
      err: 'Error: the following distribution does not exist in factory: "velnora-8"\n',
    },
    { name: 'a parent that is nowhere', args: ['-n', 'P', '-i', 'nowhere'], out: BANNER, err: /Error: no project has been clearly identified with "nowhere"/ },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['projects', 'add', ...c.args]);
    assert.equal(r.code, 1, c.name);
    if (typeof c.out === 'string') assert.equal(flat(r.stdout), c.out, c.name);
    else assert.match(r.stdout, c.out, c.name);
    // The error, after the log lines that explain it.
    if (typeof c.err === 'string') assert.ok(r.stderr.endsWith(c.err) && !r.stderr.slice(0, -c.err.length).includes('Error:'), `${c.name}: ${r.stderr}`);
    else assert.match(r.stderr, c.err, c.name);
    assert.deepEqual(posts(f), [], c.name);
  }

  // Without --name the library refuses once the pre-runs have run: subscribed, nothing created.
  f.log.length = 0;
  const regs = f.state.registrations.length;
  const r = await vn(['projects', 'add', '--optional-arch', 'x86_64', '--optional-distro', 'velnora-9']);
  assert.equal(r.code, 1);
  assert.equal(r.stderr, 'Error: required flag(s) "name" not set\n');
  assert.equal(r.stdout, '');
  assert.deepEqual(
    f.state.registrations.slice(regs).map((x) => x.name),
    ['event:error', 'event:session-expired', 'event:project-add', 'event:project-delete', 'event:project-state-change'],
  );
  assert.deepEqual(posts(f), []);
});

test('projects add: choices from a parent, from a released parent, and two parents', async (t) => {
  const { f, vn, add } = await world(t);
  withSecondDistro(add);
  const base = add({
    slug: 'base',
    name: 'Base',
    arches: [
      { ...X86, set: false, mandatory: false },
      { ...ARM, set: true, mandatory: true },
      // Gone from the factory since: dropped from the child's choices, not refused.
      { id: 'sparc', uuid: '5a5a5a5a-0000-4000-8000-000000000009', set: true, mandatory: false },
    ],
    distros: [
      { ...VELNORA, set: true, mandatory: true },
      { ...VELNORA, id: f.state.projects.get('velnora-10').id, slug: 'velnora-10', set: false, mandatory: false },
    ],
  });
  const release = newReleaseProject(base, { version: '2.0' });
  f.state.releaseProjects.items.push(release);

  const cases = [
    { name: 'one parent', parent: 'base', dep: base.id },
    // Its choices are those of the project it was released from; its own UUID is the parent.
    { name: 'a released parent', parent: release.slug, dep: release.id, warned: true },
  ];
  for (const [i, c] of cases.entries()) {
    const r = await vn(['projects', 'add', '-n', `Child ${i}`, '-i', c.parent]);
    assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
    // With a parent there are no check lines.
    assert.equal(flat(r.stdout), BANNER + `Creation of "Child ${i}" project...[OK]\nSlug of the created project: child-${i}\n`, c.name);
    const body = posts(f).at(-1).json;
    assert.deepEqual(body.dep_projects, [{ id: c.dep, priority: 0 }], c.name);
    assert.deepEqual(marked(body.arches), [['x86_64', false, false], ['aarch64', true, true]], c.name);
    assert.deepEqual(marked(body.distros), [['velnora-9', true, true], ['velnora-10', false, false]], c.name);
    assert.equal(warnings(r.stderr).length > 0, !!c.warned, c.name);
    if (c.warned) assert.ok(warnings(r.stderr).includes(`the project identifier '${release.slug}' has not been found on attempt #1 (filter: 'name=${release.slug}')`));
  }

  // Two parents: the warning, no count check, the parents in the order given.
  const r = await vn(['projects', 'add', '-n', 'Twins', '-i', 'beta', '-i', `alpha,${release.slug}`]);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(
    flat(r.stdout),
    BANNER +
      '[WARNING] Inheriting from more than one project is planned to be supported, but not ready yet. Enabling it can be done at your own risk\n' +
      'Creation of "Twins" project...[OK]\nSlug of the created project: twins\n',
  );
  const body = posts(f).at(-1).json;
  assert.deepEqual(
    body.dep_projects,
    [IDS.projectBeta, IDS.projectAlpha, release.id].map((id) => ({ id, priority: 0 })),
  );
  assert.deepEqual(marked(body.arches), [['x86_64', false, false], ['aarch64', false, false]]);
  assert.deepEqual(f.state.projects.get('twins').dep_projects.map((d) => d.id), [IDS.projectBeta, IDS.projectAlpha, release.id]);
});
