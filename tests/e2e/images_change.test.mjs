// Commands that change images and wait for the factory to say so: `images add` (the record sent,
// the wait, error events, refusals, the mkosi warning), `images update` (what each flag changes
// and keeps), `images delete` (the question and the wait) and `admin import-image`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventMessage } from '../fakes/factory.mjs';
import { IDS, NIL } from '../fakes/factory_routes/_lib.mjs';
import { addImage, failImageChanges } from '../fakes/factory_routes/images.mjs';
import { world, requests, warnings } from './projects_world.mjs';

const alpha = { id: IDS.projectAlpha, slug: 'alpha' };
const MKOSI_WARNING = "It seems that you are trying to use the 'mkosi' build method for your image, however this method is not available on this factory";
const sent = (f, method) => f.log.filter((e) => e.method === method && e.path.includes('/images')).map((e) => e.json);
const posts = (f) => sent(f, 'POST');
const errorLines = (stderr) => stderr.split('\n').filter((l) => l.startsWith('Error:') || l.startsWith('Detailed')).join('\n');

const ADD_BANNER = '-- Image creation requested by user --\n';
const created = (name, slug) => `${ADD_BANNER}Creation of "${name}" image...\t[OK]\nSlug of the created image: ${slug}\n`;
const addArgs = (name, ...more) => ['images', 'add', '-n', name, '-d', 'velnora-9', '--arch', 'aarch64', ...more];

test('images add: the record sent, the wait for its own image, the slug line', async (t) => {
  const { f, vn } = await world(t);
  const other = f.state.images.get('core');
  f.eventHook = (m) =>
    m.type === 'event:image-add'
      ? [eventMessage('event:image-add', { ...other }), eventMessage('event:image-state-change', { ...m.data }), eventMessage('event:project-add', {}), m]
      : undefined;
  let r = await vn(addArgs('Edge', '-a', 'edge-one', '-b', 'main', '-k', 'ks/edge.ks', '--ks-url', 'https://git/ks', '--mkosi-profiles', 'a,b', '--mkosi-profiles', 'c'));
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, created('Edge', 'edge-one'));
  assert.deepEqual(requests(f).filter((x) => x.startsWith('POST')), [`POST /projects/${NIL}/images`]);
  const [body] = posts(f);
  assert.equal(body.name, 'Edge');
  assert.equal(body.slug, 'edge-one');
  assert.equal(body.parent.id, NIL, 'no --project: the nil UUID');
  assert.equal(body.distribution_id, IDS.distroVelnora);
  assert.equal(body.distribution_slug, 'velnora-9');
  assert.equal(body.architecture, 'aarch64');
  assert.equal(body.security_model, 'smack');
  assert.equal(body.image_build_type, 'anaconda');
  assert.equal(body.kick_reference, 'main');
  assert.equal(body.kick_relative_path, 'ks/edge.ks');
  assert.equal(body.kick_url, 'https://git/ks');
  assert.deepEqual(body.mkosi_profiles, ['a', 'b', 'c']);
  assert.deepEqual(body.mkosi_packages, []);
  assert.equal(body.url, '');
  assert.equal(body.ignore_vexmex_result, false);
  assert.equal(body.auto_tests, false);
  assert.equal(f.state.images.get('edge-one').parent.id, NIL);
  f.eventHook = null;

  f.log.length = 0;
  r = await vn(addArgs('Linked', '-p', 'alpha', '--ignore-sbom-vex-result', '--auto-test', '--build-type', 'none', '--rawoutput'));
  assert.equal(r.code, 0, r.stderr);
  const [b2] = posts(f);
  assert.deepEqual([b2.parent.id, b2.ignore_vexmex_result, b2.auto_tests, b2.image_build_type], [IDS.projectAlpha, true, true, 'none']);
  assert.deepEqual(requests(f).filter((x) => x.startsWith('POST')), [`POST /projects/${IDS.projectAlpha}/images`]);
  // Raw mode: the factory's reply, then the image of the awaited event; no message.
  const lines = r.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(lines.map((l) => l.slug), ['linked', 'linked']);

  // Nonblocking: no websocket, no subscription; the slug line as soon as the factory accepted.
  const before = f.events.connectionCount();
  const regs = f.state.registrations.length;
  r = await vn(addArgs('Quick', '--nonblocking'));
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, created('Quick', 'quick'));
  assert.equal(f.events.connectionCount(), before);
  assert.equal(f.state.registrations.length, regs);
});

