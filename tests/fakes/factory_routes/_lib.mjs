// Helpers shared by the route modules of the fake factory: record collections with the factory's
// paging envelope, its filter language, slugs, times and the fixed identifiers of the seed world.
// This module has no routes of its own.
import crypto from 'node:crypto';

export const uuid = () => crypto.randomUUID();
export const now = () => new Date().toISOString();
export const NIL = '00000000-0000-0000-0000-000000000000';

// The user the test token belongs to, and a few fixed identifiers the seed records share so that
// tests can name them.
export const ME = {
  id: '0b5c3a9e-1f2d-4c6b-8a7e-9d0f1e2a3b4c',
  pseudo: 'tester',
  email: 'tester@velnora.test',
  firstname: 'Tess',
  lastname: 'Ter',
};
export const IDS = {
  projectAlpha: '11111111-1111-4111-8111-111111111111',
  projectBeta: '11111111-1111-4111-8111-222222222222',
  distroVelnora: '22222222-2222-4222-8222-111111111111',
  appHello: '33333333-3333-4333-8333-111111111111',
  appWorld: '33333333-3333-4333-8333-222222222222',
  imageCore: '44444444-4444-4444-8444-111111111111',
  teamOps: '55555555-5555-4555-8555-111111111111',
  userAda: '66666666-6666-4666-8666-111111111111',
  userBob: '66666666-6666-4666-8666-222222222222',
  modelRpi: '77777777-7777-4777-8777-111111111111',
  boardOne: '88888888-8888-4888-8888-111111111111',
  releaseProject: '99999999-9999-4999-8999-111111111111',
  releaseImage: 'aaaaaaaa-aaaa-4aaa-8aaa-111111111111',
  deployment: 'bbbbbbbb-bbbb-4bbb-8bbb-111111111111',
};

// How a project names the distribution it builds for.
export const DISTRO_REF = {
  id: IDS.distroVelnora,
  slug: 'velnora-9',
  name: 'Velnora',
  version: '9',
  sub_version: '2',
  set: true,
  mandatory: false,
  description: 'Velnora 9 base distribution',
  arches: [
    { id: 'x86_64', uuid: 'c0c0c0c0-0000-4000-8000-000000000001', set: true, mandatory: true },
    { id: 'aarch64', uuid: 'c0c0c0c0-0000-4000-8000-000000000002', set: true, mandatory: false },
  ],
  nb_rpms_per_arch: { x86_64: 1200, aarch64: 1100 },
};

export function slugify(text) {
  return (
    String(text ?? '')
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '') || 'object'
  );
}

// A value of a record by a dotted path ("parent.id").
export function pick(record, dotted) {
  let v = record;
  for (const k of dotted.split('.')) {
    if (v === null || typeof v !== 'object') return undefined;
    v = v[k];
  }
  return v;
}

