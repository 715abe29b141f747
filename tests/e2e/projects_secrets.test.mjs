// `projects secrets`: list (one page at a time, a header on top of each, never a value), add and
// delete, always on the project of the environment the `env` setting selects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { world, requests, onTerminal } from './projects_world.mjs';

const API = '/api/v1';
const writes = (f) => requests(f).filter((r) => !r.startsWith('GET'));

async function family(t) {
  const w = await world(t);
  const p = w.add({ slug: 'orbit', name: 'Orbit' });
  const r = await w.vn(['projects', 'env', 'add', 'orbit', 'staging']);
  assert.equal(r.code, 0, r.stderr);
  const staging = w.f.state.projects.items.find((q) => q.slug === 'orbit-staging');
  return { ...w, p, staging };
}

const secret = (key, projectId, data = 'shh-' + key) => ({
  id: 'id-' + key,
  key,
  created_at: '2026-03-04T05:06:07Z',
  data,
  parent: { id: projectId, slug: '', env_name: '', type: 'project', sub_type: null },
});

test('secrets list: the environment chosen, empty lists, unknown environments, raw output without values', async (t) => {
  const { f, vn, p, staging } = await family(t);
  f.state.secrets.set(p.id, [secret('OWN', p.id)]);
  f.state.secrets.set(staging.id, [secret('STAGED', staging.id), secret('TOKEN', staging.id)]);
  const cases = [
    { args: [], on: p.id, out: 'Key\t Created_at\nOWN \t 2026-03-04 05:06:07 +0000 UTC\n' },
    { args: ['-E', 'default'], on: p.id, out: 'Key\t Created_at\nOWN \t 2026-03-04 05:06:07 +0000 UTC\n' },
    { args: ['-E', 'staging', '--noheader'], on: staging.id, out: 'Key\t Created_at\nSTAGED \t 2026-03-04 05:06:07 +0000 UTC\nTOKEN \t 2026-03-04 05:06:07 +0000 UTC\n' },
    { args: ['-E', 'nowhere'], code: 1, err: "Error: environment 'nowhere' not found in project 'orbit'\n" },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['projects', 'secrets', 'ls', 'orbit', ...c.args]);
    const what = c.args.join(' ') || 'no env';
    assert.equal(r.code, c.code ?? 0, `${what}: ${r.stderr}`);
    if (c.out) assert.equal(r.stdout, c.out, what);
    if (c.err) assert.equal(r.stderr, c.err, what);
    const asked = requests(f).filter((q) => q.includes('/secrets'));
    assert.deepEqual(asked.map((q) => q.split('?')[0]), c.on ? [`GET /projects/${c.on}/secrets`] : [], what);
  }
  // Nothing at all for a project without secrets, not even the header.
  f.state.secrets.set(staging.id, []);
  let r = await vn(['projects', 'secrets', 'ls', 'orbit', '-E', 'staging']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, '');

  // A factory that sends the values back: the raw list and the trace log keep them out.
  f.script('GET', `${API}/projects/${p.id}/secrets`, { status: 200, body: { data: [secret('OWN', p.id, 'topsecret-value')], page: 1, per_page: 50, total_entries: 1 } });
  r = await vn(['projects', 'secrets', 'ls', 'orbit', '--rawoutput', '-L', 'trace']);
  assert.equal(r.code, 0, r.stderr);
  const raw = JSON.parse(r.stdout);
  assert.equal(raw.length, 1);
  assert.equal(raw[0].key, 'OWN');
  assert.equal('data' in raw[0], false);
  assert.ok(!r.stdout.includes('topsecret-value'));
  assert.ok(!r.stderr.includes('topsecret-value'), 'the trace log masks the value');
  assert.ok(r.stderr.includes('\\"data\\":\\"[MASKED]\\"'), 'the body was logged, masked');
});

