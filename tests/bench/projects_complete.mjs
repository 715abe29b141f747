// Not a test: the time and peak memory of completing `projects get ''` against 10,000 projects.
//   VN_CLI_BIN=$PWD/build/vn-cli node tests/bench/projects_complete.mjs
import { spawn } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { addProject } from '../fakes/factory_routes/projects.mjs';
import { baseEnv, binary, freshHome } from '../e2e/helpers.mjs';

const count = Number(process.argv[2] ?? 10000);
const f = await startFactory();
for (let i = 0; i < count; i++) addProject(f.state, { slug: `p-${String(i).padStart(5, '0')}` });
const home = freshHome();
const dir = join(home, '.velnora/vn-cli');
mkdirSync(join(dir, 'cookies'), { recursive: true });
writeFileSync(join(dir, 'access_token.json'), JSON.stringify([{ alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN, is_admin: false }]), { mode: 0o600 });
const r = await new Promise((ok) => {
  const c = spawn('/usr/bin/time', ['-f', 'elapsed %e s, peak RSS %M KB', binary, '__complete', 'projects', 'get', ''], { env: baseEnv(home), cwd: home });
  let out = '';
  let err = '';
  c.stdout.on('data', (d) => (out += d));
  c.stderr.on('data', (d) => (err += d));
  c.on('close', (code) => ok({ code, out, err }));
});
console.log(`status ${r.code}, ${r.out.split('\n').length - 2} candidates, ${f.log.length} requests;`, r.err.split('\n').find((l) => l.startsWith('elapsed')));
await f.close();
rmSync(home, { recursive: true, force: true });
