// `projects build applications|images|all`: what each request carries (names to UUIDs, the
// environment's project for applications, the project itself for images), the refusals before
// any request, the order of the two phases of `all`, and both summaries on a terminal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDS } from '../fakes/factory_routes/_lib.mjs';
import { addApplication } from '../fakes/factory_routes/applications.mjs';
import { world, requests, onTerminal } from './projects_world.mjs';

const builds = (f) => f.log.filter((e) => e.method === 'POST' && /\/projects\/[^/]+\/builds$/.test(e.path)).map((e) => ({ on: e.path.split('/')[4], body: e.json }));

// A sibling environment of alpha.
function withStaging(add, f) {
  const alpha = f.state.projects.get(IDS.projectAlpha);
  const staging = add({ slug: 'alpha-staging', name: 'Alpha staging', distros: alpha.distros, parent: { id: alpha.id, slug: 'alpha', env_name: 'staging', type: 'project', sub_type: null }, my_environment: { name: 'staging', default: false }, environments: [{ ...alpha.my_environment }] });
  alpha.environments.push({ ...staging.my_environment });
  return staging;
}

test('projects build: names to UUIDs, the environment, the request of each phase', async (t) => {
  const { f, vn, add } = await world(t);
  const staging = withStaging(add, f);
  const cases = [
    { name: 'applications by slug and UUID', args: ['applications', 'alpha', '--apps', `hello,${IDS.appWorld}`], sent: [{ on: IDS.projectAlpha, apps: [IDS.appHello, IDS.appWorld], images: null, type: 'build-app' }] },
    { name: 'the same application twice', args: ['apps', 'alpha', '-a', 'hello', '-a', 'hello'], sent: [{ on: IDS.projectAlpha, apps: [IDS.appHello, IDS.appHello], type: 'build-app' }] },
    { name: 'a sibling environment', args: ['applications', 'alpha', '-a', 'world', '-E', 'staging'], sent: [{ on: staging.id, apps: [IDS.appWorld], type: 'build-app' }] },
    { name: 'images ignore the environment', args: ['images', 'alpha', '-i', 'core', '-E', 'staging', '-c', 'why'], sent: [{ on: IDS.projectAlpha, apps: null, images: [IDS.imageCore], type: 'build-image', comment: 'why' }] },
    { name: 'all without names', args: ['all', 'alpha'], sent: [{ on: IDS.projectAlpha, apps: [], type: 'build-app' }, { on: IDS.projectAlpha, apps: null, images: null, type: 'build-image' }] },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['projects', 'build', ...c.args]);
    assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
    const got = builds(f);
    assert.equal(got.length, c.sent.length, c.name);
    for (const [i, want] of c.sent.entries()) {
      assert.equal(got[i].on, want.on, c.name);
      assert.equal(got[i].body.build_type, want.type, c.name);
      assert.deepEqual(got[i].body.apps, want.apps, c.name);
      if ('images' in want) assert.deepEqual(got[i].body.images, want.images, c.name);
      assert.equal(got[i].body.comment, want.comment ?? '', c.name);
      if (want.type === 'build-app') assert.deepEqual(got[i].body.distros.map((d) => d.slug), ['velnora-9'], c.name);
      else assert.equal(got[i].body.distros, null, c.name);
    }
    assert.match(r.stdout, /^-- Project build requested by user --\n/, c.name);
  }
  // What each command subscribes to, after the two error events every waiting command takes.
  const APP = ['event:application-build-info', 'event:application-build-subtask-info'];
  const IMG = ['event:image-add', 'event:image-delete', 'event:image-state-change', 'event:image-build-info', 'event:image-build-subtask-info'];
  for (const [which, want] of [['applications', APP], ['images', IMG], ['all', [...APP, ...IMG]]]) {
    f.state.registrations.length = 0;
    const r = await vn(['projects', 'build', which, 'alpha']);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(f.state.registrations.map((x) => x.name).filter((n) => !['event:error', 'event:session-expired'].includes(n)), want, which);
  }
  const all = await vn(['projects', 'build', 'all', 'alpha']);
  const apps = all.stdout.indexOf('Building the "alpha" project\'s applications...\n');
  const images = all.stdout.indexOf('Building the "alpha" project\'s images...\n');
  assert.ok(apps > 0 && images > apps, all.stdout);
});

