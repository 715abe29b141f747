// Projects seen from outside, commands that change a project and wait for the factory to say
// so: `projects delete` (confirmation, the wait for the stable deleted project, error events,
// raw output, refusals, nonblocking) and `projects bookmark` (its four cases and its wait).
// The fake factory sends its events only to the clients that registered them; the tests step
// in through its eventHook to hold, replace or precede them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventMessage, errorEvent } from '../fakes/factory.mjs';
import { world, requests, until } from './projects_world.mjs';
import { sleep } from './helpers.mjs';

const BANNER = '-- Project deletion requested by user --\n';
const QUESTION = (slug) => `Are you sure you want to delete the project '${slug}'? (Y/n)\n> `;
const deleted = (slug) => `Deletion of "${slug}" project...\t[OK]\n`;
const deletes = (f) => requests(f).filter((r) => r.startsWith('DELETE'));

test('projects delete: the answers to the question, and what each of them sends', async (t) => {
  const { f, vn, add } = await world(t);
  const cases = [
    { name: '-f', args: ['-f'], gone: true, out: (s) => BANNER + deleted(s) },
    { name: 'y', input: 'y\n', gone: true, out: (s) => BANNER + QUESTION(s) + deleted(s) },
    { name: 'Yes', input: 'Yes\n', gone: true },
    { name: 'empty line: the capital choice', input: '\n', gone: true },
    { name: 'n', input: 'n\n', gone: false, out: (s) => BANNER + QUESTION(s) },
    { name: 'x then n', input: 'x\nn\n', gone: false, out: (s) => BANNER + QUESTION(s) + "please only use 'y' or 'n' as answer\n\n" + QUESTION(s) },
    { name: 'end of input', input: '', gone: false, code: 1, err: 'Error: no answer given: the standard input has ended\n' },
  ];
  for (const [i, c] of cases.entries()) {
    const p = add({ slug: `victim-${i}`, name: `Victim ${i}` });
    f.log.length = 0;
    const r = await vn(['projects', 'delete', p.slug, ...(c.args ?? [])], { input: c.input });
    assert.equal(r.code, c.code ?? 0, `${c.name}: ${r.stderr}`);
    if (c.err) assert.equal(r.stderr, c.err, c.name);
    if (c.out) assert.equal(r.stdout, c.out(p.slug), c.name);
    assert.equal(f.state.projects.get(p.id) === undefined, c.gone, c.name);
    assert.deepEqual(deletes(f), c.gone ? [`DELETE /projects/${p.id}`] : [], c.name);
  }
  // The deletion events went to the one client that registered them.
  const sent = f.delivered.filter((m) => m.type === 'event:project-delete');
  assert.equal(sent.length, 4);
  for (const m of sent) assert.equal(m.clients, 1);
  assert.deepEqual(
    f.state.registrations.slice(0, 5).map((r) => r.name),
    ['event:error', 'event:session-expired', 'event:project-add', 'event:project-delete', 'event:project-state-change'],
  );
});

