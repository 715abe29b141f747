// Board models, boards and deployments of the fake factory.
//
// A board created without a public key of its own gets a key pair from the factory: the private
// key goes out once, in the creation reply, and is never served again. Tests steer the next
// creations through state.boardCreation: { privateKey: text (possibly empty) in place of a
// generated key, slug: the slug the factory gives (any text, even one no name would give) }.
// A pre-authorised board is created "pending" and then announced "preauthorized".
import crypto from 'node:crypto';

import { DISTRO_REF, IDS, ME, NIL, Store, found, listed, needBody, notify, now, page, slugify, uuid } from './_lib.mjs';

function newModel(fields) {
  return {
    id: uuid(),
    name: fields.slug,
    external_id: '',
    obj_type: 'model-board',
    created_at: now(),
    updated_at: now(),
    category: 'DEV',
    archi: 'aarch64',
    virtual: false,
    model_board_type: 'physical',
    ...fields,
  };
}

function newBoard(model, fields) {
  const keys = crypto.generateKeyPairSync('ed25519');
  // A slug given is kept as it is, even one no name would give (tests steer it).
  const slug = typeof fields.slug === 'string' ? fields.slug : slugify(fields.name);
  return {
    id: uuid(),
    name: slug,
    obj_type: 'board',
    created_at: now(),
    updated_at: now(),
    user_creator_id: ME.id,
    user_creator_pseudo: ME.pseudo,
    category: model.category,
    model_board_id: model.id,
    model_name: model.name,
    device_type: model.name,
    model_board_type: model.model_board_type,
    ip: '',
    off: 'off',
    server_status: 'preauthorized',
    external_info: '',
    architecture: model.archi,
    distribution_id: DISTRO_REF.id,
    distribution_slug: DISTRO_REF.slug,
    mac_address: '',
    parent: { id: model.id, slug: model.slug, env_name: '', type: 'model-board', sub_type: null },
    full_data: true,
    public_key: keys.publicKey.export({ type: 'spki', format: 'pem' }),
    private_key: '',
    os: 'velnora',
    preauthorize: false,
    auths: [],
    ...fields,
    slug,
  };
}
const boardBrief = ({ public_key, private_key, os, preauthorize, auths, ...rest }) => ({ ...rest, full_data: false });
// What events carry: the whole record, never the private key.
const boardEvent = ({ private_key, ...rest }) => ({ ...rest, private_key: '' });

// Seeds a board (test set-up): under the board model of `model` (UUID or slug; rpi4 by default).
export function addBoard(state, fields = {}, model = IDS.modelRpi) {
  const m = state.modelBoards.get(model);
  const b = newBoard(m, { name: fields.slug, ...fields });
  state.boards.items.push(b);
  return b;
}

// Seeds a board model (test set-up).
export function addModel(state, fields = {}) {
  const m = newModel({ name: fields.slug, ...fields });
  state.modelBoards.items.push(m);
  return m;
}

const AUTH_STATUSES = ['pending', 'accepted', 'rejected', 'preauthorized'];

// The authentications of an update: the board's own, each answered at most once with a known
// status; anything else is refused, as the device-management server would.
function updatedAuths(c, b, auths) {
  if (!Array.isArray(auths)) return b.auths;
  const out = [];
  for (const a of auths) {
    const mine = b.auths.find((x) => x.id === a?.id);
    if (!mine) return void c.error(400, `authentication ${a?.id} is not listed for board ${b.slug}`);
    if (!AUTH_STATUSES.includes(a.status)) return void c.error(400, `invalid authentication status ${a.status}`);
    if (a.pubkey !== mine.pubkey) return void c.error(400, `the public key of authentication ${a.id} cannot change`);
    out.push({ ...mine, status: a.status });
  }
  if (out.length !== b.auths.length) return void c.error(400, 'every authentication of the board must be sent back');
  return out;
}

const BOARD_EDITABLE = ['name', 'ip', 'mac_address', 'external_info', 'distribution_id', 'distribution_slug', 'preauthorize', 'auths', 'os'];

