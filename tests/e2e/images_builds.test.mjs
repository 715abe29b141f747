// Image builds on the fake factory: `images build` followed by the monitor to each ending, the
// SBOM and VEX reports (which build, which image, the body), and the `images builds` rows over
// the shared build handlers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { IDS } from '../fakes/factory_routes/_lib.mjs';
import { addImage } from '../fakes/factory_routes/images.mjs';
import { newBuild, setNextBuildID } from '../fakes/factory_routes/builds.mjs';
import { artefact } from '../fakes/factory_routes/audits.mjs';
import { world, requests } from './projects_world.mjs';

const BANNER = ['-- Image build requested by user --', 'Building the "core" image...'];
const FAILED = "Error: the image's build has failed or has been canceled\n";
const U = '|UPDATE |';
const line = (id, tag, status, rest = '') => `${id}${tag}core|velnora-9|${status.padEnd(8)}${rest}`;
const alpha = { id: IDS.projectAlpha, slug: 'alpha' };
const lastBuild = (f) => f.state.builds.items.at(-1).id;
const posts = (f) => f.log.filter((e) => e.method === 'POST' && !e.path.includes('/events/'));

// A done build of image `img` (the record the fake keeps).
function imageBuild(f, img, fields = {}) {
  return newBuild(f.state, {
    build_type: 'build-image',
    parent_type: 'image',
    package_name: img.slug,
    status: 'done',
    parent: { srpm_id: 0, application_id: '00000000-0000-0000-0000-000000000000', application_slug: '', project_id: IDS.projectAlpha, project_slug: 'alpha', env_name: 'default', image_id: img.id, image_slug: img.slug },
    ...fields,
  });
}

test('images build: the request, the subscriptions, and the monitor to each ending', async (t) => {
  const { f, vn } = await world(t);
  const cases = [
    { name: 'done', flags: ['-c', 'nightly'], comment: 'nightly', plan: [{ status: 'building' }, { status: 'done' }], updates: (id) => [line(id, U, 'building'), line(id, U, 'done')], summary: (id) => [line(id, '|SUCCESS |', 'done')] },
    {
      name: 'failed with a fault',
      flags: [],
      comment: '',
      plan: [{ status: 'building' }, { status: 'failed', fault: { code: 3, string: 'no space left' } }],
      updates: (id) => [line(id, U, 'building'), line(id, U, 'failed')],
      summary: (id) => [line(id, '|FAILED  |', 'failed'), `${id}|FAILED  | Error code:\t3`, `${id}|FAILED  | Error message:\t'no space left'`].sort(),
      err: FAILED,
    },
    { name: 'canceled', flags: ['--comment', 'x y'], comment: 'x y', plan: [{ status: 'canceled', comment: 'by hand' }], updates: (id) => [line(id, U, 'canceled')], summary: (id) => [line(id, '|CANCELED|', 'canceled'), `${id}|CANCELED| Cancellation comment: 'by hand'`].sort(), err: FAILED },
  ];
  for (const c of cases) {
    f.state.buildPlan = c.plan;
    f.log.length = 0;
    const regs = f.state.registrations.length;
    const r = await vn(['images', 'build', 'core', ...c.flags]);
    const id = lastBuild(f);
    assert.equal(r.code, c.err ? 1 : 0, `${c.name}: ${r.stderr}`);
    assert.equal(r.stderr, c.err ?? '', c.name);
    const lines = r.stdout.split('\n');
    assert.equal(lines.pop(), '');
    assert.deepEqual(lines.slice(0, 2), BANNER, c.name);
    const updates = c.updates(id);
    assert.deepEqual(lines.slice(2, 2 + updates.length), updates, c.name);
    assert.deepEqual(lines.slice(2 + updates.length).sort(), c.summary(id), c.name);
    assert.deepEqual(
      f.state.registrations.slice(regs).map((x) => x.name).filter((n) => n.startsWith('event:image')),
      ['event:image-add', 'event:image-delete', 'event:image-state-change', 'event:image-build-info', 'event:image-build-subtask-info'],
      c.name,
    );
    const [post] = posts(f);
    assert.equal(post.path, `/api/v1/images/${IDS.imageCore}/builds`, c.name);
    assert.equal(post.json.comment, c.comment, c.name);
    assert.equal(f.state.builds.get(id).comment === c.comment || c.plan.some((s) => s.comment), true, c.name);
  }

  // An error event about the image ends the wait with its text.
  f.state.buildPlan = [{ error: { objectId: IDS.imageCore, objectType: 'image', status: '409', error: 'no builder', detailed: 'queue full' } }];
  let r = await vn(['images', 'build', 'core']);
  assert.equal(r.code, 1);
  assert.equal(r.stderr, 'Error: Status: 409 - Message: no builder\nDetailed error: queue full\n');

  // The factory accepts the request and starts nothing: no monitor.
  f.state.imageBuildsStartNothing = true;
  r = await vn(['images', 'build', 'core']);
  assert.equal(r.code, 1);
  assert.equal(r.stderr, 'Error: no image build has been started\n');
  assert.equal(r.stdout, BANNER.join('\n') + '\n');
  f.state.imageBuildsStartNothing = false;

  // An unknown image: nothing sent.
  f.log.length = 0;
  r = await vn(['images', 'build', 'nope']);
  assert.equal(r.code, 1);
  assert.equal(posts(f).length, 0);
});

