// Deleting, bookmarking, copying an application and refreshing its generated packaging files:
// the confirmation, the request, the wait for the factory's event (and error events during
// it), raw output, and what each command refuses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { errorEvent, eventMessage } from '../fakes/factory.mjs';
import { IDS } from '../fakes/factory_routes/_lib.mjs';
import { addApplication } from '../fakes/factory_routes/applications.mjs';
import { world, requests } from './projects_world.mjs';

// The column writer pads a step line to the tab stops its block needs (none when the text
// fills them already); one tab stands for that padding here.
const tabs = (s) => s.replace(/\t*(\[OK\]|\[KO\])/g, '\t$1');
const errors = (stderr) => stderr.split('\n').filter((l) => l.startsWith('Error:')).join('\n') + '\n';
const DELETION = '-- Application deletion requested by user --\n';
const QUESTION = (slug) => `Are you sure you want to delete the application '${slug}'? (Y/n)\n> `;
const deleted = (slug) => `Deletion of "${slug}" application...\t[OK]\n`;
const deletes = (f) => requests(f).filter((r) => r.startsWith('DELETE /applications/'));

test('delete: the answers to the question, the wait, error events and raw output', async (t) => {
  const { f, vn } = await world(t);
  const cases = [
    { name: '--force', args: ['--force'], gone: true, out: (s) => DELETION + deleted(s) },
    { name: 'y', input: 'y\n', gone: true, out: (s) => DELETION + QUESTION(s) + deleted(s) },
    { name: 'an empty line takes the capital choice', input: '\n', gone: true, out: (s) => DELETION + QUESTION(s) + deleted(s) },
    { name: 'n', input: 'n\n', gone: false, out: (s) => DELETION + QUESTION(s) },
    { name: 'end of input', input: '', gone: false, code: 1, err: 'Error: no answer given: the standard input has ended\n' },
  ];
  for (const [i, c] of cases.entries()) {
    const a = addApplication(f.state, 'alpha', { slug: `victim-${i}` });
    f.log.length = 0;
    const r = await vn(['applications', 'delete', a.slug, ...(c.args ?? [])], { input: c.input });
    assert.equal(r.code, c.code ?? 0, `${c.name}: ${r.stderr}`);
    if (c.out) assert.equal(tabs(r.stdout), c.out(a.slug), c.name);
    if (c.err) assert.equal(errors(r.stderr), c.err, c.name);
    assert.equal(f.state.applications.get(a.id) === undefined, c.gone, c.name);
    assert.deepEqual(deletes(f), c.gone ? [`DELETE /applications/${a.id}?env=default`] : [], c.name);
  }

  // The wait: only the deletion of this application ends it; an error about it ends it in "[KO]".
  const noisy = addApplication(f.state, 'alpha', { slug: 'noisy' });
  f.eventHook = (m) => [eventMessage('event:application-delete', { ...m.data, id: IDS.appWorld, slug: 'world' }), errorEvent({ objectType: 'application', objectId: IDS.appWorld, error: 'other' }), m];
  const r1 = await vn(['applications', 'del', 'noisy', '-f']);
  assert.equal(r1.code, 0, r1.stderr);
  assert.equal(tabs(r1.stdout), DELETION + deleted('noisy'));
  assert.equal(f.state.applications.get(noisy.id), undefined);

  addApplication(f.state, 'alpha', { slug: 'failing' });
  f.eventHook = (m) => [errorEvent({ objectType: 'application', objectId: m.data.id, status: '500', error: 'deletion failed' })];
  const r2 = await vn(['applications', 'delete', 'failing', '-f']);
  assert.equal(r2.code, 1);
  assert.equal(tabs(r2.stdout), DELETION + 'Deletion of "failing" application...\t[KO]\n');
  assert.equal(errors(r2.stderr), 'Error: Status: 500 - Message: deletion failed\n');
  f.eventHook = undefined;

  // Raw mode: the reply and the event's record, nothing else.
  const raw = addApplication(f.state, 'alpha', { slug: 'raw-one' });
  const r3 = await vn(['applications', 'delete', 'raw-one', '-f', '--rawoutput']);
  assert.equal(r3.code, 0, r3.stderr);
  assert.deepEqual(r3.stdout.trimEnd().split('\n').map((l) => JSON.parse(l).id), [raw.id, raw.id]);

  // A refused deletion, and nonblocking.
  const kept = addApplication(f.state, 'alpha', { slug: 'kept' });
  f.script('DELETE', `/api/v1/applications/${kept.id}`, { status: 403, body: { error: 'not yours' }, times: 1 });
  const refused = await vn(['applications', 'delete', 'kept', '-f']);
  assert.equal(refused.code, 1);
  assert.equal(tabs(refused.stdout), DELETION + 'Deletion of "kept" application...\t[KO]\n');
  assert.ok(f.state.applications.get(kept.id));
  const nb = await vn(['applications', 'delete', 'kept', '-f', '--nonblocking']);
  assert.equal(nb.code, 0, nb.stderr);
  assert.equal(tabs(nb.stdout), DELETION + deleted('kept'));
});

