// `local package clean --init`: the package cleaned, then initialised again by `local package
// init` (found in the command tree) under the roots its previous configuration recorded. While
// the tree has no init command, --init is refused before anything is removed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { run } from './helpers.mjs';
import { spawnPty } from './pty.mjs';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { localSetup } from './local_helpers.mjs';
import { packageWorld, pkgRun, zorvikBodies } from './local_package_fixture.mjs';

const cfgOf = (gitpkg) => JSON.parse(readFileSync(join(gitpkg, '.vn-cli', 'local_build_config.json'), 'utf8'));

async function hasInit(t) {
  const s = await localSetup(t);
  const r = await run(['local', 'package', 'init', '--help'], { home: s.home, env: s.env });
  return r.code === 0 && r.stdout.includes('vn-cli local package init');
}

test('clean --init: the package comes back under its previous roots, whatever -P and -S now say', async (t) => {
  if (!(await hasInit(t))) {
    const s = await packageWorld(t);
    const { gitpkg, src } = s.addPackage();
    const r = await pkgRun(s, ['clean', 'app', '--init', '--force']);
    assert.equal(r.code, 1, r.output);
    assert.ok(r.output.includes("Error: the command 'vn-cli local package init' is not available"), r.output);
    assert.ok(existsSync(gitpkg) && existsSync(src), 'nothing removed');
    assert.equal(zorvikBodies(s.agent, 'cleanmock').length, 0);
    return;
  }
  const f = await startFactory();
  t.after(() => f.close());
  const s = await localSetup(t, {
    factoryUrl: f.url,
    factory: { token: DEFAULT_TOKEN },
    config: { pkgsdir: '~/pkgs', sourcesdir: '~/sources' },
  });
  const pty = async (args) => (await spawnPty(args, { home: s.home, env: s.env }).exited);
  const gitpkg = join(s.hostPkgs, 'alpha', 'hello');
  const inits = () => zorvikBodies(s.agent, 'init').length;
  let r = await pty(['local', 'package', 'init', 'hello']);
  assert.equal(r.code, 0, r.output);
  assert.equal(cfgOf(gitpkg).packages_dir, s.hostPkgs);

  // The package now lies under other roots, while its configuration still names the first ones.
  const otherPkgs = join(s.home, 'other-pkgs');
  const otherSources = join(s.home, 'other-sources');
  cpSync(join(s.hostPkgs, 'alpha'), join(otherPkgs, 'alpha'), { recursive: true });
  cpSync(join(s.hostSources, 'alpha'), join(otherSources, 'alpha'), { recursive: true });
  rmSync(join(s.hostPkgs, 'alpha'), { recursive: true });
  rmSync(join(s.hostSources, 'alpha'), { recursive: true });

  const before = inits();
  r = await pty(['local', 'package', 'clean', 'hello', '--init', '--force', '-n', '-P', otherPkgs, '-S', otherSources]);
  assert.equal(r.code, 0, r.output);
  assert.ok(!existsSync(join(otherPkgs, 'alpha')) && !existsSync(join(otherSources, 'alpha')), r.output);
  assert.equal(cfgOf(gitpkg).packages_dir, s.hostPkgs);
  assert.equal(cfgOf(gitpkg).sources_dir, s.hostSources);
  assert.equal(inits(), before + 1, 'init ran once more');
  assert.ok(!r.output.includes('already saved'), 'one subscription for both commands');
  assert.ok(r.output.indexOf('CLEANED') > r.output.lastIndexOf('LOCAL-BUILDER LOGS'), r.output);
});
