// Memberships of projects, released projects, teams, board models and released images; teams,
// users and roles of the fake factory.
import { IDS, ME, NIL, Store, clone, found, listed, needBody, notify, now, page, slugify } from './_lib.mjs';
import { lookup } from './projects.mjs';

const ROLES = [
  { id: 'd0d0d0d0-0000-4000-8000-000000000001', name: 'Owner', label: 'owner', object: 'project' },
  { id: 'd0d0d0d0-0000-4000-8000-000000000002', name: 'Developer', label: 'developer', object: 'project' },
  { id: 'd0d0d0d0-0000-4000-8000-000000000003', name: 'Reader', label: 'reader', object: 'project' },
  { id: 'd0d0d0d0-0000-4000-8000-000000000004', name: 'Team owner', label: 'owner', object: 'team' },
  { id: 'd0d0d0d0-0000-4000-8000-000000000005', name: 'Team member', label: 'member', object: 'team' },
  { id: 'd0d0d0d0-0000-4000-8000-000000000006', name: 'Administrator', label: 'admin', object: 'platform' },
  { id: 'd0d0d0d0-0000-4000-8000-0000000000a1', name: 'Model owner', label: 'owner', object: 'model-board' },
  { id: 'd0d0d0d0-0000-4000-8000-0000000000a2', name: 'Model reader', label: 'reader', object: 'model-board' },
  { id: 'd0d0d0d0-0000-4000-8000-0000000000a3', name: 'Release owner', label: 'owner', object: 'release-image' },
  { id: 'd0d0d0d0-0000-4000-8000-0000000000a4', name: 'Release reader', label: 'reader', object: 'release-image' },
  { id: 'd0d0d0d0-0000-4000-8000-0000000000a5', name: 'Release owner', label: 'owner', object: 'release-project' },
  { id: 'd0d0d0d0-0000-4000-8000-0000000000a6', name: 'Release reader', label: 'reader', object: 'release-project' },
];

// What GET /roles/me answers, chosen per fake with the option `myRoles` (a name below or a list
// of roles) or later through state.myRoles. The default is the seed user's: owner of a project
// and administrator of the platform, which makes an administrator of nothing in particular.
export const MY_ROLES = {
  default: [ROLES[0], ROLES[5]],
  none: [],
  userAdmin: [ROLES[1], { id: 'd0d0d0d0-0000-4000-8000-000000000007', name: 'Users administrator', label: 'admin', object: 'user' }],
  projectAdmin: [{ id: 'd0d0d0d0-0000-4000-8000-000000000008', name: 'Projects administrator', label: 'admin', object: 'project' }],
  superAdmin: [{ id: 'd0d0d0d0-0000-4000-8000-000000000009', name: 'Super administrator', label: 'superAdmin', object: 'platform' }],
};

function user(fields) {
  return {
    email: `${fields.pseudo}@velnora.test`,
    firstname: '',
    lastname: '',
    cookie_accepted: null,
    obj_type: 'user',
    full_data: true,
    created_at: now(),
    updated_at: now(),
    email_checked: true,
    phone: '',
    disabled: false,
    ...fields,
  };
}

// The collection behind each kind of object that has members.
const OWNERS = {
  projects: 'projects',
  'release-projects': 'releaseProjects',
  teams: 'teams',
  'model-boards': 'modelBoards',
  'release-images': 'releaseImages',
};
const OBJECT_TYPE = { projects: 'project', 'release-projects': 'release-project', teams: 'team', 'model-boards': 'model-board', 'release-images': 'release-image' };

// A user or a team (a record with obj_type "team") as a member of an object. A team is known
// among members by its name.
export function memberOf(u, objectType, objectId, roles, status = 'accepted') {
  const team = u.obj_type === 'team';
  return {
    id: u.id,
    pseudo: team ? u.name : u.pseudo,
    firstname: team ? null : u.firstname || null,
    lastname: team ? null : u.lastname || null,
    object_type: objectType,
    object_id: objectId,
    type: team ? 'team' : 'user',
    roles: clone(roles),
    invitation_status: status,
  };
}