test('secrets list: 120 secrets, a header on top of every page, off and on a terminal', async (t) => {
  const { f, vn, home, p } = await family(t);
  f.state.secrets.set(p.id, Array.from({ length: 120 }, (_, i) => secret(`KEY_${String(i).padStart(3, '0')}`, p.id)));
  const r = await vn(['projects', 'secrets', 'ls', 'orbit', '--noheader']);
  assert.equal(r.code, 0, r.stderr);
  const pages = requests(f).filter((q) => q.startsWith(`GET /projects/${p.id}/secrets`));
  assert.ok(pages.length > 1, pages.join('\n'));
  assert.equal(r.stdout.split('Key\t Created_at\n').length - 1, pages.length, 'one header per page fetched');
  assert.deepEqual([...r.stdout.matchAll(/^(KEY_\d+) /gm)].map((m) => m[1]), f.state.secrets.get(p.id).map((s) => s.key));

  f.log.length = 0;
  const term = onTerminal(home, ['projects', 'secrets', 'ls', 'orbit'], { rows: 40 });
  let at = await term.waitFor('Page: 1/');
  term.send('n');
  at = await term.waitFor('Page: 2/', at);
  term.send('q');
  assert.equal(await term.done, 0);
  const out = term.output().replace(/\x1b\[[0-9;]*m/g, '');
  assert.equal(out.split('Key\t Created_at').length - 1, 2, 'a header on top of both pages shown');
  const perPage = new URLSearchParams(f.log.find((e) => e.path.endsWith('/secrets')).query).get('per_page');
  assert.equal(perPage, '38', 'the rows of the terminal less two');
});

test('secrets add and delete: the environment project, the body, empty values, missing keys, factory refusals', async (t) => {
  const { f, vn, p, staging } = await family(t);
  const cases = [
    { args: ['add', 'orbit', 'K1', '-v', 'val', '-E', 'staging'], writes: [`POST /projects/${staging.id}/secrets`], body: { key: 'K1', data: 'val' } },
    { args: ['add', 'orbit', 'EMPTY', '--value', ''], writes: [`POST /projects/${p.id}/secrets`], body: { key: 'EMPTY', data: '' } },
    { args: ['add', 'orbit', 'RAW', '-v', 'x', '--rawoutput'], writes: [`POST /projects/${p.id}/secrets`], stdout: '' },
    { args: ['add', 'orbit', '-v', 'x'], code: 1, writes: [], err: /level=error msg="no name given in the 'secrets add' command"\nError: a name is mandatory for the 'secrets add' command, please provide one\n$/ },
    { args: ['add', 'orbit', 'NOVALUE'], code: 1, writes: [], err: /required flag\(s\) "value" not set/ },
    { args: ['del', 'orbit', 'K1', '-E', 'staging'], writes: [`DELETE /projects/${staging.id}/secrets?key=K1`], stdout: '-- Secret deletion requested by user --\nRequest the factory to delete the secret...\t[OK]\n' },
    { args: ['delete', 'orbit', 'K1', '-E', 'staging'], code: 1, writes: [`DELETE /projects/${staging.id}/secrets?key=K1`], stdout: '-- Secret deletion requested by user --\nRequest the factory to delete the secret...\t[KO]\n' },
    { args: ['del', 'orbit'], code: 1, writes: [], err: /level=error msg="no name given in the 'secrets delete' command"\nError: a name is mandatory for the 'secrets delete' command, please provide one\n$/ },
    { args: ['del', 'orbit', 'K', '-E', 'nowhere'], code: 1, writes: [], err: "Error: environment 'nowhere' not found in project 'orbit'\n" },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['projects', 'secrets', ...c.args]);
    const what = c.args.join(' ');
    assert.equal(r.code, c.code ?? 0, `${what}: ${r.stderr}`);
    assert.deepEqual(writes(f), c.writes, what);
    if (c.body) {
      const sent = f.log.find((e) => e.method === 'POST').json;
      assert.deepEqual({ key: sent.key, data: sent.data }, c.body, what);
      // The step text fills whole tab stops: the column writer pads it with nothing.
      assert.equal(r.stdout, '-- Secret creation requested by user --\nRequest the factory to add the secret...[OK]\n', what);
    }
    if (c.stdout !== undefined) assert.equal(r.stdout, c.stdout, what);
    if (typeof c.err === 'string') assert.equal(r.stderr, c.err, what);
    if (c.err instanceof RegExp) assert.match(r.stderr, c.err, what);
  }
  assert.deepEqual(f.state.secrets.get(p.id).map((s) => s.key), ['EMPTY', 'RAW']);
  assert.deepEqual(f.state.secrets.get(staging.id), []);
});
