// Code audits of the fake factory, and the hosts of result files: the catalogue of audit tools,
// the audit request of a build with the audit's life afterwards (its state changes announced as
// "event:audit-state-change" to the sessions that registered it, as the steps of
// state.auditSteps say), one audit with its logs and results, and the files behind every
// base_url: on the factory itself (GET /api/v1/artefacts/<path>, behind the token like any other
// route) or on a host of another origin (startArtefactHost). Each file has its own status.
// These routes come before those of builds.mjs and answer the same paths.
import http from 'node:http';

import { auditBrief, newAudit } from './builds.mjs';
import { clone, found, needBody, notify, now } from './_lib.mjs';

// The factory's catalogue. "cppcheck" is in two items: the first one's type counts.
export const CATALOGUE = {
  audit: [
    {
      type: 'code',
      entry: {
        category: 'security',
        tools: [
          {
            language: 'c',
            tools: [
              { name: 'flawfinder', summary: 'C/C++ source scanner', version: '2.0.19' },
              { name: 'cppcheck', summary: 'static analysis', version: '2.13' },
            ],
          },
          { language: 'python', tools: [{ name: 'bandit', summary: 'Python security linter', version: '1.7.5' }] },
        ],
      },
    },
    {
      type: 'license',
      entry: { category: 'compliance', tools: [{ language: 'any', tools: [{ name: 'scancode', summary: 'licence scanner', version: '32.0' }, { name: 'cppcheck', summary: 'again', version: '0' }] }] },
    },
  ],
};

// The detailed results of a closed audit of one tool.
export function codeResults(type, tool) {
  const report = (n) => ({ CRITICAL: n, HIGH: n + 1, INFO: n + 2, LOW: n + 3, MEDIUM: n + 4, UNKNOWN: n + 5, TOTAL: 6 * n + 15 });
  return [{ type, entry: { analyze: [{ tool, report: report(1) }], report: report(2) } }];
}

// What happens to an audit after its request, one step after the other: a patch of the record,
// announced with its state change after delayMs. The default: building, then closed with results.
export const DEFAULT_STEPS = [
  { delayMs: 30, patch: { status: 'building' } },
  { delayMs: 30, patch: { status: 'closed', total_nb: 3, success_nb: 2, failed_nb: 1, skipped_nb: 0, full_data: true }, results: true },
];

export function initialState() {
  return { auditSteps: DEFAULT_STEPS, artefacts: new Map() };
}

// A file of a result host: its body and the status it is answered with.
export const artefact = (content, status = 200) => ({ content: Buffer.from(content), status });

function serveFile(files, rawPath, send) {
  let key;
  try {
    key = decodeURIComponent(rawPath);
  } catch {
    key = rawPath;
  }
  const f = files.get(key);
  if (!f) return send(404, JSON.stringify({ error: `no file ${key}` }), { 'Content-Type': 'application/json' });
  if (f.status !== 200) return send(f.status, JSON.stringify({ error: `file ${key} unavailable` }), { 'Content-Type': 'application/json' });
  return send(200, f.content, { 'Content-Type': 'application/octet-stream' });
}

// A result host of its own origin (another port of 127.0.0.1): files keyed by their decoded
// path ("/tasks/1000/build.log"); every request is logged with its headers.
export async function startArtefactHost() {
  const files = new Map();
  const log = [];
  const server = http.createServer((req, res) => {
    log.push({ method: req.method, url: req.url, headers: req.headers });
    const path = req.url.split('?')[0];
    serveFile(files, path, (status, body, headers) => {
      res.writeHead(status, headers);
      res.end(body);
    });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const url = `http://127.0.0.1:${server.address().port}`;
  return { url, files, log, close: () => new Promise((ok) => server.close(ok)) };
}

// The base address of the factory's own result files, as the client reached it.
export const ownBase = (c, path) => `http://${c.req.headers.host}/api/v1/artefacts/${path}`;

function requestAudit(c) {
  const b = found(c, c.state.builds, c.params.id, 'build');
  if (!b || !needBody(c)) return;
  const item = c.json_.audit?.[0];
  if (!item || !Array.isArray(item.entry?.tools)) return c.error(400, 'an audit request names its tools');
  const a = newAudit(c.state, b, c.json_);
  a.full_data = false;
  a.result = { audit: [] };
  a.base_url = ownBase(c, `audits/${a.id}`);
  a.logs = ['audit.log', 'reports/tool.json', 'summary.txt'];
  for (const name of a.logs) c.state.artefacts.set(`audits/${a.id}/${name}`, artefact(`${name} of audit ${a.id}\n`));
  c.json(200, auditBrief(a));
  notify(c, 'event:audit-add', a);
  let at = 0;
  for (const step of c.state.auditSteps) {
    at += step.delayMs ?? 0;
    setTimeout(() => {
      Object.assign(a, clone(step.patch ?? {}), { updated_at: now() });
      if (step.results) a.result = { audit: codeResults(item.type, item.entry.tools[0]) };
      notify(c, step.event ?? 'event:audit-state-change', step.data ?? a);
    }, at);
  }
}

export const routes = [
  ['GET', '/audits/list', (c) => c.json(200, CATALOGUE)],
  ['POST', '/builds/:id/audits', requestAudit],
  [
    'GET',
    '/audits/:id',
    (c) => {
      const a = found(c, c.state.audits, c.params.id, 'audit');
      if (a) c.json(200, a);
    },
  ],
  ['GET', /^\/artefacts\/.+/, (c) => serveFile(c.state.artefacts, c.path.slice('/artefacts/'.length), c.send)],
];