function wildcard(pattern) {
  const re = pattern.replace(/[.+?^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*');
  return new RegExp('^' + re + '$', 's');
}

// One condition of the filter language: key, operator, value.
function condition(text) {
  const m = /^([A-Za-z0-9_.]+)(<~>|~=|==|=)(.*)$/s.exec(text.trim());
  if (!m) return () => false;
  const [, key, op, value] = m;
  const like = op === '~=' ? wildcard(value) : null; // made once per filter, not once per record
  return (r) => {
    const v = pick(r, key);
    const s = v === undefined || v === null ? '' : String(v);
    switch (op) {
      case '=':
      case '==':
        return s === value;
      case '~=':
        return like.test(s);
      case '<~>':
        return value.split(',').includes(s);
    }
    return false;
  };
}

// The factory's filter texts: conditions joined by " AND " and " OR " (AND binds tighter).
export function filterOf(text) {
  if (!text) return () => true;
  const alternatives = text.split(' OR ').map((alt) => alt.split(' AND ').map(condition));
  return (r) => alternatives.some((conds) => conds.every((c) => c(r)));
}

// A collection of records (objects with `id`, usually `slug`) in insertion order.
export class Store {
  constructor(records = []) {
    this.items = [...records];
  }
  add(record) {
    const r = { id: uuid(), created_at: now(), updated_at: now(), ...record };
    this.items.push(r);
    return r;
  }
  get(idOrSlug) {
    return this.items.find((r) => String(r.id) === idOrSlug || (r.slug !== undefined && r.slug === idOrSlug));
  }
  update(idOrSlug, patch) {
    const r = this.get(idOrSlug);
    if (r) Object.assign(r, patch, { id: r.id, updated_at: now() });
    return r;
  }
  remove(idOrSlug) {
    const r = this.get(idOrSlug);
    if (r) this.items.splice(this.items.indexOf(r), 1);
    return r;
  }
  filter(keep) {
    return this.items.filter(keep);
  }
}

// The factory's paging envelope of a list, as the query's page and per_page ask (page 1, 50 per
// page by default); `ordered` adds order_by and filter_by.
export function page(all, query, { ordered = false } = {}) {
  const p = Math.max(1, parseInt(query.get('page') ?? '1', 10) || 1);
  const per = Math.max(1, parseInt(query.get('per_page') ?? '50', 10) || 50);
  const env = { data: all.slice((p - 1) * per, p * per), page: p, per_page: per, reverse: false };
  if (ordered) Object.assign(env, { order_by: 'created_at', filter_by: query.get('filters') ?? '' });
  env.total_entries = all.length;
  return env;
}

// The list of `store` under the query's filters.
export function listed(items, query) {
  return items.filter(filterOf(query.get('filters')));
}

// Looks an object up or answers 404 (the factory's "not found" reply); returns undefined then.
export function found(c, store, key, what) {
  const r = store.get(key);
  if (!r) c.error(404, `${what} not found`);
  return r;
}

// The types asked by a list request ("standard" when none).
export function typesOf(query) {
  return (query.get('type') || 'standard').split(',');
}

// A body field that must be there, or 400.
export function needBody(c) {
  if (c.json_ === null || c.json_ === undefined) {
    c.error(400, 'invalid body');
    return false;
  }
  return true;
}

export const clone = (v) => JSON.parse(JSON.stringify(v));

// Announces a change as the factory does: the event `name` about `data` goes to every client of
// the event channel whose session registered that name (POST /events/register), and to no other
// (factory.announce, where a test may hold, delay or replace it). Returns how many clients it
// went to, or a promise of that number while a test's hook decides.
export function notify(c, name, data) {
  return c.factory.announce({ time: now(), fromUserID: ME.id, sessionID: c.sid, type: name, data: clone(data) });
}

// The parts of a multipart/form-data body: [{name, filename, content (Buffer)}].
export function multipartParts(c) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(c.headers['content-type'] ?? '');
  if (!m) return [];
  const dash = Buffer.from('--' + (m[1] ?? m[2]).trim());
  const buf = c.body;
  const parts = [];
  let pos = buf.indexOf(dash);
  while (pos >= 0) {
    pos += dash.length;
    if (buf.subarray(pos, pos + 2).toString() !== '\r\n') break;
    const headEnd = buf.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) break;
    const head = buf.subarray(pos, headEnd).toString('utf8');
    const next = buf.indexOf(Buffer.concat([Buffer.from('\r\n'), dash]), headEnd + 4);
    if (next < 0) break;
    parts.push({
      name: /\bname="([^"]*)"/.exec(head)?.[1] ?? null,
      filename: /\bfilename="([^"]*)"/.exec(head)?.[1] ?? null,
      content: buf.subarray(headEnd + 4, next),
    });
    pos = next + 2;
  }
  return parts;
}

// A one-entry ustar archive, gzipped: what the factory hands out as a packaging-files archive.
export function tarGz(zlib, name, content) {
  const data = Buffer.from(content);
  const header = Buffer.alloc(512);
  header.write(name, 0, 100);
  header.write('0000644\0', 100);
  header.write('0000000\0', 108);
  header.write('0000000\0', 116);
  header.write(data.length.toString(8).padStart(11, '0') + '\0', 124);
  header.write(Math.floor(Date.now() / 1000).toString(8).padStart(11, '0') + '\0', 136);
  header.write('        ', 148);
  header.write('0', 156);
  header.write('ustar\0' + '00', 257);
  let sum = 0;
  for (const b of header) sum += b;
  header.write(sum.toString(8).padStart(6, '0') + '\0 ', 148);
  const pad = Buffer.alloc((512 - (data.length % 512)) % 512);
  return zlib.gzipSync(Buffer.concat([header, data, pad, Buffer.alloc(1024)]));
}
