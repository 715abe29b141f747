// Which package a `local package` command means, with the real binary: the local mode (status,
// which opens no connection) from the directory on either side of the roots or from the
// argument, and the factory mode (fetch), whose identification is narrowed by the project
// taken from the directory; and broken workspace files, which stop a command before it rewrites
// or sends anything.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pkgWorld, factoryRequests } from './local_package_helpers.mjs';
import { addPackage } from './local_package_fixture.mjs';

const NOT_HERE =
  'Error: vn-cli is not able to find the right application: no application slug is specified and you are not in a valid local-builder directory\n';
const CLEAN = '    local working directory clean, no changes detected\n';
const statusPart = (stdout) => stdout.slice(stdout.indexOf('\nStatus:\n') + '\nStatus:\n'.length);

async function world(t) {
  const w = await pkgWorld(t);
  const r = await w.vn(['local', 'package', 'fetch', 'hello']);
  assert.equal(r.code, 0, r.stderr);
  mkdirSync(join(w.sources, 'sub'), { recursive: true });
  mkdirSync(join(w.gitpkg, 'sub'), { recursive: true });
  mkdirSync(join(`${w.hostPkgs}-old`, 'alpha', 'hello'), { recursive: true });
  // One application slug in two projects, told apart by a file of their own.
  for (const project of ['a', 'b']) {
    const p = addPackage(w, { project, app: 'app', sources: false });
    writeFileSync(join(p.gitpkg, '.vn-cli', 'md5sum.json'), '{}');
    writeFileSync(join(p.gitpkg, `only-${project}.txt`), project);
  }
  return w;
}

test('local mode: the package of the directory or of the argument, no connection', async (t) => {
  const w = await world(t);
  const inA = '    added:    app.spec\n    added:    only-a.txt\n';
  const inB = '    added:    app.spec\n    added:    only-b.txt\n';
  const rows = [
    ['the gitpkg directory', w.gitpkg, [], CLEAN],
    ['the sources directory', w.sources, [], CLEAN],
    ['a package of a slug two projects share', join(w.hostPkgs, 'a', 'app'), [], inA],
    ['a sub-directory of a package', join(w.gitpkg, 'sub'), [], null, NOT_HERE],
    ['a sub-directory of a sources clone', join(w.sources, 'sub'), [], null, NOT_HERE],
    ['a sibling of the root whose name starts like it', join(`${w.hostPkgs}-old`, 'alpha', 'hello'), [], null, NOT_HERE],
    ['outside the roots', w.home, [], null, NOT_HERE],
    ['an argument, from anywhere', w.home, ['hello'], CLEAN],
    ['a slug of two projects', w.home, ['app'], null,
      'Error: no local configuration has been found for this application and project\n'],
    ['a slug of two projects, --project b', w.home, ['app', '--project', 'b'], inB],
    ['a slug of two projects, --project of neither', w.home, ['app', '--project', 'c'], null,
      'Error: no local configuration has been found for this application and project\n'],
    ['a slug only the factory knows', w.home, ['world'], null,
      'Error: no application has been found locally with the slug "world"\n'],
  ];
  for (const [what, cwd, args, lines, error] of rows) {
    const before = [w.f.log.length, w.agent.log.length];
    const r = await w.vn(['local', 'package', 'status', ...args], { cwd });
    assert.deepEqual([w.f.log.length, w.agent.log.length], before, `${what}: no connection`);
    if (error) {
      assert.equal(r.code, 1, what);
      assert.equal(r.stderr, error, what);
      assert.match(r.stdout, /Retrieve application details\.\.\.\s*\[KO\]\n$/, what);
    } else {
      assert.equal(r.code, 0, `${what}: ${r.stderr}`);
      assert.match(r.stdout, /Retrieve application details\.\.\.\s*\[OK\]\nCheck local-builder configuration\.\.\.\s*\[OK\]\n/, what);
      assert.equal(statusPart(r.stdout), lines + '\n', what);
    }
  }
});

test('factory mode: without an argument the slug and --project come from the directory', async (t) => {
  const w = await world(t);
  for (const cwd of [w.gitpkg, w.sources]) {
    const from = w.f.log.length;
    const r = await w.vn(['local', 'package', 'fetch', '-g', '-f'], { cwd });
    assert.equal(r.code, 0, `${cwd}: ${r.stderr}`);
    const asked = factoryRequests({ log: w.f.log.slice(from) });
    assert.ok(asked.some((q) => q.startsWith('GET /applications?') && q.includes('slug=hello')), asked.join('\n'));
    assert.ok(asked.some((q) => q.startsWith('GET /projects') && q.includes('alpha')), asked.join('\n'));
  }

  // fetch emptied the gitpkg tree: the sub-directory is made again.
  mkdirSync(join(w.gitpkg, 'sub'));
  const from = w.f.log.length;
  const r = await w.vn(['local', 'package', 'fetch', '-g', '-f'], { cwd: join(w.gitpkg, 'sub') });
  assert.equal(r.code, 1);
  assert.equal(r.stderr, NOT_HERE);
  assert.deepEqual(factoryRequests({ log: w.f.log.slice(from) }), []);
});

test('broken workspace files stop status and commit with nothing rewritten and nothing sent', async (t) => {
  const w = await world(t);
  const md5 = join(w.gitpkg, '.vn-cli', 'md5sum.json');
  const cfg = join(w.gitpkg, '.vn-cli', 'local_build_config.json');
  const spec = join(w.gitpkg, 'hello.spec');
  const good = { md5: readFileSync(md5, 'utf8'), cfg: readFileSync(cfg, 'utf8'), spec: readFileSync(spec, 'utf8') };
  const restore = () => {
    writeFileSync(md5, good.md5);
    writeFileSync(cfg, good.cfg);
    rmSync(spec, { force: true });
    writeFileSync(spec, good.spec);
  };
  const rows = [
    ['a corrupt md5sum.json', () => writeFileSync(md5, '{"hello.spec": '), /^Error: invalid JSON text: /],
    ['a corrupt local_build_config.json', () => writeFileSync(cfg, '{"app_slug": 12'), /^Error: invalid JSON text: /],
    // No one can read it, root included.
    ['a tracked file turned into a dangling link', () => {
      rmSync(spec);
      symlinkSync(join(w.gitpkg, 'no-such-target'), spec);
    }, /^Error: open .*\/hello\.spec: no such file or directory\n$/],
  ];
  for (const [what, breakIt, error] of rows) {
    restore();
    breakIt();
    const before = { md5: readFileSync(md5, 'utf8'), cfg: readFileSync(cfg, 'utf8') };
    for (const cmd of ['status', 'commit']) {
      const from = w.f.log.length;
      const r = await w.vn(['local', 'package', cmd], { cwd: w.gitpkg });
      assert.equal(r.code, 1, `${what}, ${cmd}`);
      assert.match(r.stderr, error, `${what}, ${cmd}`);
      assert.deepEqual({ md5: readFileSync(md5, 'utf8'), cfg: readFileSync(cfg, 'utf8') }, before, `${what}, ${cmd}`);
      const sent = w.f.log.slice(from).filter((e) => e.method === 'POST' || e.method === 'DELETE').filter((e) => !e.path.startsWith('/api/v1/events/'));
      assert.deepEqual(sent, [], `${what}, ${cmd}: nothing sent`);
    }
  }
});
