// `projects export` and `projects import` seen from outside: the export waits for its own
// project's "done" and then downloads the archive under the name the factory gives (or
// "project_export.zip"), never leaving a partial file; the import uploads an archive, waits for
// its processing, pauses for Enter when asked (piped, raw and on a terminal), requests the
// import and waits for it. The fake factory announces the statuses only to the clients that
// registered them; a round trip exports a project, deletes it and imports it back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventMessage } from '../fakes/factory.mjs';
import { IDS } from '../fakes/factory_routes/_lib.mjs';
import { world, requests, until, onTerminal } from './projects_world.mjs';
import { sleep } from './helpers.mjs';

const EXPORT = '-- Project export requested by user --\n';
const DOWNLOAD = '-- Archive download requested by user --\n';
const IMPORT = '-- Project import requested by user --\n';
const PROMPT = 'Please hit "Enter" to request the project import on the factory...';
const requested = (slug) => `Requesting export of project "${slug}"...[OK]\n`;
const downloaded = (path) => `Downloading the archive...[OK]\nPath to the exported project archive: ${path}\n`;

// Step lines without the padding the column writer puts after them.
const flat = (s) => s.replace(/\t/g, '');
const downloads = (f) => requests(f).filter((r) => r.endsWith('/export/download'));
const importRequests = (f) => requests(f).filter((r) => /^POST \/projects\/[0-9a-f-]{36}\/import$/.test(r));

// The first line of an archive the fake exported.
const manifest = (path) => JSON.parse(readFileSync(path, 'utf8').split('\n')[0]);

// An archive as the fake exports one, for a project of that slug.
function archive(dir, slug) {
  const path = join(dir, `${slug}.zip`);
  writeFileSync(path, JSON.stringify({ kind: 'velnora-project-export', project: { slug, name: `Imported ${slug}`, description: 'from an archive' }, shallow: false }) + '\nPK\x03\x04 data');
  return path;
}

test('projects export start: its own export ends the wait, the archive goes to --dir under the factory name', async (t) => {
  const { f, vn, home } = await world(t);
  const dir = join(home, 'out');
  mkdirSync(dir);
  let logAtOurs = -1;
  // The other project's "done" is sent at once, ours 300 ms later.
  f.eventHook = (m) => {
    if (m.type !== 'event:project-export' || m.data.status !== 'done') return undefined;
    f.deliver(eventMessage('event:project-export', { ...m.data, id: IDS.projectBeta }));
    f.deliver(eventMessage('event:project-cache-invalidate', {}));
    return sleep(300).then(() => {
      logAtOurs = f.log.length;
      return [m];
    });
  };
  const r = await vn(['projects', 'export', 'start', 'alpha', '-d', dir]);
  assert.equal(r.code, 0, r.stderr);
  const path = join(dir, 'alpha_export.zip');
  assert.equal(flat(r.stdout), EXPORT + requested('alpha') + 'Waiting for export to be complete...[OK]\n' + downloaded(path));
  assert.equal(r.stderr, '');
  assert.deepEqual(readdirSync(dir), ['alpha_export.zip']);
  assert.deepEqual([manifest(path).project.id, manifest(path).shallow], [IDS.projectAlpha, false]);
  // Nothing was fetched before our own "done".
  assert.ok(logAtOurs > 0);
  assert.deepEqual(downloads({ log: f.log.slice(0, logAtOurs) }), []);
  assert.deepEqual(downloads(f), [`GET /projects/${IDS.projectAlpha}/export/download`]);
  assert.deepEqual(
    f.state.registrations.map((x) => x.name),
    ['event:error', 'event:session-expired', 'event:project-export'],
  );

  // The default directory is where the command runs; raw mode prints only the done state.
  f.eventHook = null;
  const raw = await vn(['projects', 'export', 'start', 'beta', '--rawoutput']);
  assert.equal(raw.code, 0, raw.stderr);
  const states = raw.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(states.map((s) => [s.id, s.status]), [[IDS.projectBeta, 'done']]);
  assert.ok(existsSync(join(home, 'beta_export.zip')));
  const plain = await vn(['projects', 'export', 'download', 'beta']);
  assert.equal(plain.code, 0, plain.stderr);
  assert.equal(flat(plain.stdout), DOWNLOAD + downloaded('beta_export.zip'));
});