test('projects build: refusals before any build request, and a failed applications phase', async (t) => {
  const { f, vn, add } = await world(t);
  add({ slug: 'bare', name: 'Bare', distros: [] });
  const hex = addApplication(f.state, 'alpha', { id: 'abcdef00-0000-4000-8000-0000000000aa', name: 'Hex', package_name: 'hex' });
  const cases = [
    { args: ['applications', 'alpha', '-a', 'hello,nope'], err: "the application 'nope' does not exist in the project 'alpha'" },
    // A UUID in capitals or cut short is no name of the project's applications.
    { args: ['applications', 'alpha', '-a', hex.id.toUpperCase()], err: `the application '${hex.id.toUpperCase()}' does not exist in the project 'alpha'` },
    { args: ['all', 'alpha', '-a', hex.id.slice(0, 8)], err: `the application '${hex.id.slice(0, 8)}' does not exist in the project 'alpha'` },
    { args: ['images', 'alpha', '-i', 'nope'], err: "the image 'nope' does not exist in the project 'alpha'" },
    { args: ['applications', 'alpha', '-E', 'nowhere'], err: "environment 'nowhere' not found in project 'alpha'" },
    { args: ['all', 'alpha', '-d', 'velnora-10'], err: 'the specified distribution "velnora-10" is not available for the object named "alpha"' },
    { args: ['applications', 'bare'], err: 'no distribution is selected for "bare", no build has been requested' },
    { args: ['all', 'bare'], err: 'no distribution is selected for "bare", no build has been requested' },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['projects', 'build', ...c.args]);
    assert.equal(r.code, 1, c.args.join(' '));
    assert.equal(r.stderr.split('\n').filter((l) => l.startsWith('Error:')).join(''), `Error: ${c.err}`, c.args.join(' '));
    assert.deepEqual(builds(f), [], c.args.join(' '));
  }
  // A failed application build ends `all` before its images.
  f.state.buildPlan = (made) => made.map((_, i) => ({ build: i, status: i === 0 ? 'failed' : 'done' }));
  f.log.length = 0;
  const r = await vn(['projects', 'build', 'all', 'alpha']);
  assert.equal(r.code, 1);
  assert.deepEqual(builds(f).map((b) => b.body.build_type), ['build-app']);
  assert.ok(!r.stdout.includes("project's images"));
});

test('projects build all on a terminal: the images block draws below the applications summary', async (t) => {
  const { f, home } = await world(t);
  f.state.buildPlan = (made) => [...made.map((_, i) => ({ build: i, status: 'building' })), ...made.map((_, i) => ({ build: i, status: 'done' }))];
  const p = onTerminal(home, ['projects', 'build', 'all', 'alpha'], { rows: 30, cols: 120 });
  assert.equal(await p.done, 0);
  const out = p.output().replace(/\r\n/g, '\n');
  const plain = out.replace(/\x1b\[[0-9;]*[A-Za-z]/g, '');
  const images = out.indexOf("project's images...");
  assert.ok(images > 0, out);
  // The applications summary is written before the images heading and stays: after the
  // heading the cursor never goes up more than the one line of the image build.
  const ups = [...out.slice(images).matchAll(/\x1b\[(\d+)A/g)].map((m) => Number(m[1]));
  assert.ok(ups.length > 0 && ups.every((n) => n <= 1), JSON.stringify(ups));
  const summary = plain.slice(0, plain.indexOf("project's images"));
  assert.match(summary, /\|SUCCESS \|hello\|velnora-9\|done/);
  assert.match(summary, /\|SUCCESS \|world\|velnora-9\|done/);
  assert.match(plain.slice(plain.indexOf("project's images")), /\|SUCCESS \|core\|velnora-9\|done/);
});
