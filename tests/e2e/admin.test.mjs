// The `admin` group seen from outside: hidden until a saved factory connection is marked as an
// administrator's, and `admin init`, which asks the fake factory for the user's roles and marks
// the current alias's record, changing nothing else of the connection file (also with the token
// in a real gnome-keyring).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { run, freshHome, startKeyring } from './helpers.mjs';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';

const KEYS = ['alias', 'serverurl', 'token', 'is_admin', 'localbuilder_url', 'pkgsdir', 'sourcesdir', 'localbuilder_root_dir'];
const cfgDir = (home) => join(home, '.velnora/vn-cli');
const factoryFile = (home) => join(cfgDir(home), 'access_token.json');

function rec(fields) {
  const r = {};
  for (const k of KEYS) r[k] = k === 'is_admin' ? false : '';
  return { ...r, ...fields };
}
const fileText = (records) => JSON.stringify(records, null, '\t');

function setup(home, records, config) {
  mkdirSync(join(cfgDir(home), 'cookies'), { recursive: true });
  writeFileSync(factoryFile(home), fileText(records), { mode: 0o600 });
  if (config) writeFileSync(join(cfgDir(home), 'vn-cli-config.json'), JSON.stringify(config, null, '\t'), { mode: 0o600 });
}

// The file as it is on disk, with what says whether it was rewritten.
function snapshot(path) {
  const s = statSync(path);
  return { text: readFileSync(path, 'utf8'), mode: s.mode & 0o7777, ino: s.ino, mtimeMs: s.mtimeMs };
}

const BANNER = '-- Check and initialize admin rights --\n';
const ADMIN_IN_HELP = /^ {2}admin\s+Commands group for the velnora factory administration$/m;
const errorText = (r) => r.stderr.replace(/^time=.*\n/gm, '');
const roleRequests = (f) => f.log.filter((e) => e.path === '/api/v1/roles/me').length;

test('admin init: an administrator on any kind marks the current record once; admin then shows in the help', async (t) => {
  for (const roles of ['default', 'projectAdmin', 'userAdmin', 'superAdmin']) {
    const f = await startFactory({ myRoles: roles });
    t.after(() => f.close());
    const home = freshHome(t);
    const mine = rec({ alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN, localbuilder_url: 'http://lb:9090', pkgsdir: '/srv/pkgs' });
    const other = rec({ alias: 'prod', serverurl: 'https://p.example', token: 'prod-token', sourcesdir: '~/src' });
    setup(home, [other, mine]);

    const before = await run(['--help'], { home });
    assert.doesNotMatch(before.stdout, ADMIN_IN_HELP, roles);

    const r = await run(['admin', 'init'], { home });
    assert.equal(r.code, 0, `${roles}: ${r.stderr}`);
    assert.equal(r.stdout, BANNER + 'Result:\t[OK]\n', roles);
    const after = snapshot(factoryFile(home));
    assert.equal(after.text, fileText([other, { ...mine, is_admin: true }]), roles);
    assert.equal(after.mode, 0o600, roles);
    assert.equal(roleRequests(f), 1, roles);

    assert.match((await run(['--help'], { home })).stdout, ADMIN_IN_HELP, roles);

    // Marked already: asked again, the file is left as it is.
    const again = await run(['admin', 'init'], { home });
    assert.equal(again.code, 0, again.stderr);
    assert.equal(again.stdout, BANNER + 'Result:\t[OK]\n');
    assert.deepEqual(snapshot(factoryFile(home)), after, roles);
    assert.equal(roleRequests(f), 2, roles);
  }
});

test('admin init: refused to a non-administrator and ended by a failing role request, the file untouched either way', async (t) => {
  const cases = [
    {
      what: 'no administrator role, a mark saved earlier',
      roles: 'none',
      marked: true,
      error: 'Error: you are not administrator of the "prod" factory, no "admin" initialization possible\n',
    },
    {
      what: 'no administrator role',
      roles: 'none',
      marked: false,
      error: 'Error: you are not administrator of the "prod" factory, no "admin" initialization possible\n',
    },
    { what: 'the role request fails', roles: 'superAdmin', marked: false, failRoles: true, error: 'Error: boom\n' },
  ];
  for (const c of cases) {
    const f = await startFactory({ myRoles: c.roles });
    t.after(() => f.close());
    if (c.failRoles) f.script('GET', '/api/v1/roles/me', { status: 500, body: { error: 'boom' } });
    const home = freshHome(t);
    setup(home, [rec({ alias: 'prod', serverurl: f.url, token: DEFAULT_TOKEN, is_admin: c.marked })]);
    const before = snapshot(factoryFile(home));
    // Hidden or not, typed it runs.
    const r = await run(['admin', 'init', '-A', 'prod'], { home });
    assert.equal(r.code, 1, c.what);
    assert.equal(r.stdout, BANNER + 'Result:\t[KO]\n', c.what);
    if (c.error instanceof RegExp) assert.match(errorText(r), c.error, c.what);
    else assert.equal(errorText(r), c.error, c.what);
    assert.deepEqual(snapshot(factoryFile(home)), before, c.what);
  }
});

test('admin init with the token in the desktop secret store: the reference stays, the store still answers, other records untouched', async (t) => {
  const { busEnv, lookup, store } = await startKeyring(t);
  const f = await startFactory({ myRoles: 'superAdmin' });
  t.after(() => f.close());
  const home = freshHome(t);
  store('token_default', DEFAULT_TOKEN);
  const mine = rec({ alias: 'default', serverurl: f.url, token: 'token_default' });
  // A clear token left in the file by hand: it stays where it is.
  const other = rec({ alias: 'old', serverurl: 'https://o.example', token: 'clear-token' });
  setup(home, [mine, other], { 'token-storage-method': 'secret-service' });

  const r = await run(['admin', 'init'], { home, env: busEnv });
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, BANNER + 'Result:\t[OK]\n');
  assert.equal(readFileSync(factoryFile(home), 'utf8'), fileText([{ ...mine, is_admin: true }, other]));
  assert.equal(lookup('token_default'), DEFAULT_TOKEN);
  assert.equal(lookup('token_old'), null);
  // The request went out with the secret, not with its reference.
  assert.equal(f.log.find((e) => e.path === '/api/v1/roles/me').headers.authorization, `Bearer ${DEFAULT_TOKEN}`);
});
