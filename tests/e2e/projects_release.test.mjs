// `projects release`: the checks before the request, nonblocking, the wait for both "stable"
// state changes in either order, and the error events about the project or the released one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { errorEvent, eventMessage } from '../fakes/factory.mjs';
import { IDS } from '../fakes/factory_routes/_lib.mjs';
import { world, requests } from './projects_world.mjs';

const BANNER = '-- Project release requested by user --\n';
const CHECK = 'Checking distribution validity...';
const REQUEST = 'Requesting the factory to release the project "alpha"...';
const WAIT = 'Waiting for the project "alpha" to be released...';
// The column writer pads the step lines with tabs, none where a text fills whole tab stops.
const lines = (out) => out.replace(/\t+/g, '');
const releases = (f) => requests(f).filter((r) => r.startsWith('POST'));

test('projects release: nonblocking, both orders of the two stable events, and the record sent', async (t) => {
  const { f, vn } = await world(t);
  const cases = [
    { name: 'nonblocking', args: ['-v', '2.0', '--nonblocking'], out: BANNER + CHECK + '[OK]\n' + REQUEST + '[OK]\n' },
    { name: 'project first', args: ['-v', '2.1', '-n', 'Second', '-d', 'the second'], order: ['project', 'release'] },
    { name: 'release first', args: ['-v', '2.2'], order: ['release', 'project'] },
  ];
  for (const c of cases) {
    f.state.releaseEventOrder = c.order ?? ['project', 'release'];
    f.log.length = 0;
    f.delivered.length = 0;
    const r = await vn(['projects', 'release', 'alpha', '--distribution', 'velnora-9', ...c.args]);
    assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
    assert.equal(lines(r.stdout), c.out ?? BANNER + CHECK + '[OK]\n' + REQUEST + '[OK]\n' + WAIT + '[OK]\n', c.name);
    assert.deepEqual(releases(f), [`POST /projects/${IDS.projectAlpha}/release`], c.name);
    const body = f.log.find((e) => e.path.endsWith('/release')).json;
    assert.equal(body.distribution_id, IDS.distroVelnora, c.name);
    assert.equal(body.version, c.args[1], c.name);
    assert.equal(body.name, c.args.includes('-n') ? 'Second' : '', c.name);
    assert.equal(body.description, c.args.includes('-d') ? 'the second' : '', c.name);
    if (c.order) {
      const got = f.delivered.filter((m) => m.type.endsWith('state-change')).map((m) => (m.type.startsWith('event:project') ? 'project' : 'release'));
      assert.deepEqual(got, c.order, c.name);
    }
  }
});

test('projects release: one stable event is not enough; raw mode prints the reply and both records', async (t) => {
  const { f, vn } = await world(t);
  // The released project's stable event is held back until the run has printed its wait line:
  // the command must still be waiting then.
  let release;
  f.eventHook = (m) => {
    if (m.type === 'event:release-project-state-change') {
      release = m;
      return [];
    }
    return [m];
  };
  const run = vn(['projects', 'release', 'alpha', '--distribution', 'velnora-9', '-v', '3.0', '--rawoutput']);
  const start = Date.now();
  while (!release && Date.now() - start < 10000) await new Promise((ok) => setTimeout(ok, 20));
  assert.ok(release, 'the released project went stable');
  await new Promise((ok) => setTimeout(ok, 300));
  f.eventHook = null;
  f.deliver(release);
  const r = await run;
  assert.equal(r.code, 0, r.stderr);
  const objs = r.stdout.trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(objs.map((o) => [o.slug, o.state]), [['alpha-3-0', 'creating'], ['alpha', 'stable'], ['alpha-3-0', 'stable']]);
});

test('projects release: error events about the project or the released project end the wait', async (t) => {
  const { f, vn } = await world(t);
  const cases = [
    { name: 'about the released slug', event: (r) => errorEvent({ objectType: 'release-project', objectSlug: r.slug, error: 'release failed' }), msg: 'release failed' },
    { name: 'about the released UUID', event: (r) => errorEvent({ objectType: 'release-project', objectId: r.id, error: 'release broke' }), msg: 'release broke' },
    { name: 'about the project slug', event: () => errorEvent({ objectSlug: 'alpha', error: 'project failed', detailed: 'disk full' }), msg: 'project failed\nDetailed error: disk full' },
    { name: 'about the project UUID', event: () => errorEvent({ objectId: IDS.projectAlpha, error: 'project broke' }), msg: 'project broke' },
  ];
  for (const [i, c] of cases.entries()) {
    // Instead of the two stable events: noise, then the error event.
    f.eventHook = (m) => {
      if (m.type === 'event:release-project-add') return [m];
      if (m.type === 'event:release-project-state-change')
        return [errorEvent({ objectSlug: 'somebody-else', error: 'not ours' }), eventMessage('event:project-state-change', { ...m.data, id: IDS.projectBeta }), c.event(m.data)];
      return [];
    };
    const r = await vn(['projects', 'release', 'alpha', '--distribution', 'velnora-9', '-v', `4.${i}`]);
    assert.equal(r.code, 1, c.name);
    assert.equal(lines(r.stdout), BANNER + CHECK + '[OK]\n' + REQUEST + '[OK]\n' + WAIT + '[KO]\n', c.name);
    assert.equal(r.stderr.split('\n').filter((l) => !l.startsWith('time=')).join('\n'), `Error: Status: 500 - Message: ${c.msg}\n`, c.name);
  }
  // A state change that cannot be read ends the wait with the decoding error.
  f.eventHook = (m) => (m.type === 'event:release-project-state-change' ? [eventMessage(m.type, 'not a record')] : m.type === 'event:project-state-change' ? [] : [m]);
  const bad = await vn(['projects', 'release', 'alpha', '--distribution', 'velnora-9', '-v', '4.9']);
  assert.equal(bad.code, 1);
  assert.equal(lines(bad.stdout), BANNER + CHECK + '[OK]\n' + REQUEST + '[OK]\n' + WAIT + '[KO]\n');
  assert.match(bad.stderr, /^Error: /m);
  f.eventHook = null;

  // An unknown distribution: its identification error after a red mark, nothing sent.
  f.log.length = 0;
  const r = await vn(['projects', 'release', 'alpha', '--distribution', 'nowhere', '-v', '5.0']);
  assert.equal(r.code, 1);
  assert.equal(lines(r.stdout), BANNER + CHECK + '[KO]\n');
  assert.match(r.stderr, /Error: no project has been clearly identified with "nowhere"/);
  assert.deepEqual(releases(f), []);
  // The two required flags.
  const bare = await vn(['projects', 'release', 'alpha']);
  assert.match(bare.stderr, /required flag\(s\) "distribution", "version" not set/);
});
