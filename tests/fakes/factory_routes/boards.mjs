// Board models, boards and deployments of the fake factory.
import crypto from 'node:crypto';

import { DISTRO_REF, IDS, ME, NIL, Store, found, listed, needBody, now, page, slugify, uuid } from './_lib.mjs';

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
  const slug = fields.slug || slugify(fields.name);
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
  // Newest first, as the factory lists them.
  all = [...all].sort((a, b) => Date.parse(b.created_at) - Date.parse(a.created_at));
  c.json(200, page(all.map(deploymentBrief), c.query, { ordered: true }));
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
    },
  ],
  [
    'POST',
    '/model-boards/:id/boards',
    (c) => {
      const m = found(c, c.state.modelBoards, c.params.id, 'board model');
      if (!m) return;
      if (!Array.isArray(c.json_) || c.json_.length === 0) return c.error(400, 'a list of boards is expected');
      const made = [];
      for (const b of c.json_) {
        if (!b?.name) return c.error(400, 'a board needs a name');
        if (c.state.boards.get(b.slug || slugify(b.name))) return c.error(400, `board ${b.name} already exists`);
        const fields = { name: b.name, slug: b.slug || slugify(b.name) };
        for (const k of BOARD_EDITABLE) if (b[k] !== undefined && b[k] !== null && b[k] !== '' && b[k] !== NIL) fields[k] = b[k];
        made.push(newBoard(m, fields));
      }
      c.state.boards.items.push(...made);
      c.json(200, { data: made, total_entries: made.length });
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
      for (const k of BOARD_EDITABLE) if (c.json_[k] !== undefined && c.json_[k] !== null) b[k] = c.json_[k];
      b.updated_at = now();
      c.json(200, b);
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
