// Creating applications (from flags and from a sample) and updating them: the request and the
// exact record sent, the step lines, the wait for the factory's events (their order, none, error
// events), the local specfile uploaded once the application is there, and what is refused
// before anything is sent. The fake factory sends its events only to the clients that
// registered them; the tests step in through its eventHook to hold, reorder or replace them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { errorEvent, eventMessage } from '../fakes/factory.mjs';
import { DISTRO_REF, IDS } from '../fakes/factory_routes/_lib.mjs';
import { addApplication } from '../fakes/factory_routes/applications.mjs';
import { world, requests, until, warnings } from './projects_world.mjs';
import { sleep } from './helpers.mjs';

const API = '/api/v1';
const CREATION = '-- Application creation requested by user --\n';
const DISTROS = 'Processing the distribution(s) settings...\t[OK]\n';
const created = (name) => `Creation of "${name}" application...\t[OK]\n`;
const WAIT = 'Wait for creation confirmation from the backend...\t[OK]\n';
const UPDATE = '-- Application update requested by user --\n';
const updated = (name) => `Update of "${name}" application...\t[OK]\n`;
// The column writer pads a step line to the tab stops its block needs (none when the text
// fills them already); one tab stands for that padding here.
const tabs = (s) => s.replace(/\t*(\[OK\]|\[KO\])/g, '\t$1');
const errors = (stderr) => stderr.split('\n').filter((l) => l.startsWith('Error:')).join('\n') + '\n';
const posts = (f) => f.log.filter((e) => e.method === 'POST' && /\/projects\/[^/]+\/applications$/.test(e.path));
const puts = (f) => f.log.filter((e) => e.method === 'PUT' && e.path.startsWith(`${API}/applications/`));
const appNamed = (f, slug) => f.state.applications.items.find((a) => a.slug === slug);
const add = (vn, extra = [], o = {}) => vn(['applications', 'add', '-n', 'My App', '--pkg-name', 'myapp', '-p', 'alpha', ...extra], o);

test('add: the request, the record sent, the step lines and the registrations', async (t) => {
  const { f, vn } = await world(t);
  const r = await add(vn);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(tabs(r.stdout), CREATION + DISTROS + created('My App') + WAIT + 'Slug of the created application: my-app\n');

  const [post] = posts(f);
  // No env on a creation, and no branch unless one is given.
  assert.equal(post.query, '');
  assert.equal(post.path, `${API}/projects/${IDS.projectAlpha}/applications`);
  const b = post.json;
  assert.equal(b.slug, '');
  assert.equal(b.name, 'My App');
  assert.equal(b.package_name, 'myapp');
  assert.deepEqual(b.metadata, { version: '1.1.0', data: { revision: '', sources_uri: '', specfile_type: 'internal', specfile_location: '', specfile_authorization: '', build_type: 'standard_build_cross' } });
  assert.equal(b.auto_srpm_build_bit_field, 15);
  assert.equal(b.audits_conf, '{"audit":null}');
  assert.deepEqual(b.distros, [DISTRO_REF]);
  assert.deepEqual([b.auto_tests, b.auto_audits], [{ id: 'Automatic tests', set: false, mandatory: false }, { id: 'Automatic audits', set: false, mandatory: false }]);
  assert.equal(b.parent.id, IDS.projectAlpha);
  assert.deepEqual(Object.keys(b.services).sort(), ['ntp', 'ssh']);
  assert.deepEqual(
    f.state.registrations.map((x) => x.name),
    ['event:error', 'event:session-expired', 'event:application-add', 'event:application-delete', 'event:application-state-change', 'event:application-action-ended'],
  );
  // The new application is listed in its project.
  const listed = await vn(['apps', 'ls', '-p', 'alpha', '--rawoutput']);
  assert.ok(listed.stdout.includes('"slug":"my-app"'));

  // Raw mode: the reply and the two event records only.
  const raw = await add(vn, ['--alias', 'raw-app', '--rawoutput']);
  assert.equal(raw.code, 0, raw.stderr);
  const objects = raw.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(objects.map((o) => [o.slug, o.state]), [['raw-app', 'stable'], ['raw-app', 'creating'], ['raw-app', 'stable']]);
});

