'use strict';
// Stands in for pkexec in the administrator-install test: hands the command to the test's
// helper that runs as root and ends with the command's status, as pkexec does once the user
// has agreed. Like pkexec it runs only an absolute program.
//   node pkexec_stand_in.js SOCKET PROGRAM ARGS...
const net = require('net');

const [socketPath, ...command] = process.argv.slice(2);
if (command.length === 0 || !command[0].startsWith('/')) process.exit(127);
const connection = net.connect(socketPath, () => connection.end(JSON.stringify(command)));
let answer = '';
connection.on('data', (d) => { answer += d; });
connection.on('end', () => {
  const { code, stderr } = JSON.parse(answer);
  process.stderr.write(stderr);
  process.exit(code);
});
connection.on('error', () => process.exit(127));