test('images add: error events about the image or the session; refusals before anything is sent', async (t) => {
  const { f, vn } = await world(t);
  const KO = (name) => `${ADD_BANNER}Creation of "${name}" image...\t[KO]\n`;
  const failures = [
    { name: 'by id', by: 'id', err: 'Error: Status: 500 - Message: image creation failed\nDetailed error: no space left' },
    { name: 'by slug', by: 'slug', err: 'Error: Status: 500 - Message: image creation failed\nDetailed error: no space left' },
    { name: 'session', by: 'session', error: 'the session has expired', err: 'Error: the session has expired' },
  ];
  for (const [i, c] of failures.entries()) {
    failImageChanges(f.state, { by: c.by, error: c.error ?? 'image creation failed', detailed: c.by === 'session' ? '' : 'no space left' });
    const r = await vn(addArgs(`Broken ${i}`));
    assert.equal(r.code, 1, c.name);
    assert.equal(r.stdout, KO(`Broken ${i}`), c.name);
    assert.equal(errorLines(r.stderr), c.err, c.name);
  }

  // An awaited event whose image does not decode ends the wait with the decoding error.
  f.eventHook = (m) => (m.type === 'event:image-add' ? [eventMessage('event:image-add', 'not an image')] : undefined);
  const bad = await vn(addArgs('Undecodable'));
  assert.equal(bad.code, 1);
  assert.equal(bad.stdout.trimEnd(), `${ADD_BANNER}Creation of "Undecodable" image...`);
  assert.match(bad.stderr, /^Error: .+/m);
  f.eventHook = null;

  const refusals = [
    { name: 'empty name', args: ['images', 'add', '-n', '', '-d', 'velnora-9', '--arch', 'x86_64'], err: 'Error: please provide a name for your image' },
    { name: 'build type in another case', args: addArgs('X', '--build-type', 'Mkosi'), err: "Error: the specified build type 'Mkosi' is not supported, supported types: anaconda, mkosi, none" },
    { name: 'unknown distribution', args: ['images', 'add', '-n', 'X', '-d', 'nodistro', '--arch', 'x86_64'], err: /^Error: no project has been clearly identified with "nodistro"/ },
    { name: 'unknown project', args: addArgs('X', '-p', 'noproject'), err: /^Error: no project has been clearly identified with "noproject"/ },
    { name: 'missing required flags', args: ['images', 'add', '-n', 'X'], err: /^Error: required flag\(s\) "arch", "distribution" not set/ },
  ];
  for (const c of refusals) {
    f.log.length = 0;
    const r = await vn(c.args);
    assert.equal(r.code, 1, c.name);
    if (typeof c.err === 'string') assert.equal(errorLines(r.stderr), c.err, c.name);
    else assert.match(errorLines(r.stderr), c.err, c.name);
    assert.deepEqual(posts(f), [], `${c.name}: nothing sent`);
    assert.doesNotMatch(r.stdout, /Creation of/, c.name);
  }
});

