// The builds of an application seen from outside: which build a command line names (and what
// that costs in requests), the list with its header rules, the short and verbose blocks of one
// build, and its cancellation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDS, NIL } from '../fakes/factory_routes/_lib.mjs';
import { addApplication } from '../fakes/factory_routes/applications.mjs';
import { newBuild } from '../fakes/factory_routes/builds.mjs';
import { world, requests } from './projects_world.mjs';

const DASHES = '-'.repeat(41);
// Labels and values as written, whatever tabs the column writer put between them.
const flat = (text) => text.replace(/\t+/g, '\t');
const latest = (id, type = 'build-app') => `GET /applications/${id}/builds?build_type=${type}&env=default&page=1&per_page=1&sort=desc`;
const appRead = (filter) => `GET /applications?filters=${filter}&page=1&per_page=50&type=standard,external`;

const parentOf = (a) => ({ srpm_id: 7, application_id: a.id, application_slug: a.slug, project_id: IDS.projectAlpha, project_slug: 'alpha', env_name: 'default', image_id: NIL, image_slug: '' });

test('builds get: the build an argument names, the requests it costs, and the no-build texts', async (t) => {
  const { f, vn } = await world(t);
  const hello = f.state.applications.get(IDS.appHello);
  const named42 = addApplication(f.state, 'alpha', { slug: '42', name: 'forty-two', package_name: 'fortytwo' });
  const b42 = newBuild(f.state, { parent: parentOf(named42), status: 'done' });
  const srpmOnly = addApplication(f.state, 'alpha', { slug: 'srpmonly', name: 'srpmonly', package_name: 'srpmonly' });
  newBuild(f.state, { parent: parentOf(srpmOnly), build_type: 'build-srpm', status: 'done' });
  const helloBuilds = f.state.builds.items.filter((b) => b.parent.application_id === hello.id && b.build_type === 'build-app');
  const newest = helloBuilds.at(-1);
  const known = helloBuilds[0];

  const cases = [
    // A number is a build ID: nothing is listed.
    { name: 'number', args: [known.id], reqs: [`GET /builds/${known.id}`], shown: known.id },
    { name: 'number the factory does not know', args: ['42'], reqs: ['GET /builds/42'], err: /^Error: invalid endpoint or API call/m },
    // --force-app: the same text names the application "42", whose latest build is taken.
    { name: 'forced', args: ['42', '-f'], reqs: [appRead('slug=42'), latest(named42.id), `GET /builds/${b42.id}`], shown: b42.id },
    { name: 'slug', args: ['hello'], reqs: [appRead('slug=hello'), latest(hello.id), `GET /builds/${newest.id}`], shown: newest.id },
    // Only "build-app" builds count as the latest.
    { name: 'only SRPM builds', args: ['srpmonly'], reqs: [appRead('slug=srpmonly'), latest(srpmOnly.id)], err: `Error: no build found for the given object ID '${srpmOnly.id}'\n` },
    { name: 'no argument', args: [], reqs: [], err: 'Error: an app/build/image ID is required for the wanted operation, please provide one\n' },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['applications', 'builds', 'get', ...c.args]);
    assert.deepEqual(requests(f), c.reqs, c.name);
    if (c.err) {
      assert.equal(r.code, 1, c.name);
      if (typeof c.err === 'string') assert.equal(r.stderr.split('\n').filter((l) => l.startsWith('Error')).join('\n') + '\n', c.err, c.name);
      else assert.match(r.stderr, c.err, c.name);
    } else {
      assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
      assert.equal(flat(r.stdout).split('\n')[0], `Build ID:\t ${c.shown}`, c.name);
    }
  }
});

