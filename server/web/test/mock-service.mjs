#!/usr/bin/env node
// A stand-in for tolva-service's website API, in memory, for working on the
// page before the real service is at hand. Same command line: --port N
// (0 picks one and prints it as the first line), --web-root DIR.
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : dflt;
};
const port = Number(opt('--port', '8787'));
const webRoot = opt('--web-root', new URL('../dist', import.meta.url).pathname);

const users = new Map(); // email -> { password, rigs: Map }
const tokens = new Map(); // token -> email
const now = () => Math.floor(Date.now() / 1000);

function send(res, status, obj) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(obj));
}

async function body(req) {
  let s = '';
  for await (const c of req) s += c;
  try {
    const v = JSON.parse(s);
    return v && typeof v === 'object' ? v : null;
  } catch {
    return null;
  }
}

function parseSpeed(text) {
  const m = /^([0-9.]+) (H|kH|MH|GH)\/s$/.exec(String(text));
  return m ? Number(m[1]) * { H: 1, kH: 1e3, MH: 1e6, GH: 1e9 }[m[2]] : 0;
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

const server = createServer(async (req, res) => {
  const url = new URL(req.url, 'http://x');
  const path = url.pathname;
  if (!path.startsWith('/api/')) {
    const rel = normalize(path === '/' ? '/index.html' : path);
    try {
      const data = await readFile(join(webRoot, rel));
      res.writeHead(200, { 'Content-Type': types[extname(rel)] || 'application/octet-stream' });
      return res.end(data);
    } catch {
      return send(res, 404, { error: 'not found' });
    }
  }
  if (req.method === 'POST' && (path === '/api/login' || path === '/api/signup')) {
    const b = await body(req);
    if (!b || typeof b.email !== 'string' || typeof b.password !== 'string' || !b.email.includes('@') || !b.password)
      return send(res, 400, { error: 'Enter your e-mail and password.' });
    const u = users.get(b.email);
    if (path === '/api/signup') {
      if (u) return send(res, 409, { error: 'An account with this e-mail already exists.' });
      users.set(b.email, { password: b.password, rigs: new Map() });
    } else if (!u || u.password !== b.password) {
      return send(res, 401, { error: 'Wrong e-mail or password.' });
    }
    const token = randomBytes(32).toString('hex');
    tokens.set(token, b.email);
    return send(res, 200, { token });
  }
  const auth = /^Bearer ([0-9a-f]{64})$/.exec(req.headers.authorization || '');
  const email = auth && tokens.get(auth[1]);
  if (!email) return send(res, 401, { error: 'Please sign in.' });
  const user = users.get(email);
  if (req.method === 'GET' && path === '/api/me') return send(res, 200, { email });
  if (req.method === 'POST' && path === '/api/logout') {
    tokens.delete(auth[1]);
    return send(res, 200, { ok: true });
  }
  if (req.method === 'POST' && path === '/api/rig') {
    const b = await body(req);
    if (!b || typeof b.worker !== 'string') return send(res, 400, { error: 'bad report' });
    const rig = user.rigs.get(b.worker) || { pendingCmds: [], history: [] };
    rig.report = b;
    rig.lastSeen = now();
    const t = Math.floor(rig.lastSeen / 60) * 60;
    const last = rig.history[rig.history.length - 1];
    const hps = b.status === 'mining' ? parseSpeed(b.hashrate) : 0;
    if (last && last.t === t) Object.assign(last, { hps, status: b.status });
    else rig.history.push({ t, hps, status: b.status });
    user.rigs.set(b.worker, rig);
    const reply = { fee: { active: false, user: '', pct: 0 }, owedSecs: 0 };
    if (rig.pendingCmds.length) reply.cmd = rig.pendingCmds.shift();
    return send(res, 200, reply);
  }
  if (req.method === 'GET' && path === '/api/rigs') {
    const rigs = [...user.rigs.entries()].sort(([a], [b]) => (a < b ? -1 : 1))
      .map(([worker, r]) => ({ worker, lastSeen: r.lastSeen, report: r.report, pendingCmds: r.pendingCmds, history: r.history }));
    return send(res, 200, { now: now(), rigs });
  }
  if (req.method === 'POST' && path === '/api/rigs/command') {
    const b = await body(req);
    const ok = b && typeof b.worker === 'string' && typeof b.cmd === 'string'
      && /^(pause|resume|work:(50|60|70|80|90|100))$/.test(b.cmd);
    if (!ok) return send(res, 400, { error: 'Unknown command.' });
    const rig = user.rigs.get(b.worker);
    if (!rig) return send(res, 404, { error: 'No such rig.' });
    rig.pendingCmds.push(b.cmd);
    return send(res, 200, { ok: true, pendingCmds: rig.pendingCmds });
  }
  return send(res, 404, { error: 'not found' });
});

server.listen(port, '127.0.0.1', () => {
  console.log(server.address().port);
});
process.on('SIGTERM', () => server.close(() => process.exit(0)));