test('bookmark: its four cases, the wait for the toggled mark, nonblocking', async (t) => {
  const { f, vn } = await world(t);
  const hello = f.state.applications.get(IDS.appHello);
  const BANNER = '-- Application bookmarking requested by user --\n';
  const cases = [
    { args: [], before: false, after: true, sent: true, out: BANNER + 'Bookmarking of "hello" application...\t[OK]\n' },
    { args: [], before: true, after: true, sent: false, out: BANNER + '"hello" application is already bookmarked, nothing to do...\t[OK]\n' },
    { args: ['--reset'], before: true, after: false, sent: true, out: BANNER + 'Deletion of "hello" application\'s bookmark...\t[OK]\n' },
    { args: ['-r'], before: false, after: false, sent: false, out: BANNER + '"hello" application is not bookmarked, nothing to do...\t[OK]\n' },
  ];
  for (const c of cases) {
    hello.bookmarked = c.before;
    f.log.length = 0;
    const r = await vn(['applications', 'bmark', 'hello', ...c.args]);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(tabs(r.stdout), c.out, c.args.join(' '));
    assert.equal(hello.bookmarked, c.after);
    assert.equal(requests(f).includes(`POST /applications/${IDS.appHello}/bookmark?env=default`), c.sent);
  }

  // The state change must carry the toggled mark: one with the old mark does not end the wait.
  hello.bookmarked = false;
  f.eventHook = (m) => [eventMessage(m.type, { ...m.data, bookmarked: false }), errorEvent({ objectType: 'application', objectSlug: 'world', error: 'other' }), m];
  const waited = await vn(['applications', 'bookmark', 'hello', '--rawoutput']);
  assert.equal(waited.code, 0, waited.stderr);
  const objects = waited.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual([objects[0].application_id, objects[1].bookmarked], [IDS.appHello, true]);
  f.eventHook = (m) => [errorEvent({ objectType: 'application', objectSlug: 'hello', status: '400', error: 'no bookmark for you' })];
  hello.bookmarked = false;
  const failed = await vn(['applications', 'bookmark', 'hello']);
  assert.equal(failed.code, 1);
  assert.equal(tabs(failed.stdout), BANNER + 'Bookmarking of "hello" application...\t[KO]\n');
  assert.equal(errors(failed.stderr), 'Error: Status: 400 - Message: no bookmark for you\n');
  f.eventHook = () => [];
  hello.bookmarked = false;
  const nb = await vn(['applications', 'bookmark', 'hello', '--nonblocking']);
  assert.equal(tabs(nb.stdout), BANNER + 'Bookmarking of "hello" application...\t[OK]\n');
});

test('copy: the destination as typed, the copy listed there; refusals', async (t) => {
  const { f, vn } = await world(t);
  for (const dest of ['beta', IDS.projectBeta]) {
    if (dest !== 'beta') f.state.applications.items = f.state.applications.items.filter((a) => !(a.slug === 'hello' && a.parent.id === IDS.projectBeta));
    f.log.length = 0;
    const r = await vn(['applications', 'cp', 'hello', '--destination-project', dest, '-p', 'alpha']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, `Application 'hello' copied in destination project '${dest}'\n`);
    const post = f.log.find((e) => e.method === 'POST' && e.path.endsWith('/action'));
    assert.equal(post.query, 'action=copy&env=default&package_active_branch=');
    assert.deepEqual(post.json, { destination: IDS.projectBeta });
    const listed = await vn(['apps', 'ls', '-p', 'beta', '--rawoutput']);
    assert.ok(listed.stdout.includes('"slug":"hello"'), listed.stdout);
  }
  const noDest = await vn(['applications', 'copy', 'hello', '-p', 'alpha']);
  assert.equal(errors(noDest.stderr), 'Error: the destination project name is empty, please specify one with the --destination-project flag\n');
  // Already there: the factory's refusal, returned as it is.
  const again = await vn(['applications', 'copy', 'hello', '-d', 'beta', '-p', 'alpha']);
  assert.equal(again.code, 1);
  assert.equal(again.stdout, '');
});