test('projects export: failures, nonblocking, the state, and downloads that leave no file behind', async (t) => {
  const { f, vn, home, add } = await world(t);
  const fresh = (name) => {
    const d = join(home, name);
    mkdirSync(d);
    return d;
  };
  const waiting = 'Waiting for export to be complete...';
  const cases = [
    { name: 'failed, with its text', failure: 'disk full', err: 'Error: disk full\n' },
    { name: 'failed without a text', failure: '', err: 'Error: the project export failed\n' },
  ];
  for (const [i, c] of cases.entries()) {
    const p = add({ slug: `doomed-${i}` });
    f.state.exportFailures.set(p.id, c.failure);
    const dir = fresh(`failed-${i}`);
    f.log.length = 0;
    const r = await vn(['projects', 'export', 'start', p.slug, '-d', dir]);
    assert.equal(r.code, 1, c.name);
    assert.equal(flat(r.stdout), EXPORT + requested(p.slug) + waiting + '[KO]\n', c.name);
    assert.equal(r.stderr, c.err, c.name);
    assert.deepEqual(downloads(f), [], c.name);
    assert.deepEqual(readdirSync(dir), [], c.name);
  }

  // A directory that does not exist: the archive is still asked for, and the write fails.
  const missing = join(home, 'nowhere', 'deeper');
  const nodir = await vn(['projects', 'export', 'start', 'alpha', '-d', missing]);
  assert.equal(nodir.code, 1);
  assert.equal(flat(nodir.stdout), EXPORT + requested('alpha') + waiting + '[OK]\nDownloading the archive...[KO]\n');
  assert.match(nodir.stderr, /^Error: .*nowhere\/deeper\/alpha_export\.zip.*\n$/);
  assert.equal(existsSync(join(home, 'nowhere')), false);

  // --shallow --nonblocking: requested, not waited for, not downloaded; fetched later by hand.
  const before = f.events.connectionCount();
  f.log.length = 0;
  const nb = await vn(['projects', 'export', 'start', 'beta', '-s', '--nonblocking']);
  assert.equal(nb.code, 0, nb.stderr);
  assert.equal(flat(nb.stdout), EXPORT + requested('beta'));
  assert.deepEqual(requests(f).filter((x) => !x.startsWith('GET /projects?') && x !== 'GET /config'), [`POST /projects/${IDS.projectBeta}/export?shallow=true`]);
  assert.equal(f.events.connectionCount(), before);
  const later = fresh('later');
  await until(() => f.state.exports.get(IDS.projectBeta)?.status === 'done', 5000, 'the export');
  const dl = await vn(['projects', 'export', 'download', 'beta', '--dir', later]);
  assert.equal(dl.code, 0, dl.stderr);
  assert.equal(flat(dl.stdout), DOWNLOAD + downloaded(join(later, 'beta_export.zip')));
  assert.equal(manifest(join(later, 'beta_export.zip')).shallow, true);

  // The state, plain and as a block.
  const got = await vn(['projects', 'export', 'get', 'beta']);
  assert.equal(got.code, 0, got.stderr);
  assert.equal(got.stdout, 'done\n');
  const block = await vn(['projects', 'export', 'get', 'beta', '-v']);
  assert.equal(block.code, 0, block.stderr);
  assert.match(block.stdout, new RegExp(`^Project ID:\\s+${IDS.projectBeta}\\nStart date:\\s+.+\\nEnd date:\\s+.+\\nStatus:\\s+done\\nElapsed at:\\s+.+\\nError:\\s+\\[Not set\\]\\n$`));

  // No archive on the factory: a 404 and no file, not even a partial one.
  const p = add({ slug: 'never-exported' });
  const empty = fresh('empty');
  const none = await vn(['projects', 'export', 'download', p.slug, '-d', empty]);
  assert.equal(none.code, 1);
  assert.equal(flat(none.stdout), DOWNLOAD + 'Downloading the archive...[KO]\n');
  assert.equal(none.stderr, 'Error: invalid endpoint or API call\n');
  assert.deepEqual(readdirSync(empty), []);
  const state = await vn(['projects', 'export', 'get', p.slug]);
  assert.equal(state.code, 1);
  // A reply cut short: the part that came is not kept either.
  const cut = fresh('cut');
  f.script('GET', `/api/v1/projects/${IDS.projectBeta}/export/download`, {
    status: 200,
    body: 'PK only the start',
    headers: { 'Content-Length': '100000', 'Content-Disposition': 'attachment; filename="beta.zip"' },
    times: 1,
  });
  const short = await vn(['projects', 'export', 'download', 'beta', '-d', cut]);
  assert.equal(short.code, 1);
  assert.equal(flat(short.stdout), DOWNLOAD + 'Downloading the archive...[KO]\n');
  assert.deepEqual(readdirSync(cut), []);

  // The file name: the last element of the reply's, else the default one.
  const names = [
    ['attachment; filename="../../evil.zip"', 'evil.zip'],
    ['attachment; filename="."', 'project_export.zip'],
    ['attachment; filename=".."', 'project_export.zip'],
    ['attachment; filename=""', 'project_export.zip'],
    [null, 'project_export.zip'],
  ];
  for (const [i, [disposition, want]] of names.entries()) {
    const dir = fresh(`named-${i}`);
    const headers = { 'Content-Type': 'application/zip' };
    if (disposition) headers['Content-Disposition'] = disposition;
    f.script('GET', `/api/v1/projects/${IDS.projectBeta}/export/download`, { status: 200, body: 'PK archive', headers, times: 1 });
    const r = await vn(['projects', 'export', 'download', 'beta', '-d', dir]);
    assert.equal(r.code, 0, `${disposition}: ${r.stderr}`);
    assert.deepEqual(readdirSync(dir), [want], disposition);
    assert.equal(readFileSync(join(dir, want), 'utf8'), 'PK archive');
  }
  assert.equal(existsSync(join(home, 'evil.zip')), false);
});

