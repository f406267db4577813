// The demo's loopback services on one host: the content service (the release builder's
// output, with Range support for resumed chunks), a status document for each server of
// the current channel, and a small account service with one demo player.
//
//   node tools/demo/server.mjs --root DIR [--port N] [--ready-file F]
//
// Prints "listening http://127.0.0.1:PORT/launcher/" once it accepts connections.
// Control (for the end-to-end test): POST /demo/publish?dir=NAME swaps the served
// release for the folder NAME beside the current root; GET /demo/requests returns the
// counts of chunk requests, bytes sent and sign-in requests.

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : dflt;
};
let root = path.resolve(opt('--root', '.'));
const port = Number(opt('--port', '0'));
const readyFile = opt('--ready-file', '');
const channelName = opt('--channel', 'test');

const PLAYER = {
  player_id: 1001,
  email: opt('--email', 'demo@morvane.test'),
  password: opt('--password', 'demo'),
  display_name: 'Демо-игрок',
  role: 'tester',
};
const sessions = new Set();
const counters = { chunk_requests: 0, chunk_bytes: 0, logins: 0 };

function accountView(token) {
  const v = {
    player_id: PLAYER.player_id,
    email: PLAYER.email,
    display_name: PLAYER.display_name,
    role: PLAYER.role,
    can_play: true,
    reason: '',
    window_open: true,
    window_until: '',
  };
  if (token) v.token = token;
  return JSON.stringify(v);
}

function send(res, status, body, type = 'text/plain; charset=utf-8') {
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

function readBody(req, limit = 64 * 1024) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const parts = [];
    req.on('data', (c) => {
      size += c.length;
      if (size > limit) reject(new Error('too large'));
      else parts.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}

function bearer(req) {
  const h = req.headers.authorization || '';
  return h.startsWith('Bearer ') ? h.slice(7) : '';
}

async function accounts(req, res, op) {
  if (op === 'me' && req.method === 'GET') {
    return sessions.has(bearer(req)) ? send(res, 200, accountView(), 'application/json') : send(res, 401, '');
  }
  if (req.method !== 'POST') return send(res, 405, '');
  if (op === 'logout') {
    sessions.delete(bearer(req));
    return send(res, 204, '');
  }
  let body;
  try {
    body = JSON.parse(await readBody(req));
  } catch {
    return send(res, 400, 'неверный запрос');
  }
  if (op === 'login' || op === 'register') {
    if (op === 'login') counters.logins++;
    if (op === 'register') {
      // The demo has one player: registering with its address signs it in.
      if (body.email !== PLAYER.email) return send(res, 409, 'в демо есть только игрок ' + PLAYER.email);
    }
    if (body.email !== PLAYER.email || body.password !== PLAYER.password) return send(res, 401, '');
    const token = crypto.randomBytes(24).toString('base64url');
    sessions.add(token);
    return send(res, 200, accountView(token), 'application/json');
  }
  send(res, 404, '');
}

function currentChannel() {
  try {
    return JSON.parse(fs.readFileSync(path.join(root, 'channels', channelName + '.json'), 'utf8'));
  } catch {
    return null;
  }
}

function status(res, serverId) {
  const ch = currentChannel();
  if (!ch || !(ch.servers || []).some((s) => s.id === serverId)) return send(res, 404, '');
  const now = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
  send(res, 200, JSON.stringify({
    schema: 1,
    server_id: serverId,
    version: ch.version,
    online: true,
    container_started_at: now,
    udp_listening: true,
    generated_at: now,
  }), 'application/json');
}

function staticFile(req, res, rel) {
  const parts = rel.split('/');
  if (parts.some((p) => p === '' || p === '.' || p === '..')) return send(res, 404, '');
  const file = path.join(root, ...parts);
  let st;
  try {
    st = fs.statSync(file);
  } catch {
    return send(res, 404, '');
  }
  if (!st.isFile()) return send(res, 404, '');
  let start = 0;
  let status = 200;
  const range = /^bytes=(\d+)-$/.exec(req.headers.range || '');
  if (range) {
    start = Number(range[1]);
    if (start >= st.size) {
      res.writeHead(416, { 'Content-Range': `bytes */${st.size}` });
      return res.end();
    }
    status = 206;
  }
  const headers = { 'Content-Length': st.size - start, 'Content-Type': 'application/octet-stream' };
  if (status === 206) headers['Content-Range'] = `bytes ${start}-${st.size - 1}/${st.size}`;
  res.writeHead(status, headers);
  if (req.method === 'HEAD') return res.end();
  if (rel.startsWith('chunks/')) {
    counters.chunk_requests++;
    counters.chunk_bytes += st.size - start;
  }
  fs.createReadStream(file, { start }).pipe(res);
}

const server = http.createServer(async (req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const p = url.pathname;
  try {
    if (p.startsWith('/svc/accounts/v1/launcher/')) return await accounts(req, res, p.slice(26));
    if (p.startsWith('/launcher/status/') && p.endsWith('.json')) return status(res, p.slice(17, -5));
    if (p.startsWith('/launcher/') && (req.method === 'GET' || req.method === 'HEAD')) {
      return staticFile(req, res, p.slice(10));
    }
    if (p === '/demo/publish' && req.method === 'POST') {
      const next = path.resolve(path.dirname(root), url.searchParams.get('dir') || '');
      if (path.dirname(next) !== path.dirname(root) || !fs.existsSync(next)) return send(res, 400, 'no such release');
      root = next;
      return send(res, 204, '');
    }
    if (p === '/demo/requests') return send(res, 200, JSON.stringify(counters), 'application/json');
    send(res, 404, '');
  } catch (e) {
    send(res, 500, String(e));
  }
});

server.listen(port, '127.0.0.1', () => {
  const line = `listening http://127.0.0.1:${server.address().port}/launcher/`;
  console.log(line);
  if (readyFile) fs.writeFileSync(readyFile, String(server.address().port));
});