test('add: a branch, an alias and a local specfile, uploaded to the new application once it is there', async (t) => {
  const { f, home, vn } = await world(t);
  const spec = join(home, 'tool.spec');
  writeFileSync(spec, 'Name: tool\n');
  const r = await add(vn, ['-b', 'devel', '--alias', 'tool', '--specfile-location', spec, '-t', 'emulated_build', '--auto-test', '--access-files']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(tabs(r.stdout), CREATION + DISTROS + created('My App') + WAIT + 'Slug of the created application: tool\n\n----- File(s) Upload requested by user ----\nUploading tool.spec \t[OK]\n');
  const app = appNamed(f, 'tool');
  const [post] = posts(f);
  assert.equal(post.query, 'package_active_branch=devel');
  assert.equal(post.json.slug, 'tool');
  assert.equal(post.json.metadata.data.specfile_location, '');
  assert.equal(post.json.metadata.data.build_type, 'emulated_build');
  assert.equal(post.json.auto_tests.set, true);
  assert.equal(post.json.access_files, true);
  const reqs = requests(f);
  const upload = reqs.findIndex((x) => x.startsWith(`POST /applications/${app.id}/file`));
  assert.ok(upload > reqs.findIndex((x) => x.startsWith('POST /projects/')), reqs.join('\n'));
  assert.match(reqs[upload], /package_active_branch=devel/);
  assert.deepEqual(f.state.files.get(`${app.id}/devel`).map((x) => x.name), ['tool.spec']);

  // A path that is not there: the application exists, the command fails.
  const missing = await add(vn, ['--alias', 'tool2', '--specfile-location', join(home, 'nope.spec')]);
  assert.equal(missing.code, 1);
  assert.ok(appNamed(f, 'tool2'));

  // An external specfile: its URL in the record, no upload; its header never in a log line.
  f.log.length = 0;
  const ext = await add(vn, ['--alias', 'ext', '--specfile-type', 'external_url', '--specfile-location', 'https://x.test/a.spec', '--specfile-auth-header', 'Bearer SeCrEt-42', '-L', 'trace']);
  assert.equal(ext.code, 0, ext.stderr);
  assert.equal(posts(f)[0].json.metadata.data.specfile_location, 'https://x.test/a.spec');
  assert.equal(posts(f)[0].json.metadata.data.specfile_authorization, 'Bearer SeCrEt-42');
  assert.ok(!requests(f).some((x) => x.includes('/file')));
  assert.ok(ext.stderr.includes('Asking for the creation of the application:'));
  assert.ok(!ext.stderr.includes('SeCrEt-42'), 'the header reached the log');
});

test('add: the wait, whatever order and events the factory sends', async (t) => {
  const { f, vn } = await world(t);
  const cases = [
    {
      name: 'stable before the add event: no wait line',
      hook: (m) => (m.type === 'event:application-add' ? [] : [m, eventMessage('event:application-add', { ...m.data, state: 'creating' })]),
      out: CREATION + DISTROS + created('My App') + '\t[OK]\n' + 'Slug of the created application: c0\n',
    },
    {
      name: 'noise first: other applications, other states, errors about others',
      hook: (m) => [
        eventMessage(m.type, { ...m.data, id: IDS.appWorld, slug: 'world', state: 'stable' }),
        eventMessage('event:application-state-change', { ...m.data, state: 'building' }),
        errorEvent({ objectType: 'application', objectId: IDS.appWorld, objectSlug: 'world', error: 'not about us' }),
        m,
      ],
      out: CREATION + DISTROS + created('My App') + WAIT + 'Slug of the created application: c1\n',
    },
    {
      name: 'an error about the new application, named by its slug',
      hook: (m) => (m.type === 'event:application-add' ? [m, errorEvent({ objectType: 'application', objectSlug: m.data.slug, status: '500', error: 'creation failed', detailed: 'no space left' })] : []),
      code: 1,
      out: CREATION + DISTROS + created('My App') + 'Wait for creation confirmation from the backend...\t[KO]\n',
      err: 'Error: Status: 500 - Message: creation failed\n',
      detail: 'Detailed error: no space left\n',
    },
    {
      name: 'the session expired',
      hook: () => [errorEvent({ type: 'event:session-expired', objectType: 'session', status: '401', error: 'the session has expired' })],
      code: 1,
      out: CREATION + DISTROS + created('My App') + '\t[KO]\n',
      err: 'Error: the session has expired\n',
    },
    {
      name: 'a payload that does not decode',
      hook: (m) => (m.type === 'event:application-add' ? [eventMessage(m.type, { id: 'not-a-uuid' })] : []),
      code: 1,
      out: CREATION + DISTROS + created('My App') + '\t[KO]\n',
    },
  ];
  for (const [i, c] of cases.entries()) {
    f.eventHook = c.hook;
    const r = await add(vn, ['--alias', `c${i}`]);
    assert.equal(r.code, c.code ?? 0, `${c.name}: ${r.stderr}`);
    assert.equal(tabs(r.stdout), c.out, c.name);
    if (c.err) assert.equal(errors(r.stderr), c.err, c.name);
    if (c.detail) assert.ok(r.stderr.endsWith(c.err + c.detail), c.name);
  }
  f.eventHook = undefined;

  // nonblocking: no subscription, no wait, the slug line.
  const before = f.state.registrations.length;
  const nb = await add(vn, ['--alias', 'nb', '--nonblocking']);
  assert.equal(nb.code, 0, nb.stderr);
  assert.equal(tabs(nb.stdout), CREATION + DISTROS + created('My App') + 'Slug of the created application: nb\n');
  assert.equal(f.state.registrations.length, before);

  // No event at all: still waiting until interrupted, its lines shown.
  f.eventHook = () => [];
  let exited = false;
  const held = await add(vn, ['--alias', 'held'], {
    onSpawn: async (child) => {
      await until(() => appNamed(f, 'held') !== undefined, 10000, 'the creation');
      await sleep(1000);
      assert.equal(exited, false, 'still waiting for the event');
      child.kill('SIGINT');
    },
  });
  exited = true;
  assert.equal(held.code, 4);
  assert.equal(tabs(held.stdout), CREATION + DISTROS + created('My App'));
});

test('add: what is refused before anything is sent', async (t) => {
  const { f, vn } = await world(t);
  const cases = [
    { args: ['add', '-n', 'x', '--pkg-name', 'x'], err: 'Error: please provide a valid parent project ID with the --project flag\n', log: 'no project ID set in the command' },
    { args: ['add', '-p', 'alpha', '--pkg-name', 'x'], err: 'Error: required flag(s) "name" not set\n' },
    { args: ['add', '-p', 'alpha'], err: 'Error: required flag(s) "name", "pkg-name" not set\n' },
    { args: ['add', '-n', 'x', '--pkg-name', 'x', '-p', 'nowhere'], err: 'Error: no project has been clearly identified with "nowhere", check out the previous warning messages that may give you an explanation\n' },
    { args: ['add', '-n', 'x', '--pkg-name', 'x', '-p', 'alpha', '--specfile-type', 'svn'], err: "Error: this specfile type is not authorized, please use either 'internal', 'external_url' or 'relative_path'\n" },
    { args: ['add', '-n', 'x', '--pkg-name', 'x', '-p', 'alpha', '-s', 'ftp={}'], err: 'Error: unsupported service name ftp\n' },
    { args: ['add', '-n', 'x', '--pkg-name', 'x', '-p', 'alpha', '--optional-distro', 'ghost'], err: 'Error: no distribution has been found with the identifier "ghost"\n', out: CREATION + 'Processing the distribution(s) settings...\t[KO]\n' },
  ];
  for (const c of cases) {
    const r = await vn(['applications', ...c.args]);
    assert.equal(r.code, 1, c.args.join(' '));
    assert.equal(errors(r.stderr), c.err, c.args.join(' '));
    if (c.log) assert.match(r.stderr, new RegExp(`level=error msg="${c.log}"`));
    if (c.out) assert.equal(tabs(r.stdout), c.out);
  }
  assert.deepEqual(posts(f), []);
});

test('add-from-sample: an unknown sample; the record from the sample, the project distributions after its own', async (t) => {
  const { f, vn, add: addProject } = await world(t);
  const other = addProject({ slug: 'debianish', type: 'external', name: 'Debianish' });
  const own = { id: other.id, slug: 'debianish', name: 'Debianish', version: '', sub_version: '', set: true, mandatory: false, description: '', arches: [], nb_rpms_per_arch: {} };
  f.state.samples.push({ name: 'Go hello', package_name: 'sample-go-hello', description: 'a Go program', metadata: { version: '1.1.0', data: { build_type: 'build-app', revision: 'v1' } }, services: {}, distros: [own], arches: [{ id: 'x86_64' }], auto_tests: { id: '', set: true, mandatory: false }, auto_audits: { id: '', set: false, mandatory: false }, auto_srpm_build_bit_field: 3, package_active_branch: 'main' });

  const unknown = await vn(['applications', 'add-from-sample', 'sample-rust', '-p', 'alpha']);
  assert.equal(unknown.code, 1);
  assert.equal(errors(unknown.stderr), 'Error: the application "sample-rust" does not exists in the available samples...\n');
  const noArg = await vn(['applications', 'add-from-sample', '-p', 'alpha']);
  assert.equal(errors(noArg.stderr), 'Error: an application ID is required for the wanted operation, please provide one\n');
  const noProject = await vn(['applications', 'add-from-sample', 'sample-go-hello']);
  assert.equal(errors(noProject.stderr), 'Error: please provide a valid parent project ID with the --project flag\n');
  assert.deepEqual(posts(f), []);

  const r = await vn(['applications', 'add-from-sample', 'sample-go-hello', '-p', 'alpha']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(tabs(r.stdout), CREATION + DISTROS + created('Go hello') + WAIT + 'Slug of the created application: go-hello\n');
  const [post] = posts(f);
  assert.equal(post.query, '');
  const b = post.json;
  assert.deepEqual([b.name, b.package_name, b.description, b.auto_srpm_build_bit_field, b.auto_tests.set], ['Go hello', 'sample-go-hello', 'a Go program', 3, true]);
  assert.equal(b.metadata.data.revision, 'v1');
  assert.equal(b.parent.id, IDS.projectAlpha);
  assert.equal(b.arches, undefined);
  assert.deepEqual(b.distros.map((d) => d.slug), ['debianish', 'velnora-9']);
  assert.ok(!requests(f).some((x) => x.includes('/file')));
});

test('update: what is sent for which flags, and the wait', async (t) => {
  const { f, home, vn } = await world(t);
  const hello = f.state.applications.get(IDS.appHello);
  const cases = [
    // Only --branch: nothing is sent, only the banner.
    { args: ['-b', 'devel'], out: UPDATE, sent: null },
    // --project alone counts: the stored values go back.
    { args: ['-p', 'alpha'], out: UPDATE + DISTROS + updated('Hello'), sent: (b) => (assert.equal(b.description, 'says hello'), assert.equal(b.name, 'Hello'), assert.equal(b.metadata.version, '1.1.0')) },
    { args: ['-d', 'new words'], sent: (b) => assert.equal(b.description, 'new words'), after: (a) => assert.equal(a.description, 'new words') },
    { args: ['-d', 'on devel', '-b', 'devel'], query: 'env=default&package_active_branch=devel' },
    { args: ['--auto-test', 'true', '--access-files', 'F'], sent: (b) => (assert.equal(b.auto_tests.set, true), assert.equal(b.access_files, false)) },
    { args: ['--specfile-type', 'external_url', '--specfile-location', 'https://x.test/h.spec'], sent: (b) => assert.deepEqual([b.metadata.data.specfile_type, b.metadata.data.specfile_location], ['external_url', 'https://x.test/h.spec']) },
    // The header goes to the factory and into no log line, even at trace level.
    { args: ['--specfile-auth-header', 'Bearer UpD-77', '-L', 'trace'], sent: (b) => assert.equal(b.metadata.data.specfile_authorization, 'Bearer UpD-77'), secret: 'UpD-77' },
    { args: ['--auto-srpm', 'false'], sent: (b) => assert.equal(b.auto_srpm_build_bit_field, 0) },
    { args: ['--auto-srpm-build', 'meta_changes=true'], sent: (b) => assert.equal(b.auto_srpm_build_bit_field, 2) },
    // A service both set and disabled: its values, not used.
    { args: ['-s', "ssh={'port': 2222}", '--disable-services', 'ssh,ftp'], sent: (b) => (assert.equal(b.services.ssh.parameters.port.value, 2222), assert.equal(b.services.ssh.used, false)), warn: 'the specified service "ftp" cannot be disable because it is not in the service list' },
  ];
  hello.services = { ssh: { summary: 's', description: '', version: '1', used: true, parameters: { port: { description: 'p', type: 'int', value: 22 } } } };
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['applications', 'update', 'hello', ...c.args]);
    const label = c.args.join(' ');
    assert.equal(r.code, 0, `${label}: ${r.stderr}`);
    if (c.out) assert.equal(tabs(r.stdout), c.out, label);
    const sent = puts(f);
    if (c.sent === null) {
      assert.deepEqual(sent, [], label);
      continue;
    }
    assert.equal(sent.length, 1, label);
    assert.equal(sent[0].query, c.query ?? 'env=default', label);
    if (c.sent) c.sent(sent[0].json);
    if (c.after) c.after(f.state.applications.get(IDS.appHello));
    if (c.warn) assert.ok(warnings(r.stderr).includes(c.warn), label);
    if (c.secret) {
      assert.match(r.stderr, /Asking for the update of the application: \{/);
      assert.ok(!r.stderr.includes(c.secret), label);
      // The debug record says one is set; the trace of the request body masks it.
      assert.ok(r.stderr.includes('[SET]') && r.stderr.includes('specfile_authorization\\\":\\\"[MASKED]'), label);
    }
  }

  // --force-stable-state sends "stable" whatever the state.
  const busy = addApplication(f.state, 'alpha', { slug: 'busy', state: 'building' });
  f.log.length = 0;
  const forced = await vn(['applications', 'update', 'busy', '--force-stable-state']);
  assert.equal(forced.code, 0, forced.stderr);
  assert.equal(puts(f)[0].json.state, 'stable');
  assert.equal(f.state.applications.get(busy.id).state, 'stable');

  // An internal specfile given on the command line: uploaded to the branch once the update is done.
  const spec = join(home, 'hello.spec');
  writeFileSync(spec, 'Name: hello\nVersion: 2.0\n');
  f.log.length = 0;
  const withSpec = await vn(['applications', 'update', 'hello', '--specfile-type', 'internal', '--specfile-location', spec, '-b', 'devel']);
  assert.equal(withSpec.code, 0, withSpec.stderr);
  assert.equal(tabs(withSpec.stdout), UPDATE + DISTROS + updated('Hello') + '\n----- File(s) Upload requested by user ----\nUploading hello.spec \t[OK]\n');
  assert.equal(puts(f)[0].json.metadata.data.specfile_location, '');
  const order = requests(f).filter((x) => x.startsWith('PUT') || x.startsWith('POST /applications'));
  assert.deepEqual(order.map((x) => x.split('?')[0]), [`PUT /applications/${IDS.appHello}`, `POST /applications/${IDS.appHello}/file`]);
  const devel = f.state.files.get(`${IDS.appHello}/devel`).find((x) => x.name === 'hello.spec');
  assert.equal(Buffer.from(devel.content, 'base64').toString(), 'Name: hello\nVersion: 2.0\n');

  // nonblocking and raw mode.
  const nb = await vn(['applications', 'update', 'hello', '-d', 'x', '--nonblocking']);
  assert.equal(tabs(nb.stdout), UPDATE + DISTROS + updated('Hello'));
  const raw = await vn(['applications', 'update', 'hello', '-d', 'y', '--rawoutput']);
  assert.deepEqual(raw.stdout.trimEnd().split('\n').map((l) => JSON.parse(l).description), ['y', 'y']);
});

test('update: error events, a locked application, distributions and audits merged, refusals', async (t) => {
  const { f, vn, add: addProject } = await world(t);
  // Error events name the application by its name, not its slug.
  f.eventHook = (m) => [errorEvent({ objectType: 'application', objectSlug: 'Hello', status: '409', error: 'update refused' })];
  const failed = await vn(['applications', 'update', 'hello', '-d', 'x']);
  assert.equal(failed.code, 1);
  assert.equal(tabs(failed.stdout), UPDATE + DISTROS + 'Update of "Hello" application...\t[KO]\n');
  assert.equal(errors(failed.stderr), 'Error: Status: 409 - Message: update refused\n');
  f.eventHook = undefined;

  const locked = addApplication(f.state, 'alpha', { slug: 'locked', state: 'lock', services: { ssh: { summary: '', description: '', version: '', used: false, parameters: {} } } });
  f.log.length = 0;
  for (const args of [['-s', 'ssh={}'], ['--disable-services', 'ssh']]) {
    const r = await vn(['applications', 'update', 'locked', ...args]);
    assert.equal(r.code, 1);
    assert.equal(errors(r.stderr), 'Error: application currently locked: update impossible\n');
  }
  const ok = await vn(['applications', 'update', 'locked', '-d', 'fine', '--nonblocking']);
  assert.equal(ok.code, 0, ok.stderr);
  assert.equal(puts(f).length, 1);
  assert.equal(f.state.applications.get(locked.id).description, 'fine');

  // Refused before the update is sent.
  for (const [args, err] of [
    [['--auto-test', 'yes'], 'Error: strconv.ParseBool: parsing "yes": invalid syntax\n'],
    [['--auto-srpm', 'sometimes'], "Error: invalid auto-srpm flag value, use only 'true' or 'false'\n"],
    [['--specfile-type', 'cvs'], "Error: this specfile type is not authorized, please use either 'internal', 'external_url' or 'relative_path'\n"],
  ]) {
    f.log.length = 0;
    const r = await vn(['applications', 'update', 'hello', ...args]);
    assert.equal(r.code, 1, args.join(' '));
    assert.equal(errors(r.stderr), err);
    assert.deepEqual(puts(f), []);
  }

  // Distributions: a project with two more, the application holding one mandatory and one optional.
  const d1 = addProject({ slug: 'dist-one', type: 'external' });
  const d2 = addProject({ slug: 'dist-two', type: 'external' });
  const ref = (d, set = true, mandatory = false) => ({ ...DISTRO_REF, id: d.id, slug: d.slug, set, mandatory });
  const prj = f.state.projects.get(IDS.projectAlpha);
  prj.distros = [clone(DISTRO_REF), ref(d1), ref(d2)];
  const app = addApplication(f.state, 'alpha', { slug: 'multi', distros: [ref(d1, true, true), ref(d2, true, false), { ...DISTRO_REF, set: false }] });
  const marks = (b) => b.distros.map((d) => `${d.slug}:${d.set ? 1 : 0}${d.mandatory ? 1 : 0}`);
  for (const [args, want] of [
    // No distribution flag: rebuilt from the project, keeping the application's choices.
    [['-d', 'x'], ['velnora-9:00', 'dist-one:11', 'dist-two:10']],
    // Only the mandatory list: the optional ones stay optional.
    [['--mandatory-distro', 'velnora-9'], ['velnora-9:11', 'dist-one:00', 'dist-two:10']],
    [['--optional-distro', 'dist-one', '--mandatory-distro', 'dist-one'], ['velnora-9:00', 'dist-one:10', 'dist-two:00']],
  ]) {
    f.log.length = 0;
    app.distros = [ref(d1, true, true), ref(d2, true, false), { ...DISTRO_REF, set: false }];
    const r = await vn(['applications', 'update', 'multi', ...args]);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(marks(puts(f)[0].json), want, args.join(' '));
  }

  // Audits: the stored settings, each part replaced only by a flag given.
  app.audits_conf = JSON.stringify({ audit: [{ type: 'code', entry: { tools: ['cppcheck'], options: ['-a'], excludes: ['x/'] } }] });
  const auditOf = (b) => JSON.parse(b.audits_conf).audit.map((x) => [x.type, x.entry.tools, x.entry.options, x.entry.excludes]);
  f.log.length = 0;
  const untouched = await vn(['applications', 'update', 'multi', '-d', 'z']);
  assert.equal(untouched.code, 0, untouched.stderr);
  assert.equal(puts(f)[0].json.audits_conf, app.audits_conf);
  assert.ok(!requests(f).some((x) => x.startsWith('GET /audits')));
  for (const [args, want] of [
    [['--audit-exclude', 'a,b'], [['code', ['cppcheck'], ['-a'], ['a', 'b']]]],
    [['--audit-tool', 'bandit', '--audit-option', '-x,y'], [['code', ['bandit'], ['-x,y'], ['a', 'b']]]],
  ]) {
    f.log.length = 0;
    const r = await vn(['applications', 'update', 'multi', ...args]);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(auditOf(puts(f)[0].json), want, args.join(' '));
  }
  f.log.length = 0;
  const unknownTool = await vn(['applications', 'update', 'multi', '--audit-tool', 'nosuchtool']);
  assert.equal(unknownTool.code, 1);
  assert.deepEqual(puts(f), []);
});

test('update <app> --help: the usage without the sentinel defaults, and nothing sent', async (t) => {
  const { f, vn } = await world(t);
  const r = await vn(['applications', 'update', 'hello', '--help']);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /Usage:\n  vn-cli applications update <app-ID> \[flags\]/);
  assert.match(r.stdout, /--disable-services strings/);
  assert.ok(!r.stdout.includes('__KEEP_CURRENT_VALUE__'));
  assert.ok(!r.stdout.includes('force-stable-state'));
  assert.deepEqual(puts(f), []);
});

const clone = (v) => JSON.parse(JSON.stringify(v));