test('images builds sbom and vex: which build, the image of the build, the body and the monitor', async (t) => {
  const { f, vn, home } = await world(t);
  const edge = addImage(f.state, alpha, { slug: 'edge', name: 'Edge' });
  // An image whose slug reads as a build ID, and a build 42 that belongs to another image.
  const numeric = addImage(f.state, alpha, { slug: '42', name: 'Forty-two' });
  setNextBuildID(42);
  imageBuild(f, edge);
  setNextBuildID(4200);
  imageBuild(f, numeric, { status: 'failed' });
  const latestOfNumeric = imageBuild(f, numeric);

  const cases = [
    { name: 'build ID typed', args: ['sbom', '42', '-c', 'audit'], kind: 'sbom', build: 42, image: edge.id, reason: 'audit', banner: '-- SBOM generation requested by user --', asking: 'Asking for SBOM generation for build #42' },
    { name: '--force-img: the image 42, its latest build', args: ['sbom', '42', '--force-img'], kind: 'sbom', build: Number(latestOfNumeric.id), image: numeric.id, reason: '', banner: '-- SBOM generation requested by user --', asking: `Asking for SBOM generation for build #${latestOfNumeric.id}` },
    { name: 'vex of an image by slug', args: ['vex', 'edge', '-c', 'cve'], kind: 'vex', build: 42, image: edge.id, reason: 'cve', banner: '-- VEX report generation requested by user --', asking: 'Asking for VEX report generation for build #42' },
  ];
  for (const c of cases) {
    f.log.length = 0;
    f.state.reports.length = 0;
    f.state.buildPlan = [{ status: 'building' }, { status: 'done' }];
    const r = await vn(['images', 'builds', ...c.args]);
    assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
    const lines = r.stdout.split('\n');
    const slug = c.image === edge.id ? 'edge' : '42';
    assert.deepEqual(lines.slice(0, 2), [c.banner, c.asking], c.name);
    assert.ok(lines.some((l) => new RegExp(`^${c.build} *\\|SUCCESS \\|${slug}\\|velnora-9\\|done`).test(l)), `${c.name}: ${r.stdout}`);
    assert.deepEqual(f.state.reports, [{ kind: c.kind, image_id: c.image, build_id: c.build, created_reason: c.reason }], c.name);
    const [post] = posts(f);
    assert.equal(post.path, `/api/v1/images/${c.image}/builds/${c.kind}`, c.name);
    assert.deepEqual(post.json, { build_id: c.build, created_reason: c.reason }, c.name);
    assert.ok(requests(f).includes(`GET /builds/${c.build}`), c.name);
  }

  // An unknown build: the read fails, no report asked.
  f.log.length = 0;
  const r = await vn(['images', 'builds', 'vex', '999999']);
  assert.equal(r.code, 1);
  assert.equal(posts(f).length, 0);

  // sbom is an administrator's command: hidden from the others.
  const help = await vn(['images', 'builds', '--help']);
  assert.doesNotMatch(help.stdout, /\n {2}sbom /);
  assert.match(help.stdout, /\n {2}vex +Trigger manually the generation of an image build VEX report\n/);
  const admin = JSON.parse(readFileSync(join(home, '.velnora/vn-cli/access_token.json'), 'utf8'));
  admin[0].is_admin = true;
  writeFileSync(join(home, '.velnora/vn-cli/access_token.json'), JSON.stringify(admin), { mode: 0o600 });
  const shown = await vn(['images', 'builds', '--help']);
  assert.match(shown.stdout, /\n {2}sbom +Trigger manually the generation of an image build SBOM\n/);
});

