'use strict';
// A small HTTPS server for the updater tests. It answers from a routes file that it reads
// afresh on every request, so a test changes the answers without restarting it:
//   { "/latest.json": { "status": 200, "file": "/tmp/…/latest.json", "type": "application/json" },
//     "/moved": { "status": 302, "location": "http://127.0.0.1:1/x" },
//     "/held": { "file": "…", "hold_until": "/tmp/…/go" } }
// Prints its port on the first line of standard output; every request's path and Accept
// header are appended to the log file as JSON lines.
//   node https_server.js CERT KEY ROUTES LOG
const fs = require('fs');
const https = require('https');

const [cert, key, routesFile, logFile] = process.argv.slice(2);
const server = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, (req, res) => {
  fs.appendFileSync(logFile, JSON.stringify({ path: req.url, accept: req.headers.accept || '' }) + '\n');
  let routes = {};
  try { routes = JSON.parse(fs.readFileSync(routesFile, 'utf8')); } catch (_) { /* no routes yet */ }
  const route = routes[req.url.split('?')[0]];
  if (!route) { res.writeHead(404, { 'content-type': 'text/plain' }); res.end('not found'); return; }
  const headers = { 'content-type': route.type || 'application/octet-stream' };
  if (route.location) headers.location = route.location;
  const answer = () => {
    res.writeHead(route.status || 200, headers);
    res.end(route.file ? fs.readFileSync(route.file) : '');
  };
  // hold_until holds the answer until that file exists: the test creates it once it has seen
  // what must come first, however long that took.
  if (!route.hold_until || fs.existsSync(route.hold_until)) { answer(); return; }
  const poll = setInterval(() => {
    if (!fs.existsSync(route.hold_until)) return;
    clearInterval(poll);
    answer();
  }, 50);
});
server.listen(0, '127.0.0.1', () => { process.stdout.write(server.address().port + '\n'); });
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
