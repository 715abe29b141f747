// Benchmark of the live wait of `applications test -v`: one run streaming CONSOLE console
// events (two lines each) before its success, against the fake factory. Prints the time from
// the request to the program's exit and the events per second, and checks that every line came
// out once, in order.
// Usage: node tests/bench/tests_console_bench.mjs path/to/vn-cli [CONSOLE]
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { baseEnv } from '../e2e/helpers.mjs';

const bin = resolve(process.argv[2] ?? 'build/vn-cli');
const count = Number(process.argv[3] ?? 10000);

const work = mkdtempSync(join(tmpdir(), 'vn-tests-bench-'));
const home = join(work, 'home');
mkdirSync(join(home, '.velnora/vn-cli/cookies'), { recursive: true });
const f = await startFactory();
writeFileSync(
  join(home, '.velnora/vn-cli/access_token.json'),
  JSON.stringify([{ alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN, is_admin: false, localbuilder_url: '', pkgsdir: '', sourcesdir: '', localbuilder_root_dir: '' }]),
);
const script = [{ patch: { status: 'running' } }];
for (let i = 0; i < count; i++)
  script.push({ event: 'event:test-console', data: { timestamp: `t${i}`, line_stdout: `out ${i}\nmore ${i}`, line_stderr: '' } });
script.push({ patch: { status: 'success' } });
f.state.testScript = script;

const started = performance.now();
const out = await new Promise((ok, fail) => {
  const child = spawn(bin, ['applications', 'test', f.state.builds.items[0].id, '-v'], { env: baseEnv(home), cwd: home });
  let text = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => (text += d));
  child.on('error', fail);
  child.on('close', (code) => (code === 0 ? ok(text) : fail(new Error(`exit status ${code}`))));
});
const ms = performance.now() - started;

const lines = out.split('\n').filter((l) => l.startsWith('[OUTPUT] '));
const expected = [];
for (let i = 0; i < count; i++) expected.push(`[OUTPUT] t${i} > out ${i}`, `[OUTPUT] t${i} > more ${i}`);
const same = lines.length === expected.length && lines.every((l, i) => l === expected[i]);
console.log(`applications test -v, ${count} console events: ${ms.toFixed(0)} ms, ${((count * 1000) / ms).toFixed(0)} events/s; ${lines.length} lines, ${same ? 'none lost or reordered' : 'LOST OR REORDERED'}`);
await f.close();
rmSync(work, { recursive: true, force: true });
if (!same) process.exit(1);
