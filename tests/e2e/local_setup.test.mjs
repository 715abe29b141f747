// `local check-setup` against the fake factory and the fake agent: the agent's `ls -al` of the
// probe files is answered with the owner each case needs, everything else runs for real.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { run } from './helpers.mjs';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { localSetup, rec, started, writeCfg } from './local_helpers.mjs';

const BANNER = '\n-- Local check requested by user --\n\n';
const LABELS = [
  'Check factory connection...            ',
  'Check local-builder connection...      ',
  'Check local-builder mount-points...    ',
  'Check QEMU set-up...                   ',
];
const lsLine = (owner) => `-rw-------. 1 ${owner} ${owner} 0 Dec 26 19:00 vn-cli-check-x\n`;
const listed = (owner) => ({ chunks: [['stdout', lsLine(owner)]] });

// Scripts the agent's answer to the `ls -al` of each side's probe file, and notes whether the
// host file existed while it was listed.
function answerLs(s, bySide) {
  const seen = [];
  for (const side of ['gitsources', 'gitpkgs']) {
    const host = side === 'gitpkgs' ? s.hostPkgs : s.hostSources;
    s.agent.scriptProcess((line) => {
      const m = new RegExp(`^ls -al (.*)/${side}/(vn-cli-check-\\w+)$`).exec(line);
      if (!m) return false;
      seen.push({ side, root: m[1], existed: existsSync(join(host, m[2])) });
      return true;
    }, bySide(side));
  }
  return seen;
}

const probeFilesLeft = (s) =>
  [...readdirSync(s.hostPkgs), ...readdirSync(s.hostSources)].filter((n) => n.startsWith('vn-cli-check-'));

test('check-setup: padded labels in order, the first failure stops, the probe files never stay', async (t) => {
  const f = await startFactory();
  t.after(() => f.close());
  const cases = [
    { name: 'all good', ls: () => listed('devel'), marks: 4 },
    {
      name: 'gitpkgs owned by root',
      ls: (side) => listed(side === 'gitpkgs' ? 'root' : 'devel'),
      marks: 3,
      error: "problem seen on the mounted directory 'gitpkgs/': bad ownership (UID/GID)",
    },
    {
      name: 'gitsources cannot be listed',
      ls: (side) => (side === 'gitsources' ? { chunks: [['stderr', 'ls: cannot access\n']], status: 2 } : listed('devel')),
      marks: 3,
      error: "problem seen on the mounted directory 'gitsources/': probably badly mounted",
    },
    { name: 'QEMU fails', ls: () => listed('devel'), qemu: { status: 1 }, marks: 4, error: /^End of process \S+ with status 1$/ },
  ];
  for (const c of cases) {
    const s = await localSetup(t);
    writeCfg(s.home, 'access_token.json', [
      rec({ alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN, pkgsdir: s.hostPkgs, sourcesdir: s.hostSources, localbuilder_root_dir: s.root }),
    ]);
    const seen = answerLs(s, c.ls);
    if (c.qemu) s.agent.scriptProcess(/ testqemu /, c.qemu);
    const r = await run(['local', 'check-setup'], { home: s.home, env: s.env });

    const ok = c.error ? c.marks - 1 : c.marks;
    const marks = [...Array(ok).fill('[OK]'), ...(c.error ? ['[KO]'] : [])];
    assert.equal(r.stdout, BANNER + marks.map((m, i) => `${LABELS[i]}${m}\n`).join(''), c.name);
    if (c.error) {
      assert.equal(r.code, 1, c.name);
      const msg = r.stderr.replace(/^Error: /, '').trimEnd();
      if (c.error instanceof RegExp) assert.match(msg, c.error, c.name);
      else assert.equal(msg, c.error, c.name);
    } else {
      assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
    }
    // Each probe file was there while the agent listed it, under the agent's roots, and is gone.
    assert.ok(seen.length >= 1, c.name);
    for (const x of seen) assert.deepEqual([x.root, x.existed], [s.root, true], `${c.name} ${x.side}`);
    assert.deepEqual(probeFilesLeft(s), [], c.name);
    const qemu = started(s.agent).filter((p) => p.line.includes('testqemu'));
    assert.equal(qemu.length, c.marks === 4 ? 1 : 0, c.name);
    if (qemu.length) {
      assert.equal(qemu[0].line, 'zorvik -vvv testqemu --arch aarch64');
      assert.equal(qemu[0].working_directory, '/tmp/');
      assert.deepEqual([qemu[0].rows, qemu[0].cols], [50, 50]);
    }
  }
});

test('check-setup: an unreachable factory or a missing host root stop at their check', async (t) => {
  const s = await localSetup(t);
  const r = await run(['local', 'check-setup'], { home: s.home, env: s.env });
  assert.equal(r.code, 1);
  assert.equal(r.stdout, `${BANNER}${LABELS[0]}[KO]\n`);
  assert.equal(started(s.agent).length, 0);

  const f = await startFactory();
  t.after(() => f.close());
  const missing = join(s.home, 'no-such-pkgs');
  writeCfg(s.home, 'access_token.json', [
    rec({ alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN, pkgsdir: missing, sourcesdir: s.hostSources, localbuilder_root_dir: s.root }),
  ]);
  const m = await run(['local', 'check-setup'], { home: s.home, env: s.env });
  assert.equal(m.code, 1);
  assert.equal(m.stdout, `${BANNER}${LABELS[0]}[OK]\n${LABELS[1]}[OK]\n${LABELS[2]}[KO]\n`);
  assert.ok(m.stderr.includes(missing), m.stderr);
  assert.deepEqual(readdirSync(s.hostSources).filter((n) => n.startsWith('vn-cli-check-')), []);
});