test('builds get: the short block and the verbose block, for application and image builds', async (t) => {
  const { f, vn } = await world(t);
  const hello = f.state.applications.get(IDS.appHello);
  const b = newBuild(f.state, { parent: parentOf(hello), status: 'failed', user_launcher_pseudo: 'Nightly-BOT-Builder', comment: '' });
  b.task.base_url = 'https://kbuild.velnora.test/tasks/9//';
  b.task.subtasks = [
    { label: 'srpm', state: 'done', method: 'buildSRPM', method_name: 'source package', results: { logs: ['srpm.log'], srpms: ['hello-1.0-1.src.rpm'], rpms: [], files: [], check_deps: ['never shown'] }, subtasks: [] },
    { label: 'rpm', state: 'failed', method: 'buildArch', method_name: 'binary packages', results: { logs: [], srpms: [], rpms: [], files: [] }, subtasks: [] },
  ];
  b.task.error = { fault_code: 3, fault_string: 'missing BuildRequires' };

  let r = await vn(['applications', 'builds', 'get', b.id]);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(
    flat(r.stdout),
    [`Build ID:\t ${b.id}`, 'Status:\t failed', '', 'Subtask srpm status:\tdone', 'Subtask rpm status:\tfailed', '', 'Error code:\t 3', 'Error message:\t missing BuildRequires', ''].join('\n'),
  );

  r = await vn(['applications', 'builds', 'get', b.id, '-v']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(
    flat(r.stdout),
    [
      `Build ID:\t ${b.id}`,
      'Build type:\t application build/cross-build',
      'Auto-rebuild:\t true',
      `Application ID:\t ${IDS.appHello}`,
      'Application slug:\t hello',
      'Environment:\t default',
      'Distribution:\t velnora-9',
      'Built by: \t Nightly-BOT-Builder',
      'Status:\t failed',
      'Comment:\t [Not set]',
      'SRPM build ID:\t 7',
      '',
      'Subtask:\t srpm',
      'Subtask state:\t done',
      'Subtask method:\t buildSRPM',
      'Subtask method description:\t source package',
      '[Log files]',
      '  https://kbuild.velnora.test/tasks/9/srpm.log',
      '[SRPM files]',
      '  https://kbuild.velnora.test/tasks/9/hello-1.0-1.src.rpm',
      '',
      'Subtask:\t rpm',
      'Subtask state:\t failed',
      'Subtask method:\t buildArch',
      'Subtask method description:\t binary packages',
      '',
      'Error code:\t 3',
      'Error message:\t missing BuildRequires',
      '',
    ].join('\n'),
  );

  // An image build: its image lines, no automatic-rebuild line, no SRPM line.
  const img = f.state.builds.items.find((x) => x.build_type === 'build-image');
  r = await vn(['applications', 'builds', 'get', img.id, '-v']);
  assert.equal(r.code, 0, r.stderr);
  const lines = flat(r.stdout).split('\n');
  assert.deepEqual(lines.slice(0, 9), [`Build ID:\t ${img.id}`, 'Build type:\t image build', `Image ID: \t ${IDS.imageCore}`, 'Image slug: \t core', 'Distribution:\t velnora-9', 'Built by: \t tester', 'Status:\t done', 'Comment:\t [Not set]', '']);
  assert.ok(!r.stdout.includes('Auto-rebuild') && !r.stdout.includes('SRPM build ID'));

  // Raw mode: the record as the factory gave it.
  r = await vn(['applications', 'builds', 'get', b.id, '--rawoutput']);
  assert.equal(JSON.parse(r.stdout).task.error.fault_code, 3);
});

test('builds list: types, header rules, verbose separators; builds cancel', async (t) => {
  const { f, vn } = await world(t);
  const hello = f.state.applications.get(IDS.appHello);
  newBuild(f.state, { parent: parentOf(hello), build_type: 'build-srpm', status: 'done' });
  newBuild(f.state, { parent: parentOf(hello), status: 'building' });
  const appBuilds = (type) => f.state.builds.items.filter((b) => b.parent.application_id === hello.id && b.build_type === type);
  const rows = (type) => appBuilds(type).map((b) => `${b.id} \t ${b.status}`);

  let r = await vn(['applications', 'builds', 'list', 'hello']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(flat(r.stdout).split('\n'), ['ID\t Status', ...rows('build-app').map(flat), '']);
  assert.deepEqual(requests(f).at(-1), `GET /applications/${hello.id}/builds?build_type=build-app&env=default&page=1&per_page=50`);

  f.log.length = 0;
  r = await vn(['applications', 'builds', 'ls', 'hello', '--srpm', '--noheader']);
  assert.deepEqual(flat(r.stdout).split('\n'), [...rows('build-srpm').map(flat), '']);
  assert.match(requests(f).at(-1), /build_type=build-srpm/);

  // Several pages off a terminal: one header for the run.
  const many = addApplication(f.state, 'alpha', { slug: 'many', name: 'many', package_name: 'many' });
  for (let i = 0; i < 60; i++) newBuild(f.state, { parent: parentOf(many), status: 'done' });
  f.log.length = 0;
  r = await vn(['applications', 'builds', 'list', 'many']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout.split('\n').filter((l) => l.startsWith('ID')).length, 1);
  assert.equal(flat(r.stdout).split('\n').filter((l) => l.endsWith('\t done')).length, 60);
  assert.deepEqual(requests(f).filter((x) => x.includes('/builds?')).map((x) => new URLSearchParams(x.split('?')[1]).get('page')), ['1', '2']);

  r = await vn(['applications', 'builds', 'list', 'hello', '-v']);
  const blocks = r.stdout.split(DASHES + '\n');
  assert.equal(blocks.length, appBuilds('build-app').length);
  assert.ok(blocks.every((blk) => flat(blk).split('\n').filter(Boolean).length === 11));

  // Cancel: a running build, then one that is over (refused by the factory).
  const running = appBuilds('build-app').at(-1);
  f.log.length = 0;
  r = await vn(['applications', 'builds', 'cancel', running.id]);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, `-- Build(s) cancellation requested by user --\nCancelling build #${running.id}...\t[OK]\n`);
  assert.deepEqual(requests(f), [`POST /builds/${running.id}/cancel`]);
  assert.equal(f.state.builds.get(running.id).status, 'canceled');
  r = await vn(['applications', 'builds', 'cancel', running.id]);
  assert.equal(r.code, 1);
  assert.equal(r.stdout, `-- Build(s) cancellation requested by user --\nCancelling build #${running.id}...\t[KO]\n`);
  assert.match(r.stderr, /^Error: .*already canceled/m);
});