export function initialState(opts = {}) {
  const me = user({ id: ME.id, pseudo: ME.pseudo, firstname: ME.firstname, lastname: ME.lastname, email: ME.email });
  const ada = user({ id: IDS.userAda, pseudo: 'ada', firstname: 'Ada', lastname: 'Lovelace' });
  const bob = user({ id: IDS.userBob, pseudo: 'Bob', firstname: 'Bob', lastname: 'Builder' });
  const carol = user({ id: '66666666-6666-4666-8666-333333333333', pseudo: 'carol', firstname: 'Carol' });
  const ops = {
    id: IDS.teamOps,
    slug: 'ops',
    name: 'Ops',
    obj_type: 'team',
    created_at: now(),
    updated_at: now(),
    status: 'public',
    description: 'the operations team',
    user_creator_id: ME.id,
    user_creator_pseudo: ME.pseudo,
    nb_user_members: 2,
  };
  const owner = [ROLES[0]];
  const members = new Map([
    [`projects/${IDS.projectAlpha}`, [memberOf(me, 'project', IDS.projectAlpha, owner), memberOf(ada, 'project', IDS.projectAlpha, [ROLES[1]])]],
    [`teams/${IDS.teamOps}`, [memberOf(me, 'team', IDS.teamOps, [ROLES[3]]), memberOf(bob, 'team', IDS.teamOps, [ROLES[4]])]],
    [`release-projects/${IDS.releaseProject}`, [memberOf(me, 'release-project', IDS.releaseProject, [ROLES[10]])]],
    [`model-boards/${IDS.modelRpi}`, [memberOf(me, 'model-board', IDS.modelRpi, [ROLES[6]])]],
    [`release-images/${IDS.releaseImage}`, [memberOf(me, 'release-image', IDS.releaseImage, [ROLES[8]])]],
  ]);
  const mine = opts.myRoles ?? 'default';
  const myRoles = clone(Array.isArray(mine) ? mine : MY_ROLES[mine]);
  return { users: new Store([me, ada, bob, carol]), teams: new Store([ops]), members, roles: clone(ROLES), myRoles };
}

// A user by UUID or pseudo.
const userBy = (c, m) => (m.id && m.id !== NIL && c.state.users.get(m.id)) || c.state.users.items.find((u) => u.pseudo === m.pseudo);
// A user or a team, as a member record names it.
const principalBy = (c, m) =>
  userBy(c, m) || (m.id && m.id !== NIL && c.state.teams.get(m.id)) || c.state.teams.items.find((t) => t.name === m.pseudo);

const userMembers = (list) => list.filter((m) => m.type === 'user').length;

function owning(c) {
  const kind = c.params.kind;
  const store = c.state[OWNERS[kind]];
  if (!store) {
    c.error(404, 'invalid endpoint');
    return null;
  }
  const obj = found(c, store, c.params.id, OBJECT_TYPE[kind]);
  if (!obj) return null;
  const key = `${kind}/${obj.id}`;
  if (!c.state.members.has(key)) c.state.members.set(key, []);
  return { kind, obj, list: c.state.members.get(key) };
}

// The members, or with to_invite the enabled users and the teams (never the object itself) that
// are not members yet.
function membersGet(c) {
  const o = owning(c);
  if (!o) return;
  let all;
  if (c.query.get('to_invite') === 'true') {
    const taken = new Set(o.list.map((m) => m.id));
    const users = c.state.users.items.filter((u) => !u.disabled);
    const teams = c.state.teams.items.filter((t) => t.id !== o.obj.id);
    all = [...users, ...teams].filter((p) => !taken.has(p.id)).map((p) => memberOf(p, OBJECT_TYPE[o.kind], o.obj.id, [], ''));
  } else {
    all = o.list;
  }
  c.json(200, page(listed(all, c.query), c.query, { ordered: true }));
}

