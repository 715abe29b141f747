// Waiting for factory events seen from outside, through the first waiting command of the tree
// (`teams add`): the websocket with its registrations, the awaited event, an error event about
// the object, an error event about another object, nonblocking, and Ctrl-C during the wait.
// The fake factory creates the team; the test plays the factory's event channel (the fake's own
// events are held back).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { run, freshHome, sleep } from './helpers.mjs';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';

const cfgDir = (home) => join(home, '.velnora/vn-cli');
const KEYS = ['alias', 'serverurl', 'token', 'is_admin', 'localbuilder_url', 'pkgsdir', 'sourcesdir', 'localbuilder_root_dir'];

function setup(home, url) {
  const r = {};
  for (const k of KEYS) r[k] = k === 'is_admin' ? false : '';
  Object.assign(r, { alias: 'default', serverurl: url, token: DEFAULT_TOKEN });
  mkdirSync(join(cfgDir(home), 'cookies'), { recursive: true });
  writeFileSync(join(cfgDir(home), 'access_token.json'), JSON.stringify([r], null, '\t'), { mode: 0o600 });
}

async function until(pred, ms = 10000) {
  const end = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > end) throw new Error('timed out');
    await sleep(20);
  }
}

const registered = (f, name) => f.state.registrations.some((r) => r.name === name);
const ADD = ['teams', 'add', '--name', 'Dev Team'];

// Runs `teams add`, and once the command subscribed to event:team-add, hands the created
// team to `act`.
async function addTeam(t, f, act, extra = []) {
  f.eventHook = () => [];
  const home = freshHome(t);
  setup(home, f.url);
  const result = run([...ADD, ...extra], {
    home,
    onSpawn: async (child) => {
      await until(() => registered(f, 'event:team-add'));
      await until(() => f.state.teams.items.some((x) => x.name === 'Dev Team'));
      act(f.state.teams.items.find((x) => x.name === 'Dev Team'), child);
    },
  });
  return { home, result: await result };
}

const event = (type, data) => ({ time: new Date().toISOString(), type, data });

test('the awaited event ends the wait; other objects are ignored', async (t) => {
  const f = await startFactory();
  t.after(() => f.close());
  const { result } = await addTeam(t, f, (team) => {
    f.events.emit('event:error', event('event:error', { object_type: 'team', object_id: '99999999-2222-4333-8444-555555555555', object_slug: 'other', vn_error: { status: '500', error: 'x' } }));
    f.events.emit('event:team-add', event('event:team-add', team));
  });
  assert.equal(result.code, 0, result.stderr);
  assert.match(result.stdout, /\[OK\]\nSlug of the created team: dev-team\n$/);
  const regs = f.state.registrations.map((r) => r.name);
  assert.deepEqual(regs, ['event:error', 'event:session-expired', 'event:team-add', 'event:team-state-change']);
  assert.equal(f.log[0].path, '/api/v1/config');
});

test('an error event about the object ends the wait with its texts and a red [KO]', async (t) => {
  const f = await startFactory();
  t.after(() => f.close());
  const { result } = await addTeam(t, f, () => {
    f.events.emit('event:error', event('event:error', { object_type: 'team', object_slug: 'Dev Team', vn_error: { status: '409', error: 'conflict', detailed_error: 'already there' } }));
  });
  assert.equal(result.code, 1);
  assert.match(result.stdout, /\[KO\]\n/);
  assert.equal(result.stderr, 'Error: Status: 409 - Message: conflict\nDetailed error: already there\n');
});

test('nonblocking: no websocket, no wait', async (t) => {
  const f = await startFactory();
  t.after(() => f.close());
  const home = freshHome(t);
  setup(home, f.url);
  const r = await run([...ADD, '--nonblocking'], { home });
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /\[OK\]\nSlug of the created team: dev-team\n$/);
  assert.equal(f.events.connectionCount(), 0);
  assert.equal(f.state.registrations.length, 0);
});

test('Ctrl-C during the wait: status 4, cookie file saved', async (t) => {
  const f = await startFactory();
  t.after(() => f.close());
  const { home, result } = await addTeam(t, f, (_team, child) => setTimeout(() => child.kill('SIGINT'), 200));
  assert.equal(result.code, 4);
  assert.match(readFileSync(join(cfgDir(home), 'cookies', 'default_cookie_file.gb'), 'utf8'), /"vn-sid"/);
  await until(() => f.events.clients().length === 0);
});