test('refresh-files-pkg: the action on the branch, its end, an end that carries an error', async (t) => {
  const { f, vn } = await world(t);
  const BANNER = '------ Files refresh requested by the user -----\n';
  const step = 'Refreshing gitpkg generated files for "hello"...\t';
  const ended = (error) => (m) => [
    eventMessage(m.type, { ...m.data, action: 'move_file', error: 'not this one' }),
    eventMessage(m.type, { ...m.data, id: IDS.appWorld, error: 'nor this one' }),
    eventMessage(m.type, { ...m.data, error }),
  ];
  const cases = [
    { args: [], hook: ended(null), code: 0, out: BANNER + step + '[OK]\n', query: 'action=refresh_files_package&env=default&package_active_branch=' },
    { args: ['-b', 'devel'], hook: ended(''), code: 0, out: BANNER + step + '[OK]\n', query: 'action=refresh_files_package&env=default&package_active_branch=devel' },
    { args: [], hook: ended('tarball download failed'), code: 1, out: BANNER + step + '[KO]\n', err: 'Error: tarball download failed\n' },
    { args: [], hook: () => [errorEvent({ objectType: 'application', objectId: IDS.appHello, status: '502', error: 'gitpkg down' })], code: 1, out: BANNER + step + '[KO]\n', err: 'Error: Status: 502 - Message: gitpkg down\n' },
  ];
  for (const c of cases) {
    f.eventHook = c.hook;
    f.log.length = 0;
    const r = await vn(['applications', 'refresh', 'hello', ...c.args]);
    assert.equal(r.code, c.code, r.stderr);
    assert.equal(tabs(r.stdout), c.out);
    if (c.err) assert.equal(errors(r.stderr), c.err);
    if (c.query) assert.equal(f.log.find((e) => e.path.endsWith('/action')).query, c.query);
  }
  f.eventHook = undefined;
  f.script('POST', `/api/v1/applications/${IDS.appHello}/action`, { status: 500, body: { error: 'no' }, times: 1 });
  const refused = await vn(['applications', 'refresh-files-pkg', 'hello']);
  assert.equal(refused.code, 1);
  assert.equal(tabs(refused.stdout), BANNER + step + '[KO]\n');
});

test('completion of the lifecycle commands: their flag values and arguments', async (t) => {
  const { vn } = await world(t);
  const complete = async (...words) => {
    const r = await vn(['__complete', ...words]);
    const lines = r.stdout.trimEnd().split('\n');
    return { values: lines.slice(0, -1).sort(), directive: lines.at(-1) };
  };
  const srpmItems = ['dist_branch', 'meta_changes', 'no_srpm_bld', 'pkg_changes'].flatMap((o) => [`${o}=false`, `${o}=true`]).sort();
  const cases = [
    [['applications', 'add', '--specfile-type', ''], ['external_url', 'internal', 'relative_path']],
    [['applications', 'add', '--service', ''], ['ntp=', 'ssh=']],
    [['applications', 'update', 'hello', '--disable-services', ''], ['ntp=', 'ssh=']],
    [['applications', 'add', '--auto-srpm-build', ''], srpmItems],
    [['applications', 'update', 'hello', '--auto-srpm', ''], ['false', 'true']],
    [['applications', 'add', '--audit-tool', ''], ['bandit', 'cppcheck', 'flawfinder', 'scancode']],
    [['applications', 'update', 'hello', '--branch', ''], ['devel', 'main']],
    [['applications', 'add-from-sample', ''], ['sample-c-hello', 'sample-py-hello']],
    [['applications', 'copy', 'hello', '--destination-project', ''], null],
    [['applications', 'refresh-files-pkg', 'hel'], ['hello']],
  ];
  for (const [words, want] of cases) {
    const got = await complete(...words);
    assert.equal(got.directive, ':4', words.join(' '));
    if (want) assert.deepEqual([...new Set(got.values)], want, words.join(' '));
    else assert.ok(got.values.includes('beta') && got.values.includes('alpha'), words.join(' '));
  }
  const buildTypes = await complete('applications', 'add', '--build-type', '');
  assert.equal(buildTypes.values.length, 3);
});