test('images builds list, get, cancel, logs and download through the shared handlers', async (t) => {
  const { f, home, vn } = await world(t);
  const core = f.state.images.get(IDS.imageCore);
  const done = f.state.builds.items.find((b) => b.parent.image_id === core.id);
  const B = done.id;
  const base = `tasks/${B}`;
  done.task.base_url = `${f.url}/api/v1/artefacts/${base}`;
  done.task.subtasks = [{ id: 1, label: 'image x86_64', results: { srpms: [], check_deps: [], rpms: [], logs: ['build.log'], files: ['core.raw.xz'] } }];
  for (const name of ['build.log', 'core.raw.xz']) f.state.artefacts.set(`${base}/${name}`, artefact(`${name} of ${B}\n`));
  const running = imageBuild(f, core, { status: 'building' });

  let r = await vn(['images', 'builds', 'list', 'core']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(r.stdout.split('\n').filter((l) => /^\d/.test(l)).map((l) => l.split(/\s+/)[0]), [B, running.id]);

  r = await vn(['images', 'builds', 'get', B]);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout.split('\n').slice(0, 2).join('\n'), `Build ID:\t ${B}\nStatus:\t\t done`);

  f.log.length = 0;
  r = await vn(['images', 'builds', 'cancel', 'core']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(posts(f).map((e) => e.path), [`/api/v1/builds/${running.id}/cancel`]);
  assert.equal(f.state.builds.get(running.id).status, 'canceled');

  r = await vn(['images', 'builds', 'logs', B, '-d', 'logs']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout.split('\n')[0], '------ Retrieving build logs files -----');
  assert.equal(readFileSync(join(home, 'logs/image_x86_64/build.log'), 'utf8'), `build.log of ${B}\n`);

  r = await vn(['images', 'builds', 'download', B, '-d', 'art']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout.split('\n')[0], '------ Retrieving build artefact file(s) -----');
  assert.deepEqual(readdirSync(join(home, 'art'), { recursive: true }).sort(), ['image_x86_64', 'image_x86_64/core.raw.xz']);

  // The help texts carry the image words.
  const texts = [
    ['list', 'List all the builds of an image', 'list <img-ID>'],
    ['get', "please use the '--force-img' flag.", 'get {<img-ID>|<build-ID>}'],
    ['cancel', 'In the first case the latest build is cancelled.', 'cancel {<img-ID>|<build-ID>}'],
    ['logs', 'Download the image build logs in a directory.', 'logs {<img-ID>|<build-ID>}'],
    ['download', 'Download the artefact created by the build, here: the image archive.', 'download {<img-ID>|<build-ID>}'],
    ['sbom', 'In the first case the SBOM for the latest build is generated.', 'sbom {<img-ID>|<build-ID>}'],
  ];
  for (const [verb, text, use] of texts) {
    const h = await vn(['images', 'builds', verb, '--help']);
    assert.ok(h.stdout.includes(text), `${verb}: ${h.stdout}`);
    assert.ok(h.stdout.includes(`vn-cli images builds ${use} [flags]`), verb);
  }
  const b = await vn(['images', 'build', '--help']);
  assert.ok(b.stdout.startsWith("Start building an image on the velnora factory\nAn object \"image\" needs to have been created in the backend with all the rights parameters (cf. 'vn-cli images add --help')."), b.stdout);
});
