// `local secrets-init` against the fake factory: the template of a project environment's secret
// keys, where it is written, with what mode, and the overwrite question.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { run, freshHome } from './helpers.mjs';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { rec, writeCfg } from './local_helpers.mjs';

const ALPHA = '11111111-1111-4111-8111-111111111111';
const BETA = '11111111-1111-4111-8111-222222222222';
const BANNER = '\n-- Secrets template file creation --\n\n';
const DONE = (path) =>
  `Secrets file has been created: '${path}'\n` +
  'Please fill this file with the secret(s) value(s).\nYou will be able then to package locally applications from the project given as argument.\n';
const template = (...keys) => `{\n${keys.map((k) => `\t"${k}": "_TO_COMPLETE_"`).join(',\n')}\n}`;
const secret = (project, key) => ({ id: `s-${key}`, key, created_at: '2026-01-01T00:00:00Z', data: 'the-value', parent: { id: project, slug: '', env_name: '', type: 'project', sub_type: null } });

async function setup(t) {
  const f = await startFactory();
  t.after(() => f.close());
  const home = freshHome(t);
  writeCfg(home, 'access_token.json', [rec({ alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN })]);
  f.state.secrets.set(ALPHA, [secret(ALPHA, 'B'), secret(ALPHA, 'A')]);
  return { f, home };
}

test('the keys of the environment, sorted, in <cwd>/<slug>_secrets.json with mode 0600; none: no file', async (t) => {
  const { f, home } = await setup(t);
  const r = await run(['local', 'secrets-init', 'alpha'], { home });
  assert.equal(r.code, 0, r.stderr);
  const path = join(home, 'alpha_secrets.json');
  assert.equal(r.stdout, BANNER + DONE(path));
  assert.equal(readFileSync(path, 'utf8'), template('A', 'B'));
  assert.equal(statSync(path).mode & 0o777, 0o600);
  assert.doesNotMatch(readFileSync(path, 'utf8'), /the-value/);

  // Another environment of the project: its own keys.
  const env = await fetch(`${f.url}/api/v1/projects/${ALPHA}/new-env`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${DEFAULT_TOKEN}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: 'staging' }),
  }).then((x) => x.json());
  const staging = env.environments.find((e) => e.name === 'staging').project_id;
  f.state.secrets.set(staging, [secret(staging, 'STAGING_ONLY')]);
  const other = join(home, 'staging.json');
  const e = await run(['-E', 'staging', 'local', 'secrets-init', 'alpha', '-s', other], { home });
  assert.equal(e.code, 0, e.stderr);
  assert.equal(readFileSync(other, 'utf8'), template('STAGING_ONLY'));
  const unknown = await run(['-E', 'nope', 'local', 'secrets-init', 'alpha'], { home });
  assert.equal(unknown.stderr, "Error: environment 'nope' not found in project 'alpha'\n");

  // A project without secrets: a warning, status 0, nothing written.
  const none = await run(['local', 'secrets-init', 'beta'], { home });
  assert.equal(none.code, 0);
  assert.match(none.stderr, new RegExp(`No secret has been detected for project 'beta' and environment '${BETA}', no secret file created`));
  assert.equal(existsSync(join(home, 'beta_secrets.json')), false);
});

test('an existing file: replaced after y or with --force, kept after n, an empty answer or the end of the input', async (t) => {
  const { home } = await setup(t);
  const path = join(home, 'mine.json');
  const question = `\nThe secret file (${path}) already exists, do you want to overwrite it? (y/N)\n> `;
  for (const [args, input, replaced, code] of [
    [[], 'n\n', false, 0],
    [[], '\n', false, 0],
    [[], '', false, 1],
    [[], 'maybe\ny\n', true, 0],
    [['--force'], undefined, true, 0],
  ]) {
    writeFileSync(path, 'mine');
    chmodSync(path, 0o644);
    const r = await run(['local', 'secrets-init', 'alpha', '--secrets-file', path, ...args], { home, input });
    const what = `${args} ${JSON.stringify(input)}`;
    assert.equal(r.code, code, `${what}: ${r.stderr}`);
    if (args.includes('--force')) assert.equal(r.stdout, BANNER + DONE(path));
    else assert.ok(r.stdout.startsWith(BANNER + question), `${what}: ${JSON.stringify(r.stdout)}`);
    if (code === 1) assert.equal(r.stderr, 'Error: no answer given: the standard input has ended\n');
    assert.equal(readFileSync(path, 'utf8'), replaced ? template('A', 'B') : 'mine', what);
    assert.equal(statSync(path).mode & 0o777, replaced ? 0o600 : 0o644, what);
  }
});

test('completion of the project: standard projects, external ones for an administrator, nothing when down', async (t) => {
  const { f, home } = await setup(t);
  const complete = async (typed) => {
    f.log.length = 0;
    const r = await run(['__complete', 'local', 'secrets-init', typed], { home });
    assert.equal(r.code, 0, r.stderr);
    const asked = f.log.filter((e) => e.path === '/api/v1/projects').map((e) => new URLSearchParams(e.query).get('type'));
    return { out: r.stdout, asked };
  };
  assert.deepEqual(await complete(''), { out: 'alpha\nbeta\n:4\n', asked: ['standard'] });
  assert.deepEqual(await complete('b'), { out: 'beta\n:4\n', asked: ['standard'] });
  writeCfg(home, 'access_token.json', [rec({ alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN, is_admin: true })]);
  assert.deepEqual(await complete('v'), { out: 'velnora-9\n:4\n', asked: ['standard,external'] });
  await f.close();
  assert.equal((await run(['__complete', 'local', 'secrets-init', ''], { home })).stdout, ':4\n');
});
