// The live build monitor on a real pseudo-terminal: the block of every started build redrawn
// in place in numeric order of build ID (9 before 10), its status words coloured, lines wider
// than the terminal erased over all the rows they took, and the summary in the block's place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DISTRO_REF, IDS } from '../fakes/factory_routes/_lib.mjs';
import { setNextBuildID } from '../fakes/factory_routes/builds.mjs';
import { world, onTerminal } from './projects_world.mjs';

const Z = '\x1b[0000m';
const G = '\x1b[0032m';
const R = '\x1b[0031m';
const shown = (l) => `${Z}${l}${Z}\n`;
// Two lines of 43 columns on a terminal of 40 take four rows.
const erase = `\x1b[4A${'\x1b[K\n'.repeat(4)}\x1b[4A`;

test('on a terminal: the block in numeric order, coloured, erased exactly, then the summary', async (t) => {
  const { f, home } = await world(t);
  f.state.applications.get(IDS.appHello).distros.push({ ...DISTRO_REF, id: '22222222-2222-4222-8222-999999999999', slug: 'velnora-10-edge', set: true });
  setNextBuildID(9);
  f.state.buildPlan = [{ build: 1, status: "building", delayMs: 100 }, { build: 0, status: "closed", delayMs: 100 }, { build: 0, status: "done", delayMs: 100 }, { build: 1, status: "failed", delayMs: 100 }];
  const p = onTerminal(home, ['applications', 'build', 'hello'], { rows: 20, cols: 40 });
  assert.equal(await p.done, 1);
  const nine = (tag, status) => `9   ${tag}hello|velnora-9      |${status}`;
  const ten = (tag, status) => `10  ${tag}hello|velnora-10-edge|${status}`;
  const expected =
    // Coloured prints of the command's own lines end with the reset code after the line end.
    `${Z}-- Application build requested by user --\n${Z}` +
    `${Z}Building the "hello" application...\n${Z}` +
    // The first update shows every build, the others still as they started.
    shown(nine('|INITIAL|', 'free    ')) +
    shown(ten('|UPDATE |', 'building')) +
    erase +
    shown(nine('|UPDATE |', `${G}closed${Z}  `)) +
    shown(ten('|UPDATE |', 'building')) +
    erase +
    shown(nine('|UPDATE |', `${G}done${Z}    `)) +
    shown(ten('|UPDATE |', 'building')) +
    erase +
    shown(nine('|UPDATE |', `${G}done${Z}    `)) +
    shown(ten('|UPDATE |', `${R}failed${Z}  `)) +
    erase +
    `${R}${ten('|FAILED  |', 'failed  ')}${Z}\n` +
    `${G}${nine('|SUCCESS |', 'done    ')}${Z}\n` +
    "Error: the application's build encounters an error (failed or canceled)\n";
  assert.equal(p.output().replace(/\r\n/g, '\n'), expected);
});