test('projects delete: the wait takes only the stable deleted project; error events end it', async (t) => {
  const { f, vn, add } = await world(t);
  const other = add({ slug: 'bystander' });
  const cases = [
    {
      name: 'noise first',
      hook: (m) => [
        eventMessage('event:project-delete', { ...other, state: 'stable' }),
        eventMessage('event:project-delete', { ...m.data, state: 'deleting' }),
        eventMessage('event:project-state-change', { ...m.data }),
        errorEvent({ objectId: other.id, objectSlug: 'bystander', error: 'not about us' }),
        eventMessage('event:project-cache-invalidate', {}),
        m,
      ],
      code: 0,
      out: (s) => BANNER + deleted(s),
    },
    {
      name: 'an error about the project',
      hook: (m) => [errorEvent({ objectId: m.data.id, status: '500', error: 'deletion failed', detailed: 'disk full' })],
      code: 1,
      out: (s) => BANNER + `Deletion of "${s}" project...\t[KO]\n`,
      err: 'Error: Status: 500 - Message: deletion failed\nDetailed error: disk full\n',
    },
    {
      name: 'the session expired',
      hook: () => [errorEvent({ type: 'event:session-expired', objectType: 'session', status: '401', error: 'the session has expired' })],
      code: 1,
      out: (s) => BANNER + `Deletion of "${s}" project...\t[KO]\n`,
      err: /level=warning msg="Websocket reconnection routine disabled because 'event:session-expired' event received"\nError: the session has expired\n$/,
    },
    {
      name: 'a payload that does not decode',
      hook: (m) => [eventMessage('event:project-delete', 'not a project')],
      code: 1,
      out: (s) => BANNER + `Deletion of "${s}" project...`,
      err: /^Error: .+\n$/,
    },
  ];
  for (const [i, c] of cases.entries()) {
    const p = add({ slug: `doomed-${i}` });
    f.eventHook = (m) => (m.type === 'event:project-delete' ? c.hook(m) : undefined);
    const r = await vn(['projects', 'delete', p.slug, '-f']);
    assert.equal(r.code, c.code, `${c.name}: ${r.stderr}`);
    assert.equal(r.stdout, c.out(p.slug), c.name);
    if (typeof c.err === 'string') assert.equal(r.stderr, c.err, c.name);
    else if (c.err) assert.match(r.stderr, c.err, c.name);
  }

  // Raw output: the factory's reply, then the project of the awaited event.
  f.eventHook = null;
  const p = add({ slug: 'raw-one', name: 'Raw <one>' });
  const raw = await vn(['projects', 'delete', p.slug, '-f', '--rawoutput']);
  assert.equal(raw.code, 0, raw.stderr);
  const lines = raw.stdout.trimEnd().split('\n');
  assert.equal(lines.length, 2);
  assert.ok(lines[0].includes('"name":"Raw \\u003cone\\u003e"'));
  assert.deepEqual(lines.map((l) => [JSON.parse(l).id, JSON.parse(l).state]), [[p.id, 'stable'], [p.id, 'stable']]);
});

test('projects delete: without the event it keeps waiting; a refused deletion; nonblocking; help', async (t) => {
  const { f, vn, add } = await world(t);
  const held = add({ slug: 'held' });
  f.eventHook = (m) => (m.type === 'event:project-delete' ? [] : undefined);
  let exited = false;
  const waiting = vn(['projects', 'delete', 'held', '-f'], {
    onSpawn: async (child) => {
      await until(() => f.state.projects.get(held.id) === undefined, 10000, 'the deletion');
      await sleep(1000);
      assert.equal(exited, false, 'still waiting for the event');
      child.kill('SIGINT');
    },
  });
  const w = await waiting;
  exited = true;
  assert.equal(w.code, 4);
  f.eventHook = null;

  const kept = add({ slug: 'kept' });
  f.script('DELETE', `/api/v1/projects/${kept.id}`, { status: 403, body: { error: 'not allowed to delete it' } });
  const refused = await vn(['projects', 'delete', 'kept', '-f']);
  assert.equal(refused.code, 1);
  assert.equal(refused.stdout, BANNER + 'Deletion of "kept" project...\t[KO]\n');
  assert.equal(
    refused.stderr,
    'Error: 403 HTTP status received from velnora backend. Either the project does not exist or you are not allowed to access it.\n',
  );
  assert.ok(f.state.projects.get(kept.id));

  const quick = add({ slug: 'quick' });
  const before = f.events.connectionCount();
  const regs = f.state.registrations.length;
  const nb = await vn(['projects', 'delete', 'quick', '-f', '--nonblocking']);
  assert.equal(nb.code, 0, nb.stderr);
  assert.equal(nb.stdout, BANNER + deleted('quick'));
  assert.equal(f.events.connectionCount(), before, 'no websocket');
  assert.equal(f.state.registrations.length, regs);
  assert.equal(f.state.projects.get(quick.id), undefined);

  // "update" in an argument is no update command: the help word stays, nothing is deleted.
  const named = add({ slug: 'update-test' });
  f.log.length = 0;
  const help = await vn(['projects', 'delete', 'update-test', '-h']);
  assert.equal(help.code, 0, help.stderr);
  assert.match(help.stdout, /^Delete a project\n\nUsage:\n  vn-cli projects delete <project-ID> \[flags\]/);
  assert.ok(f.state.projects.get(named.id));
  assert.deepEqual(f.log, []);
});

