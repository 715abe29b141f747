// `images localbuild` on a real pseudo-terminal, against the fake factory (the image records)
// and the fake agent (which runs the line through its shell, zorvik being the stub that prints
// its arguments): the exact command line for each kind of record, the refusals that leave
// everything alone, the build directory emptied at each run, and the clean-up after either
// outcome.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { addImage } from '../fakes/factory_routes/images.mjs';
import { IDS, NIL } from '../fakes/factory_routes/_lib.mjs';
import { spawnPty } from './pty.mjs';
import { localSetup, started } from './local_helpers.mjs';

const alpha = { id: IDS.projectAlpha, slug: 'alpha' };
// Colours off, and the column writer's padding read as one tab.
const plain = (s) => s.replace(/\x1b\[[0-9;]*m/g, '').replace(/\t+/g, '\t');
const CHECK = 'Checking that all needed parameters are set...\t';
const PREPARE = 'Checking and preparing the directory for image build...\t';
const MISSING = 'one of the following element is missing in the image definition: alias, distribution, architecture or install tree URL';
const NO_KS = 'not enough information about kickstart: either use the "local-kickstart" flag or fill the kickstart URL and name in the image object';
const OUPS = 'Oups... An error appeared while building your image';
const cleanup = (slug) => `rm -f /home/devel/.oz/images/${slug}.dsk`;

const ANACONDA = { architecture: 'aarch64', install_tree_url: 'https://repo.test/tree', kick_url: 'https://git.test/ks.git', kick_relative_path: 'ks/core.ks' };

async function setup(t) {
  const f = await startFactory();
  t.after(() => f.close());
  const s = await localSetup(t, { factoryUrl: f.url, factory: { token: DEFAULT_TOKEN, pkgsdir: '~/pkgs' } });
  const img = (slug, fields = {}) => addImage(f.state, alpha, { slug, name: slug, ...ANACONDA, ...fields });
  const localbuild = (args) => spawnPty(['images', 'localbuild', ...args], { home: s.home, env: s.env, rows: 30, cols: 120 }).exited;
  return { f, s, img, localbuild, agentDir: (slug) => `${s.root}/gitpkgs/image_localbuild_${slug}`, hostDir: (slug) => join(s.hostPkgs, `image_localbuild_${slug}`) };
}

// The zorvik run of a build and its clean-up, in that order, as the agent got them.
const builds = (s, before) => started(s.agent).slice(before);

test('localbuild: the command line sent for each kind of image record', async (t) => {
  const w = await setup(t);
  mkdirSync(join(w.s.home, 'ks'));
  writeFileSync(join(w.s.home, 'ks/base.ks'), 'part / --size 4096\n');
  const Z = 'zorvik -v localimagebuild';
  const cases = [
    { name: 'kickstart URL with "?#" twice, default size', slug: 'twice', fields: { kick_url: 'https://git.test/ks.git?#main?#v2' }, args: [], line: (d) => `${Z} --name twice --distname Velnora --distver 1 --arch aarch64 --inst_tree https://repo.test/tree --ksurl 'https://git.test/ks.git?.#main?.#v2' --kickstart ks/core.ks` },
    { name: 'size 0 omits --size', slug: 'zero', fields: {}, args: ['--size', '0'], line: () => `${Z} --name zero --distname Velnora --distver 1 --arch aarch64 --inst_tree https://repo.test/tree --ksurl https://git.test/ks.git --kickstart ks/core.ks` },
    { name: 'size 20', slug: 'twenty', fields: {}, args: ['-s', '20'], line: () => `${Z} --name twenty --distname Velnora --distver 1 --arch aarch64 --inst_tree https://repo.test/tree --ksurl https://git.test/ks.git --kickstart ks/core.ks --size 20` },
    {
      name: 'local kickstart with "~", no kickstart URL',
      slug: 'localks',
      fields: { kick_url: '', kick_relative_path: '' },
      args: ['--local-kickstart', '~/ks/base.ks'],
      line: (d) => `${Z} --name localks --distname Velnora --distver 1 --arch aarch64 --inst_tree https://repo.test/tree --kickstart ${d}/base.ks`,
      copied: true,
    },
    // Values the shell would split or run reach zorvik as one word each, and nothing is run.
    {
      name: 'hostile URLs quoted',
      slug: 'quoted',
      fields: { install_tree_url: 'https://repo.test/t?a=1&b=$(touch PWNED); touch PWNED2', kick_url: "https://git.test/it's`touch PWNED3`" },
      args: [],
      line: () => `${Z} --name quoted --distname Velnora --distver 1 --arch aarch64 --inst_tree 'https://repo.test/t?a=1&b=$(touch PWNED); touch PWNED2' --ksurl 'https://git.test/it'\\''s\`touch PWNED3\`' --kickstart ks/core.ks`,
      argv: ['--inst_tree', 'https://repo.test/t?a=1&b=$(touch PWNED); touch PWNED2', '--ksurl', "https://git.test/it's`touch PWNED3`"],
    },
  ];
  for (const c of cases) {
    w.img(c.slug, c.fields);
    const before = started(w.s.agent).length;
    const r = await w.localbuild([c.slug, ...c.args]);
    const out = plain(r.output);
    assert.equal(r.code, 0, `${c.name}: ${out}`);
    const [build, clean] = builds(w.s, before);
    assert.equal(build.line, c.line(w.agentDir(c.slug)), c.name);
    // The host root is mapped under the agent's gitpkgs; the terminal's size is sent.
    assert.equal(build.working_directory, w.agentDir(c.slug), c.name);
    assert.deepEqual([build.rows, build.cols], [30, 120], c.name);
    assert.equal(clean.line, cleanup(c.slug), c.name);
    assert.equal(clean.working_directory, '', c.name);
    assert.ok(out.includes(`${CHECK}[OK]\n${PREPARE}[OK]\n\n"Image build" directory set-up: \t${w.hostDir(c.slug)}\n`), `${c.name}: ${out}`);
    assert.ok(out.includes('\nIMAGE BUILD LOGS >>>\n'), c.name);
    assert.ok(out.includes(`<<< IMAGE BUILD LOGS\n\nCongratulations! Your image build seems to be successful!\nImage available in: ${w.hostDir(c.slug)}\n`), `${c.name}: ${out}`);
    if (c.argv) {
      const argv = JSON.parse(out.split('\n').find((l) => l.startsWith('["-v"')));
      for (let i = 0; i < c.argv.length; i += 2) assert.equal(argv[argv.indexOf(c.argv[i]) + 1], c.argv[i + 1], c.name);
      for (const p of ['PWNED', 'PWNED2', 'PWNED3']) assert.equal(existsSync(join(w.agentDir(c.slug), p)), false, c.name);
    }
    if (c.copied) {
      assert.ok(out.replace(/copied to:\s+/, 'copied to: ').includes(`\nYour local kickstart file (base.ks) has been copied to: ${w.hostDir(c.slug)}/base.ks\n`), out);
      assert.equal(readFileSync(join(w.hostDir(c.slug), 'base.ks'), 'utf8'), 'part / --size 4096\n');
    } else {
      assert.doesNotMatch(out, /Your local kickstart file/);
    }
  }
});

test('localbuild: each missing item refused with its text, nothing created and nothing run', async (t) => {
  const w = await setup(t);
  const cases = [
    { slug: 'noarch', fields: { architecture: '' }, err: MISSING },
    { slug: 'notree', fields: { install_tree_url: '' }, err: MISSING },
    { slug: 'nodistro', fields: { distribution_id: NIL }, err: MISSING },
    { slug: 'norelpath', fields: { kick_relative_path: '' }, err: NO_KS },
    { slug: 'nourl', fields: { kick_url: '' }, err: NO_KS },
    { slug: 'nofile', fields: {}, args: ['--local-kickstart', '~/missing.ks'], err: 'the local kickstart file specified does not exists' },
    // A slug that is no plain name never becomes a path to remove.
    { slug: '..', fields: {}, err: 'the image slug ".." cannot be used as a directory name' },
  ];
  const marker = join(w.s.hostPkgs, 'keep.txt');
  writeFileSync(marker, 'keep');
  for (const c of cases) {
    w.img(c.slug, c.fields);
    const before = started(w.s.agent).length;
    const r = await w.localbuild([c.slug, ...(c.args ?? [])]);
    const out = plain(r.output);
    assert.equal(r.code, 1, `${c.slug}: ${out}`);
    assert.ok(out.includes(`${CHECK}[KO]\nError: ${c.err}\n`), `${c.slug}: ${out}`);
    assert.equal(builds(w.s, before).length, 0, c.slug);
    assert.deepEqual(readdirSync(w.s.hostPkgs).sort(), ['keep.txt', 'prj'], c.slug);
  }
  assert.equal(readFileSync(marker, 'utf8'), 'keep');
});

test('localbuild: the directory emptied at each run, links not followed, the clean-up after a failure', async (t) => {
  const w = await setup(t);
  w.img('core2');
  let r = await w.localbuild(['core2']);
  assert.equal(r.code, 0, plain(r.output));
  const dir = w.hostDir('core2');
  // What a run leaves, and a link out of the directory: the next run removes both, never
  // what the link points at.
  const outside = join(w.s.home, 'outside');
  mkdirSync(outside);
  writeFileSync(join(outside, 'precious'), 'x');
  writeFileSync(join(dir, 'stale.dsk'), 'old');
  mkdirSync(join(dir, 'sub'));
  writeFileSync(join(dir, 'sub/old.log'), 'old');
  symlinkSync(outside, join(dir, 'link'));

  // The build fails: the error, the outcome line, the clean-up all the same.
  w.s.agent.scriptProcess(/^zorvik /, { chunks: [['stdout', 'building...\r\n']], status: 3, times: 1 });
  const before = started(w.s.agent).length;
  r = await w.localbuild(['core2']);
  const out = plain(r.output);
  assert.equal(r.code, 1, out);
  const [build, clean] = builds(w.s, before);
  assert.ok(out.includes(`building...\n<<< IMAGE BUILD LOGS\n\n${OUPS}\n`), out);
  assert.ok(out.includes(`Error: End of process ${build.ticket} with status 3\n`), out);
  assert.doesNotMatch(out, /Congratulations/);
  assert.equal(clean.line, cleanup('core2'));
  assert.deepEqual(readdirSync(dir), []);
  assert.equal(readFileSync(join(outside, 'precious'), 'utf8'), 'x');

  // A local kickstart kept in the directory itself survives its emptying.
  writeFileSync(join(dir, 'mine.ks'), 'kept\n');
  r = await w.localbuild(['core2', '--local-kickstart', join(dir, 'mine.ks')]);
  assert.equal(r.code, 0, plain(r.output));
  assert.deepEqual(readdirSync(dir), ['mine.ks']);
  assert.equal(readFileSync(join(dir, 'mine.ks'), 'utf8'), 'kept\n');

  // The build directory itself a link: the link goes, a directory takes its place.
  r = await w.localbuild(['core2']);
  assert.equal(r.code, 0);
  const elsewhere = join(w.s.home, 'elsewhere');
  mkdirSync(elsewhere);
  writeFileSync(join(elsewhere, 'precious'), 'y');
  const { rmSync, lstatSync } = await import('node:fs');
  rmSync(dir, { recursive: true });
  symlinkSync(elsewhere, dir);
  r = await w.localbuild(['core2']);
  assert.equal(r.code, 0, plain(r.output));
  assert.equal(lstatSync(dir).isDirectory(), true);
  assert.equal(readFileSync(join(elsewhere, 'precious'), 'utf8'), 'y');
});

test('localbuild: a packages root that does not exist fails the directory step', async (t) => {
  const w = await setup(t);
  w.img('core3');
  const { rmSync } = await import('node:fs');
  rmSync(w.s.hostPkgs, { recursive: true });
  const r = await w.localbuild(['core3']);
  const out = plain(r.output);
  assert.equal(r.code, 1, out);
  assert.ok(out.includes(`${CHECK}[OK]\n${PREPARE}[KO]\nError: stat ${w.s.hostPkgs}: no such file or directory\n`), out);
  assert.equal(started(w.s.agent).length, 0);
});
