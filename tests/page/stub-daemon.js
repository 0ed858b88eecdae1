'use strict';
// Stand-in with the sample daemon's interface until it lands; removed afterwards.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

async function startSampleDaemon({ port = 0, host = '127.0.0.1', token = 'tok' } = {}) {
  const state = { down: false, slowMs: 0, status500: false, nonJson: false, ingestRunning: false };
  const d = { token, requests: [], lastIngestAt: new Date().toISOString() };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      if (state.down) { req.socket.destroy(); return; }
      const u = new URL(req.url, 'http://x');
      d.requests.push({ method: req.method, path: req.url, pathname: u.pathname, query: Object.fromEntries(u.searchParams), body, at: Date.now() });
      const send = (status, obj) => {
        res.writeHead(status, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
        res.end(typeof obj === 'string' ? obj : JSON.stringify(obj));
      };
      setTimeout(() => {
        if (state.status500) return send(500, { error: 'boom' });
        if (state.nonJson) return send(200, '<html>nope</html>');
        if (u.pathname === '/status') return send(200, { version: '1.0.0', lastIngestAt: d.lastIngestAt, ingesting: state.ingestRunning });
        if (u.searchParams.get('token') !== d.token) return send(403, { error: 'bad token' });
        if (u.pathname === '/config' && req.method === 'POST') return send(400, { error: 'nothing to change' });
        return send(200, {});
      }, state.slowMs);
    });
  });
  await new Promise((r) => server.listen(port, host, r));
  d.port = server.address().port;
  d.url = `http://${host}:${d.port}`;
  d.set = async (o) => { Object.assign(state, o); };
  d.rotateToken = (t) => { d.token = t; };
  d.newDay = () => {};
  d.finishIngest = () => { d.lastIngestAt = new Date().toISOString(); };
  d.writeConfig = (dir, extra = {}) => {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ daemon_token: d.token, ...extra }));
  };
  d.stop = () => new Promise((r) => { server.closeAllConnections(); server.close(r); });
  return d;
}
module.exports = { startSampleDaemon };
