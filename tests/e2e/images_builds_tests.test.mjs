// Test runs of images on the fake factory: the image's statistics (its parent project, or the
// nil UUID), the default test settings stored with the whole record and the wait for the
// image's state change, and the shared test handlers reached from the images group.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDS, NIL } from '../fakes/factory_routes/_lib.mjs';
import { addImage, failImageChanges } from '../fakes/factory_routes/images.mjs';
import { world, requests } from './projects_world.mjs';

const CORE = IDS.imageCore;
const plainTabs = (s) => s.replace(/\t+/g, '\t');

test('images tests stats: the parent project of the image, the nil UUID for an image without one', async (t) => {
  const { f, vn } = await world(t);
  let r = await vn(['images', 'tests', 'stats', 'core']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(requests(f).slice(-1), [`GET /projects/${IDS.projectAlpha}/tests/stats`]);
  assert.match(r.stdout, new RegExp(`^Image ID:\\t+ ${CORE}\\nImage slug:\\t+ core\\nSucceeded:\\t+ 0\\nFailed:\\t+ 1\\n`));

  addImage(f.state, null, { slug: 'orphan', name: 'Orphan' });
  f.log.length = 0;
  r = await vn(['images', 'tests', 'stats', 'orphan']);
  assert.deepEqual(requests(f).slice(-1), [`GET /projects/${NIL}/tests/stats`]);
});

test('images tests set-default-settings: tests_conf in the whole record, the wait, nonblocking, an error event', async (t) => {
  const { f, vn } = await world(t);
  const before = structuredClone(f.state.images.get(CORE));
  const BANNER = '-- Set default test settings for image --';
  const cases = [
    { name: 'waits for the state change', flags: [], out: `${BANNER}\nUpdate of "Core" image...\t[OK]\n`, regs: ['event:image-add', 'event:image-delete', 'event:image-state-change'] },
    { name: 'nonblocking: no wait', flags: ['--nonblocking'], out: `${BANNER}\nUpdate of "Core" image...\t[OK]\n`, regs: [] },
    { name: 'an error event about the image', flags: [], fail: { by: 'id', status: '503', error: 'store down' }, out: `${BANNER}\nUpdate of "Core" image...\t[KO]\n`, err: 'Error: Status: 503 - Message: store down\n', regs: ['event:image-add', 'event:image-delete', 'event:image-state-change'] },
  ];
  for (const c of cases) {
    if (c.fail) failImageChanges(f.state, c.fail);
    f.log.length = 0;
    const regs = f.state.registrations.length;
    const r = await vn(['images', 'tests', 'sds', 'core', '-b', 'rpi4', '--time-out', '9', '-t', 'a,b', '-p', 'hello', ...c.flags]);
    assert.equal(r.code, c.err ? 1 : 0, `${c.name}: ${r.stderr}`);
    assert.equal(r.stderr, c.err ?? '', c.name);
    // The column writer pads the step line's tab; its text and mark are what count.
    assert.equal(plainTabs(r.stdout.replace('image...[', 'image...\t[')), c.out, c.name);
    assert.deepEqual(
      f.state.registrations.slice(regs).map((x) => x.name).filter((n) => n.startsWith('event:image')),
      c.regs,
      c.name,
    );
    const put = f.log.find((e) => e.method === 'PUT');
    assert.equal(put.path, `/api/v1/images/${CORE}`, c.name);
    assert.deepEqual(JSON.parse(put.json.tests_conf), { target_model_id: IDS.modelRpi, image_id: NIL, app_pkg_name_for_test: 'hello', test_timeout_min: 9, tags: ['a', 'b'], comment: '' }, c.name);
    // The whole record goes back, not only the settings.
    for (const k of ['name', 'slug', 'architecture', 'distribution_id', 'image_build_type']) assert.equal(put.json[k], before[k], `${c.name}: ${k}`);
  }
  assert.equal(JSON.parse(f.state.images.get(CORE).tests_conf).test_timeout_min, 9);

  // A refused update: the factory's error, no step line and no "[KO]".
  f.log.length = 0;
  f.script('PUT', `/api/v1/images/${CORE}`, { status: 400, json: { error: 'refused' } });
  const r = await vn(['images', 'tests', 'sds', 'core']);
  assert.equal(r.code, 1);
  assert.equal(r.stdout, `${BANNER}\n`);
  assert.match(r.stderr, /^Error: /);
});

test('images test and the tests rows reach the shared handlers with the image', async (t) => {
  const { f, vn } = await world(t);
  const imageBuild = f.state.builds.items.find((b) => b.parent.image_id === CORE).id;
  let r = await vn(['images', 'test', 'core', '--nonblocking', '-c', 'boot check']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(requests(f).slice(-2), [`GET /images/${CORE}/builds?page=1&per_page=1&sort=desc`, `POST /builds/${imageBuild}/tests`]);
  const post = f.log.find((e) => e.method === 'POST' && e.path.endsWith('/tests'));
  assert.equal(post.json.comment, 'boot check');
  assert.equal(post.json.test_timeout_min, 5);

  const run = f.state.tests.items.find((x) => x.image_id === CORE && x.status === 'failed').id;
  r = await vn(['images', 'tests', 'list', 'core']);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, new RegExp(`^ID\\t Status\\n${run} +\\t failed\\n`));
  f.log.length = 0;
  r = await vn(['images', 'tests', 'get', run]);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(requests(f), [`GET /tests/${run}`]);

  // The help texts carry the image words.
  for (const [args, text] of [
    [['test'], "Start a test run for an image.\nEither the image ID or the build ID can be specified. In the first case the latest build is retrieved.\nIf your image ID looks like a build ID (i.e. it is uniquely an integer), please use the '--force-img' flag."],
    [['tests', 'logs'], 'Download the image test logs in a directory.'],
    [['tests', 'set-default-settings'], 'Set the default values used to start testing the given image'],
  ]) {
    const h = await vn(['images', ...args, '--help']);
    assert.ok(h.stdout.startsWith(text), `${args}: ${h.stdout}`);
  }
});