// Every listed member gets the listed roles: a new one is added, a current one has its roles
// replaced, and one listed without a role is removed. Members not listed stay as they are. The
// reply is the listed members as they now stand (the removed ones left out).
function membersPut(c) {
  const o = owning(c);
  if (!o) return;
  if (!Array.isArray(c.json_)) return c.error(400, 'a list of members is expected');
  const who = [];
  for (const m of c.json_) {
    const p = principalBy(c, m ?? {});
    if (!p) return c.error(400, `unknown user or team ${m?.pseudo ?? m?.id}`);
    who.push(p);
  }
  const type = OBJECT_TYPE[o.kind];
  const reply = [];
  const events = [];
  c.json_.forEach((m, i) => {
    const roles = (m.roles ?? []).map((r) => c.state.roles.find((x) => x.id === r.id || (x.label === r.label && x.object === r.object)) ?? r);
    const at = o.list.findIndex((x) => x.id === who[i].id);
    if (roles.length === 0) {
      if (at >= 0) events.push(['event:member-delete', o.list.splice(at, 1)[0]]);
      return;
    }
    if (at >= 0) {
      o.list[at].roles = clone(roles);
      reply.push(o.list[at]);
      events.push(['event:member-state-change', o.list[at]]);
    } else {
      const added = memberOf(who[i], type, o.obj.id, roles, m.invitation_status || 'accepted');
      o.list.push(added);
      reply.push(added);
      events.push(['event:member-add', added]);
    }
  });
  if (o.kind === 'teams') o.obj.nb_user_members = userMembers(o.list);
  c.json(200, reply);
  for (const [name, m] of events) notify(c, name, m);
}

function membersBye(c) {
  const o = owning(c);
  if (!o) return;
  const i = o.list.findIndex((m) => m.id === ME.id);
  if (i < 0) return c.error(400, `${ME.pseudo} is not a member`);
  const gone = o.list.splice(i, 1)[0];
  if (o.kind === 'teams') o.obj.nb_user_members = userMembers(o.list);
  c.send(200, 'bye', { 'Content-Type': 'text/plain' });
  notify(c, 'event:member-delete', gone);
}

const TEAM_FIELDS = ['name', 'description', 'status'];

const VISIBILITIES = ['public', 'private'];

function teamCreate(c) {
  if (!needBody(c)) return;
  const b = c.json_;
  if (!b.name) return c.error(400, 'a team needs a name');
  if (b.status && !VISIBILITIES.includes(b.status)) return c.error(400, `invalid team status ${b.status}`);
  const slug = b.slug || slugify(b.name);
  if (c.state.teams.get(slug)) return c.error(400, `team ${slug} already exists`);
  const t = c.state.teams.add({
    slug,
    name: b.name,
    obj_type: 'team',
    status: b.status || 'public',
    description: b.description ?? '',
    user_creator_id: ME.id,
    user_creator_pseudo: ME.pseudo,
    nb_user_members: 1,
  });
  c.state.members.set(`teams/${t.id}`, [memberOf(c.state.users.get(ME.id), 'team', t.id, [c.state.roles[3]])]);
  c.json(200, t);
  notify(c, 'event:team-add', t);
}

// The whole team is sent back: its name must stay set, its description may be emptied.
function teamUpdate(c) {
  const t = found(c, c.state.teams, c.params.id, 'team');
  if (!t || !needBody(c)) return;
  const b = c.json_;
  if (b.name !== undefined && !b.name) return c.error(400, 'a team needs a name');
  if (b.status !== undefined && !VISIBILITIES.includes(b.status)) return c.error(400, `invalid team status ${b.status}`);
  for (const k of TEAM_FIELDS) if (b[k] !== undefined) t[k] = b[k];
  t.updated_at = now();
  c.json(200, t);
  notify(c, 'event:team-state-change', t);
}