test('the mkosi warning: only against an older factory, only for what the command line asks', async (t) => {
  const { f, vn } = await world(t);
  const cases = [
    { version: '1.4.0', args: ['--mkosi-url', 'https://git/mk'], warned: true },
    { version: '1.4.0', args: ['--build-type', 'mkosi', '--mkosi-env', 'A=1'], warned: true },
    { version: '1.4.0', args: [], warned: false },
    { version: '1.4.0', args: ['--mkosi-url', ''], warned: true },
    { version: '1.12.0', args: ['--mkosi-url', 'https://git/mk', '--build-type', 'mkosi'], warned: false },
    { version: '1.11.0', args: ['--build-type', 'mkosi'], warned: false },
  ];
  for (const [i, c] of cases.entries()) {
    f.state.version.version = c.version;
    f.log.length = 0;
    const r = await vn(addArgs(`Mk ${i}`, ...c.args));
    const name = `${c.version} ${c.args.join(' ')}`;
    assert.equal(r.code, 0, `${name}: ${r.stderr}`);
    assert.deepEqual(warnings(r.stderr), c.warned ? [MKOSI_WARNING] : [], name);
    assert.equal(posts(f).length, 1, `${name}: sent anyway`);
  }
  // The update of an image warns the same way.
  f.state.version.version = '1.4.0';
  let r = await vn(['images', 'update', 'core', '--mkosi-file', 'mkosi.conf']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(warnings(r.stderr), [MKOSI_WARNING]);
  // A factory whose version cannot be read: nothing is sent.
  f.script('GET', '/api/v1/version', { status: 500, body: { error: 'version unavailable' } });
  f.log.length = 0;
  r = await vn(addArgs('Never'));
  assert.equal(r.code, 1);
  assert.deepEqual(posts(f), []);
});

test('images update: what each flag changes, what it keeps, refusals', async (t) => {
  const { f, vn } = await world(t);
  const BANNER = '-- Image update requested by user --\n';
  const stored = {
    url: 'https://dl/stored.raw',
    ignore_vexmex_result: true,
    auto_tests: true,
    mkosi_profiles: ['p1', 'p2'],
    mkosi_git_url: 'https://git/mk',
    kick_reference: 'stable',
    image_build_type: 'anaconda',
    security_model: 'selinux',
  };
  const cases = [
    { name: 'no flag: everything kept', args: [], want: { name: 'Target', ...stored, parent: alpha.id } },
    { name: 'name', args: ['-n', 'Renamed'], want: { name: 'Renamed', url: stored.url } },
    { name: 'no project', args: ['--project', ''], want: { parent: NIL, name: 'Target' } },
    { name: 'another project', args: ['-p', 'beta'], want: { parent: IDS.projectBeta } },
    { name: 'a list holding the sentinel', args: ['--mkosi-profiles', 'a,__KEEP_CURRENT_VALUE__'], want: { mkosi_profiles: ['p1', 'p2'] } },
    { name: 'a new list', args: ['--mkosi-profiles', 'a', '--mkosi-pkgs', 'vim,git'], want: { mkosi_profiles: ['a'], mkosi_packages: ['vim', 'git'] } },
    { name: 'boolean texts', args: ['--auto-test', 'false', '--ignore-sbom-vex-result', 'F'], want: { auto_tests: false, ignore_vexmex_result: false } },
    { name: 'download URL and build type', args: ['-u', 'https://dl/new.raw', '--build-type', 'none', '-b', ''], want: { url: 'https://dl/new.raw', image_build_type: 'none', kick_reference: '' } },
  ];
  for (const [i, c] of cases.entries()) {
    const img = addImage(f.state, alpha, { slug: `target-${i}`, name: 'Target', ...structuredClone(stored) });
    f.log.length = 0;
    const r = await vn(['images', 'update', img.slug, ...c.args]);
    assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
    const newName = c.want.name ?? 'Target';
    assert.equal(r.stdout, `${BANNER}Update of "${newName}" image...\t[OK]\n`, c.name);
    const [body] = sent(f, 'PUT');
    assert.ok(body, `${c.name}: a PUT`);
    assert.deepEqual(requests(f).filter((x) => x.startsWith('PUT')), [`PUT /images/${img.id}`], c.name);
    for (const [k, v] of Object.entries(c.want)) {
      if (k === 'parent') assert.equal(body.parent.id, v, `${c.name}: parent`);
      else assert.deepEqual(body[k], v, `${c.name}: ${k}`);
    }
    // Keys not named keep their stored values.
    for (const [k, v] of Object.entries(stored)) if (!(k in c.want)) assert.deepEqual(body[k], v, `${c.name}: ${k} kept`);
    assert.equal(body.architecture, 'x86_64', c.name);
    assert.equal(body.distribution_slug, 'velnora-9', c.name);
  }

  const refusals = [
    { name: '"maybe"', args: ['--auto-test', 'maybe'], err: 'Error: strconv.ParseBool: parsing "maybe": invalid syntax' },
    { name: 'build type', args: ['--build-type', 'Mkosi'], err: "Error: the specified build type 'Mkosi' is not supported, supported types: anaconda, mkosi, none" },
  ];
  for (const c of refusals) {
    f.log.length = 0;
    const r = await vn(['images', 'update', 'core', ...c.args]);
    assert.equal(r.code, 1, c.name);
    assert.equal(errorLines(r.stderr), c.err, c.name);
    assert.deepEqual(sent(f, 'PUT'), [], c.name);
    assert.equal(r.stdout, BANNER, c.name);
  }

  f.script('PUT', `/api/v1/images/${IDS.imageCore}`, { status: 403, body: { error: 'not yours' }, times: 1 });
  let r = await vn(['images', 'update', 'core', '-n', 'Nope']);
  assert.equal(r.code, 1);
  assert.equal(r.stdout, `${BANNER}[KO]\n`, 'the mark right after the banner');
  assert.match(r.stderr, /^Error: 403 /m);

  // The wait is on the image's slug; an error event by slug ends it.
  failImageChanges(f.state, { by: 'slug', error: 'update failed' });
  r = await vn(['images', 'update', 'core', '-n', 'Core again']);
  assert.equal(r.code, 1);
  assert.equal(r.stdout, `${BANNER}Update of "Core again" image...\t[KO]\n`);
  assert.equal(errorLines(r.stderr), 'Error: Status: 500 - Message: update failed');

  // The debug log of the record leaves the access tokens out.
  addImage(f.state, alpha, { slug: 'secret', name: 'Secret', image_access_tokens: [{ jwt: 'very-secret-jwt' }] });
  r = await vn(['images', 'update', 'secret', '-L', 'debug']);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stderr, /Asking for the update of the image: \{/);
  assert.doesNotMatch(r.stderr.split('\n').filter((l) => l.includes('Asking for')).join('\n'), /very-secret-jwt/);
});

test('images delete: the question and its answers, the wait, error events, nonblocking', async (t) => {
  const { f, vn } = await world(t);
  const BANNER = '-- Image deletion requested by user --\n';
  const QUESTION = (slug) => `Are you sure you want to delete the image '${slug}'? (Y/n)\n> `;
  const cases = [
    { name: '-f', args: ['-f'], gone: true, out: (i) => `${BANNER}Deletion of "${i.id}" image...\t[OK]\n` },
    { name: 'y', input: 'y\n', gone: true, out: (i) => `${BANNER}Deletion of "${i.id}" image...\t${QUESTION(i.slug)}[OK]\n` },
    { name: 'empty line', input: '\n', gone: true },
    { name: 'n', input: 'n\n', gone: false, out: (i) => `${BANNER}Deletion of "${i.id}" image...\t${QUESTION(i.slug)}` },
    { name: 'end of input', input: '', gone: false, code: 1, err: 'Error: no answer given: the standard input has ended' },
    { name: 'nonblocking', args: ['-f', '--nonblocking'], gone: true, out: (i) => `${BANNER}Deletion of "${i.id}" image...\t[OK]\n` },
  ];
  for (const [i, c] of cases.entries()) {
    const img = addImage(f.state, alpha, { slug: `victim-${i}`, name: `Victim ${i}` });
    f.log.length = 0;
    const r = await vn(['images', 'delete', img.slug, ...(c.args ?? [])], { input: c.input });
    assert.equal(r.code, c.code ?? 0, `${c.name}: ${r.stderr}`);
    if (c.out) assert.equal(r.stdout, c.out(img), c.name);
    if (c.err) assert.equal(errorLines(r.stderr), c.err, c.name);
    assert.equal(f.state.images.get(img.id) === undefined, c.gone, c.name);
    assert.deepEqual(requests(f).filter((x) => x.startsWith('DELETE')), c.gone ? [`DELETE /images/${img.id}`] : [], c.name);
  }
  // The deletion events went to the one client that registered them; none without a websocket.
  assert.deepEqual(f.delivered.filter((d) => d.type === 'event:image-delete').map((d) => d.clients), [1, 1, 1, 0]);

  const img = addImage(f.state, alpha, { slug: 'stubborn' });
  failImageChanges(f.state, { by: 'id', error: 'deletion failed' });
  const r = await vn(['images', 'delete', 'stubborn', '-f']);
  assert.equal(r.code, 1);
  assert.equal(r.stdout, `${BANNER}Deletion of "${img.id}" image...\t[KO]\n`);
  assert.equal(errorLines(r.stderr), 'Error: Status: 500 - Message: deletion failed');
});

test('admin import-image: raw output, required flags, the version, no wait', async (t) => {
  const { f, vn } = await world(t);
  // The factory's event of the import is held back: the command does not wait for it.
  f.eventHook = (m) => (m.type === 'event:image-add' ? [] : undefined);
  let r = await vn(['admin', 'import-image', '-n', 'img', '--distribution', 'velnora-9', '--arch', 'aarch64', '--rawoutput']);
  assert.equal(r.code, 0, r.stderr);
  const lines = r.stdout.trimEnd().split('\n');
  assert.equal(lines.length, 1);
  const imported = JSON.parse(lines[0]);
  assert.equal(imported.slug, 'img');
  assert.equal(imported.version, '9', "no --version: the distribution's");
  let [body] = posts(f);
  assert.equal(body.version, '');
  assert.equal(body.parent.id, NIL);
  assert.equal(body.kick_reference, '', 'not read on import');

  f.log.length = 0;
  r = await vn(['admin', 'import-image', '-n', 'Versioned', '-d', 'velnora-9', '--arch', 'x86_64', '-v', '2.5', '-p', 'alpha', '-u', 'https://dl/v.raw', '-s', 'selinux']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, '-- Image import requested by user --\nRequesting the import of "Versioned" on the factory...\t[OK]\n');
  [body] = posts(f);
  assert.deepEqual([body.version, body.parent.id, body.url, body.security_model], ['2.5', IDS.projectAlpha, 'https://dl/v.raw', 'selinux']);
  assert.equal(f.state.images.get('versioned').version, '2.5');

  f.log.length = 0;
  r = await vn(['admin', 'import-image', '-n', 'X']);
  assert.equal(r.code, 1);
  assert.match(r.stderr, /Error: required flag\(s\) "arch", "distribution" not set/);
  assert.deepEqual(posts(f), []);

  f.script('POST', '/api/v1/images-mngt/import', { status: 400, body: { error: 'bad description' }, times: 1 });
  r = await vn(['admin', 'import-image', '-n', 'Bad one', '-d', 'velnora-9', '--arch', 'x86_64']);
  assert.equal(r.code, 1);
  assert.equal(r.stdout, '-- Image import requested by user --\nRequesting the import of "Bad one" on the factory...\t[KO]\n');
  assert.match(r.stderr, /^Error: .*bad description/m);
});