export function initialState() {
  const rpi = newModel({ id: IDS.modelRpi, slug: 'rpi4', name: 'rpi4', external_id: 'raspberrypi,4-model-b', category: 'DEV', archi: 'aarch64' });
  const qemu = newModel({ slug: 'qemu-x86', name: 'qemu-x86', category: 'RTM', archi: 'x86_64', virtual: true, model_board_type: 'virtual' });
  const one = newBoard(rpi, { id: IDS.boardOne, slug: 'board-one', name: 'board-one', ip: '10.0.0.5', server_status: 'accepted' });
  const deployments = [
    ['2024-03-01T12:00:00+02:00', 'finished'],
    ['2024-01-15T08:00:00Z', 'finished'],
    ['2024-03-01T10:00:00Z', 'in_progress'],
  ].map(([t, status], i) => ({
    id: i === 0 ? IDS.deployment : uuid(),
    obj_type: 'deployment',
    created_at: t,
    updated_at: t,
    status,
    user_launcher_id: ME.id,
    user_launcher_pseudo: ME.pseudo,
    project_deployed: { id: IDS.releaseProject, slug: 'alpha-1-0', env_name: '', type: 'release-project', sub_type: null },
    nb_boards: 1,
    device_type: 'rpi4',
    full_data: true,
    name: `deployment ${i + 1}`,
    created_ts: t,
    finished_ts: status === 'finished' ? t : '0001-01-01T00:00:00Z',
    deployments_per_board: [{ board_id: IDS.boardOne, status: status === 'finished' ? 'success' : 'running', logs: 'installing hello\n' }],
  }));
  // Released projects start deployments (projects module); they are listed and read here.
  return { modelBoards: new Store([rpi, qemu]), boards: new Store([one]), deployments: new Store(deployments) };
}

const deploymentsOf = (c) => c.state.deployments;
const deploymentBrief = ({ name, created_ts, finished_ts, deployments_per_board, archi, rpms, ...rest }) => ({
  ...rest,
  deployments_per_board: deployments_per_board.map(({ logs, ...d }) => d),
  full_data: false,
});

function listDeployments(c) {
  let all = deploymentsOf(c).items;
  if (c.params.id !== undefined) {
    const r = found(c, c.state.releaseProjects, c.params.id, 'released project');
    if (!r) return;
    all = all.filter((d) => d.project_deployed.id === r.id);
  }
  // Newest first, as the factory lists them; only the page asked for is turned into list entries
  // (a factory of many deployments answers each page without reworking all of them).
  all = all.map((d) => [Date.parse(d.created_at), d]).sort((a, b) => b[0] - a[0]).map(([, d]) => d);
  const env = page(all, c.query, { ordered: true });
  env.data = env.data.map(deploymentBrief);
  c.json(200, env);
}