function invite(c) {
  const t = found(c, c.state.teams, c.params.id, 'team');
  if (!t || !needBody(c)) return;
  const m = c.json_;
  const p = principalBy(c, m);
  if (!p) return c.error(400, `unknown user or team ${m.pseudo ?? m.id}`);
  if (p.id === t.id) return c.error(400, 'a team cannot join itself');
  const key = `teams/${t.id}`;
  if (!c.state.members.has(key)) c.state.members.set(key, []);
  const list = c.state.members.get(key);
  let invited = 0;
  if (!list.some((x) => x.id === p.id)) {
    list.push(memberOf(p, 'team', t.id, m.roles?.length ? m.roles : [c.state.roles[4]], 'pending'));
    invited = 1;
    t.nb_user_members = userMembers(list);
  }
  const result = { nb_invited_user: invited, team: t };
  c.json(200, result);
  if (invited) notify(c, 'event:team-invitation-sent', result);
}

const USER_FIELDS = ['email', 'firstname', 'lastname', 'phone', 'cookie_accepted'];

function userCreate(c) {
  if (!needBody(c)) return;
  const b = c.json_;
  if (!b.pseudo) return c.error(400, 'a user needs a pseudo');
  if (c.state.users.items.some((u) => u.pseudo === b.pseudo)) return c.error(400, `user ${b.pseudo} already exists`);
  const fields = { pseudo: b.pseudo };
  for (const k of USER_FIELDS) if (b[k] !== undefined) fields[k] = b[k];
  const u = c.state.users.add(user(fields));
  c.json(200, u);
  notify(c, 'event:user-add', u);
}

function userUpdateMe(c) {
  const u = c.state.users.get(ME.id);
  if (!needBody(c)) return;
  for (const k of USER_FIELDS) if (c.json_[k] !== undefined) u[k] = c.json_[k];
  u.updated_at = now();
  c.json(200, u);
  notify(c, 'event:user-state-change', u);
}

// The factory switches the account's state whichever way it is; one event for both directions.
function userSwitch(c) {
  const u = userBy(c, { id: c.params.id, pseudo: c.params.id });
  if (!u) return c.error(404, 'user not found');
  u.disabled = !u.disabled;
  u.updated_at = now();
  c.json(200, u);
  notify(c, 'event:user-disable', u);
}

const kindRoute = (method, suffix, fn) => [method, `/:kind/:id/${suffix}`, fn];

export const routes = [
  kindRoute('GET', 'members', membersGet),
  kindRoute('PUT', 'members', membersPut),
  kindRoute('PUT', 'members-bye', membersBye),
  ['GET', '/teams', (c) => c.json(200, page(listed(c.state.teams.items, c.query), c.query))],
  ['POST', '/teams', teamCreate],
  [
    'GET',
    '/teams/:id',
    (c) => {
      // By UUID, slug-UUID, the first 8 digits of the UUID or the slug, as the factory reads it.
      const t = lookup(c.state.teams.items, c.params.id);
      if (!t) return c.error(404, 'team not found');
      c.json(200, t);
    },
  ],
  ['PUT', '/teams/:id', teamUpdate],
  [
    'DELETE',
    '/teams/:id',
    (c) => {
      const t = found(c, c.state.teams, c.params.id, 'team');
      if (!t) return;
      c.state.teams.remove(t.id);
      c.state.members.delete(`teams/${t.id}`);
      c.json(200, t);
      notify(c, 'event:team-delete', t);
    },
  ],
  ['POST', '/teams/:id/members/invitation', invite],
  ['GET', '/users', (c) => c.json(200, page(listed(c.state.users.items, c.query), c.query))],
  ['POST', '/users', userCreate],
  ['GET', '/users/me', (c) => c.json(200, c.state.users.get(ME.id))],
  ['PUT', '/users/me', userUpdateMe],
  ['PUT', '/users/:id/enable-disable', userSwitch],
  ['GET', '/roles/me', (c) => c.json(200, { data: c.state.myRoles, page: 1, per_page: c.state.myRoles.length, reverse: false, total_entries: c.state.myRoles.length })],
  [
    'GET',
    '/roles',
    (c) => {
      const type = c.query.get('object_type');
      c.json(200, page(c.state.roles.filter((r) => !type || r.object === type), c.query));
    },
  ],
];