test('projects import start: round trip with the Enter pause, then import get', async (t) => {
  const { f, vn, home } = await world(t);
  const exported = await vn(['projects', 'export', 'start', 'alpha']);
  assert.equal(exported.code, 0, exported.stderr);
  const del = await vn(['projects', 'delete', 'alpha', '-f']);
  assert.equal(del.code, 0, del.stderr);
  assert.equal(f.state.projects.get('alpha'), undefined);

  f.log.length = 0;
  let out = '';
  let sentEarly = null;
  const r = await vn(['projects', 'import', 'start', '-f', 'alpha_export.zip', '-i'], {
    keepStdin: true,
    onSpawn: async (child) => {
      child.stdout.on('data', (d) => (out += d));
      await until(() => out.includes(PROMPT), 10000, 'the prompt');
      await sleep(300);
      sentEarly = importRequests(f);
      child.stdin.end('anything typed\n');
    },
  });
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(sentEarly, [], 'the import waits for the line');
  assert.equal(
    flat(r.stdout),
    IMPORT + 'Uploading the project archive...[OK]\n' + PROMPT + '\n\nRequesting for project import...[OK]\nWaiting for import to be complete...[OK]\n',
  );
  const upload = f.log.find((e) => e.path === '/api/v1/projects/import');
  assert.deepEqual(upload.parts.map((p) => [p.name, p.filename]), [['upload', 'alpha_export.zip']]);
  assert.equal(upload.parts[0].size, readFileSync(join(home, 'alpha_export.zip')).length);
  // Back, under a new UUID: the one the upload announced.
  const back = f.state.projects.get('alpha');
  assert.ok(back);
  assert.notEqual(back.id, IDS.projectAlpha);
  assert.equal(back.description, 'first project');
  assert.deepEqual(importRequests(f), [`POST /projects/${back.id}/import`]);
  assert.deepEqual(
    f.delivered.filter((m) => m.type === 'event:project-import').map((m) => [m.data.status, m.clients]),
    [['upload_manage_info_done', 1], ['running', 1], ['done', 1]],
  );

  const got = await vn(['projects', 'import', 'get', 'alpha']);
  assert.equal(got.code, 0, got.stderr);
  assert.equal(got.stdout, 'done\n');
  const block = await vn(['projects', 'import', 'get', back.id, '-v']);
  assert.equal(block.code, 0, block.stderr);
  assert.match(block.stdout, new RegExp(`^Project ID:\\s+${back.id}\\nStart date:\\s+.+\\nEnd date:\\s+.+\\nStatus:\\s+done\\nError:\\s+\\[Not set\\]\\n$`));

  // On a terminal, the line typed there.
  const path = archive(home, 'on-a-terminal');
  f.log.length = 0;
  const term = onTerminal(home, ['projects', 'import', 'start', '-f', path, '--interactive']);
  await term.waitFor(PROMPT);
  await sleep(300);
  assert.deepEqual(importRequests(f), []);
  term.send('\r');
  assert.equal(await term.done, 0, term.output());
  assert.match(term.output(), /Waiting for import to be complete\.\.\.\s*(\x1b\[[0-9;]*m)+\[OK\]/);
  assert.ok(f.state.projects.get('on-a-terminal'));

  // Raw mode: the prompt is not shown, the line is still read.
  const rawPath = archive(home, 'raw-one');
  f.log.length = 0;
  let rawEarly = null;
  const seen = f.delivered.length;
  const raw = await vn(['projects', 'import', 'start', '-f', rawPath, '-i', '--rawoutput'], {
    keepStdin: true,
    onSpawn: async (child) => {
      const processed = () => f.delivered.slice(seen).some((m) => m.type === 'event:project-import' && m.data.status === 'upload_manage_info_done');
      await until(processed, 10000, 'the processing');
      await sleep(300);
      rawEarly = importRequests(f);
      child.stdin.end('\n');
    },
  });
  assert.equal(raw.code, 0, raw.stderr);
  assert.deepEqual(rawEarly, []);
  assert.deepEqual(
    raw.stdout.trimEnd().split('\n').map((l) => JSON.parse(l).status),
    ['upload_manage_info_done', 'done'],
  );
});

test('projects import start: refusals, nonblocking, failures', async (t) => {
  const { f, vn, home } = await world(t);
  const uploading = 'Uploading the project archive...';

  const gone = join(home, 'missing.zip');
  const missing = await vn(['projects', 'import', 'start', '--file', gone]);
  assert.equal(missing.code, 1);
  assert.equal(missing.stdout, IMPORT);
  assert.equal(missing.stderr, `Error: the file '${gone}' does not exists on the machine\n`);
  assert.deepEqual(requests(f).filter((x) => x.startsWith('POST')), []);

  // With --nonblocking no prompt, no wait: the import is requested at once.
  const before = f.events.connectionCount();
  const nb = await vn(['projects', 'import', 'start', '-f', archive(home, 'quick'), '-i', '--nonblocking']);
  assert.equal(nb.code, 0, nb.stderr);
  assert.equal(flat(nb.stdout), IMPORT + uploading + '[OK]\nRequesting for project import...[OK]\n');
  assert.equal(f.events.connectionCount(), before);
  assert.equal(importRequests(f).length, 1);
  await until(() => f.state.projects.get('quick'), 5000, 'the import');

  const notAnArchive = join(home, 'notes.txt');
  writeFileSync(notAnArchive, 'just some notes\n');
  const cases = [
    { name: 'the processing failed', file: notAnArchive, out: IMPORT + uploading + '[KO]\n', err: 'Error: the archive is not a project export\n', imports: 0 },
    {
      name: 'the import failed',
      file: archive(home, 'beta'),
      out: IMPORT + uploading + '[OK]\nRequesting for project import...[OK]\nWaiting for import to be complete...[KO]\n',
      err: 'Error: project slug beta already exists\n',
      imports: 1,
    },
    {
      name: 'the import failed without a text',
      file: archive(home, 'beta'),
      hook: (m) => (m.type === 'event:project-import' && m.data.status === 'failed' ? [{ ...m, data: { ...m.data, error: '' } }] : undefined),
      out: IMPORT + uploading + '[OK]\nRequesting for project import...[OK]\nWaiting for import to be complete...[KO]\n',
      err: 'Error: the project import failed\n',
      imports: 1,
    },
  ];
  for (const c of cases) {
    f.eventHook = c.hook ?? null;
    f.log.length = 0;
    const r = await vn(['projects', 'import', 'start', '-f', c.file]);
    assert.equal(r.code, 1, c.name);
    assert.equal(flat(r.stdout), c.out, c.name);
    assert.equal(r.stderr, c.err, c.name);
    assert.equal(importRequests(f).length, c.imports, c.name);
  }
});
