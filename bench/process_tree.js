'use strict';
// The processes of a program under test, read from /proc: shared by the desktop benchmarks.
const fs = require('node:fs');

const readOr = (file, fallback) => {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return fallback; // the process is gone meanwhile
  }
};

// The process and every process below it (the WebKit web and network processes).
function processTree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readOr(`/proc/${entry}/stat`, null);
    if (!stat) continue;
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const all = [];
  const walk = (pid) => {
    all.push(pid);
    for (const c of children.get(pid) || []) walk(c);
  };
  walk(root);
  return all;
}

module.exports = { readOr, processTree };