test('projects bookmark: its four cases, the events it skips, nonblocking', async (t) => {
  const { f, vn, add } = await world(t);
  const banner = '-- Project bookmarking requested by user --\n';
  const cases = [
    { name: 'bookmark', bookmarked: false, args: [], out: (s) => `Bookmarking of "${s}" project...\t[OK]\n`, posts: 1, after: true },
    { name: 'already bookmarked', bookmarked: true, args: [], out: (s) => `"${s}" project is already bookmarked, nothing to do...\t[OK]\n`, posts: 0, after: true },
    { name: 'reset', bookmarked: true, args: ['--reset'], out: (s) => `Deletion of "${s}" project's bookmark...\t[OK]\n`, posts: 1, after: false },
    { name: 'reset, not bookmarked', bookmarked: false, args: ['-r'], out: (s) => `"${s}" project is not bookmarked, nothing to do...\t[OK]\n`, posts: 0, after: false },
  ];
  for (const [i, c] of cases.entries()) {
    const p = add({ slug: `marked-${i}`, bookmarked: c.bookmarked });
    f.log.length = 0;
    const r = await vn(['projects', 'bookmark', p.slug, ...c.args]);
    assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
    assert.equal(r.stdout, banner + c.out(p.slug), c.name);
    assert.equal(requests(f).filter((x) => x.startsWith('POST')).length, c.posts, c.name);
    assert.equal(f.state.projects.get(p.id).bookmarked, c.after, c.name);
  }

  // Skipped: another project's change, and this one's with the old value.
  const other = add({ slug: 'elsewhere' });
  const p = add({ slug: 'starred' });
  f.eventHook = (m) =>
    m.type === 'event:project-state-change'
      ? [
          eventMessage('event:project-state-change', { ...other, bookmarked: true }),
          eventMessage('event:project-state-change', { ...m.data, bookmarked: false, description: 'old value' }),
          m,
        ]
      : undefined;
  const raw = await vn(['projects', 'bookmark', 'starred', '--rawoutput']);
  assert.equal(raw.code, 0, raw.stderr);
  const [reply, changed, ...rest] = raw.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(rest, []);
  assert.deepEqual([reply.project_id, reply.project_slug], [p.id, 'starred']);
  assert.deepEqual([changed.id, changed.bookmarked, changed.description], [p.id, true, '']);

  // An error about the project, known by its slug only.
  const q = add({ slug: 'faulty' });
  f.eventHook = (m) => (m.type === 'event:project-state-change' ? [errorEvent({ objectSlug: 'faulty', status: '409', error: 'bookmark conflict' })] : undefined);
  const ko = await vn(['projects', 'bookmark', 'faulty']);
  assert.equal(ko.code, 1);
  assert.equal(ko.stdout, banner + 'Bookmarking of "faulty" project...\t[KO]\n');
  assert.equal(ko.stderr, 'Error: Status: 409 - Message: bookmark conflict\n');
  f.eventHook = null;

  // A refused request: the factory's error, and no mark.
  f.script('POST', `/api/v1/projects/${q.id}/bookmark`, { status: 500, body: { error: 'bookmarks are down' } });
  const refused = await vn(['projects', 'bookmark', 'faulty', '-r']);
  assert.equal(refused.code, 1);
  // The step text stays as it was: the column writer has nothing to pad it against.
  assert.equal(refused.stdout, banner + `Deletion of "faulty" project's bookmark...`);
  assert.match(refused.stderr, /bookmarks are down/);

  const before = f.events.connectionCount();
  f.log.length = 0;
  const nb = await vn(['projects', 'bookmark', 'elsewhere', '--nonblocking']);
  assert.equal(nb.code, 0, nb.stderr);
  assert.equal(nb.stdout, banner + 'Bookmarking of "elsewhere" project...\t[OK]\n');
  assert.equal(f.events.connectionCount(), before);
  assert.deepEqual(requests(f).filter((x) => !x.startsWith('GET')), [`POST /projects/${other.id}/bookmark`]);
});