export const routes = [
  ['GET', '/model-boards', (c) => c.json(200, page(listed(c.state.modelBoards.items, c.query), c.query))],
  [
    'POST',
    '/model-boards',
    (c) => {
      if (!needBody(c)) return;
      const b = c.json_;
      if (!b.name) return c.error(400, 'a board model needs a name');
      const slug = b.slug || slugify(b.name);
      if (c.state.modelBoards.get(slug)) return c.error(400, `board model ${slug} already exists`);
      const m = newModel({ slug, name: b.name, external_id: b.external_id ?? '', category: b.category || 'DEV', archi: b.archi || 'x86_64', virtual: !!b.virtual, model_board_type: b.model_board_type || 'physical' });
      c.state.modelBoards.items.push(m);
      c.state.members.set(`model-boards/${m.id}`, []);
      c.json(200, m);
      notify(c, 'event:model-board-add', m);
    },
  ],
  [
    'GET',
    '/model-boards/:id',
    (c) => {
      const m = found(c, c.state.modelBoards, c.params.id, 'board model');
      if (m) c.json(200, m);
    },
  ],
  [
    'DELETE',
    '/model-boards/:id',
    (c) => {
      const m = found(c, c.state.modelBoards, c.params.id, 'board model');
      if (!m) return;
      if (c.state.boards.items.some((b) => b.model_board_id === m.id)) return c.error(400, `board model ${m.slug} still has boards`);
      c.state.modelBoards.remove(m.id);
      c.json(200, m);
      notify(c, 'event:model-board-delete', m);
    },
  ],
  [
    'POST',
    '/model-boards/:id/boards',
    (c) => {
      const m = found(c, c.state.modelBoards, c.params.id, 'board model');
      if (!m) return;
      if (!Array.isArray(c.json_) || c.json_.length === 0) return c.error(400, 'a list of boards is expected');
      const steer = c.state.boardCreation ?? {};
      const made = [];
      const keys = [];
      for (const b of c.json_) {
        if (!b?.name) return c.error(400, 'a board needs a name');
        const slug = steer.slug ?? (b.slug || slugify(b.name));
        if (c.state.boards.get(slug)) return c.error(400, `board ${b.name} already exists`);
        const fields = { name: b.name, slug };
        for (const k of BOARD_EDITABLE) if (b[k] !== undefined && b[k] !== null && b[k] !== '' && b[k] !== NIL) fields[k] = b[k];
        fields.server_status = 'pending';
        if (b.category) fields.category = b.category;
        let privateKey = '';
        if (b.public_key) {
          fields.public_key = b.public_key;
        } else {
          const pair = crypto.generateKeyPairSync('ed25519');
          fields.public_key = pair.publicKey.export({ type: 'spki', format: 'pem' });
          privateKey = steer.privateKey ?? pair.privateKey.export({ type: 'pkcs8', format: 'pem' });
        }
        made.push(newBoard(m, fields));
        keys.push(privateKey);
      }
      c.state.boards.items.push(...made);
      c.json(200, { data: made.map((b, i) => ({ ...b, private_key: keys[i] })), total_entries: made.length });
      for (const b of made) notify(c, 'event:board-add', boardEvent(b));
      for (const b of made.filter((x) => x.preauthorize)) {
        b.server_status = 'preauthorized';
        b.updated_at = now();
        notify(c, 'event:board-state-change', boardEvent(b));
      }
    },
  ],
  ['GET', '/boards', (c) => c.json(200, page(listed(c.state.boards.items, c.query).map(boardBrief), c.query))],
  [
    'GET',
    '/boards/:id',
    (c) => {
      const b = found(c, c.state.boards, c.params.id, 'board');
      if (b) c.json(200, b);
    },
  ],
  [
    'PUT',
    '/boards/:id',
    (c) => {
      const b = found(c, c.state.boards, c.params.id, 'board');
      if (!b || !needBody(c)) return;
      const auths = updatedAuths(c, b, c.json_.auths);
      if (!auths) return;
      for (const k of BOARD_EDITABLE) if (k !== 'auths' && c.json_[k] !== undefined && c.json_[k] !== null) b[k] = c.json_[k];
      b.auths = auths;
      b.updated_at = now();
      c.json(200, b);
      notify(c, 'event:board-state-change', boardEvent(b));
    },
  ],
  [
    'DELETE',
    '/boards/:id',
    (c) => {
      const b = found(c, c.state.boards, c.params.id, 'board');
      if (!b) return;
      c.state.boards.remove(b.id);
      c.json(200, { data: [b], total_entries: 1 });
      notify(c, 'event:board-delete', boardEvent(b));
    },
  ],
  ['GET', '/deployments', listDeployments],
  ['GET', '/release-projects/:id/deployments', listDeployments],
  [
    'GET',
    '/deployments/:id',
    (c) => {
      const d = found(c, deploymentsOf(c), c.params.id, 'deployment');
      if (!d) return;
      const { archi, rpms, ...reply } = d;
      c.json(200, reply);
    },
  ],
];
