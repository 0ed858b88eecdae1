// The reference side of the differential URL test: one JSON array [input, base or null] per
// line on standard input; one JSON line per case on standard output, the href Node's URL
// gives or null when it throws.
'use strict';

const chunks = [];
process.stdin.on('data', (chunk) => chunks.push(chunk));
process.stdin.on('end', () => {
  const lines = Buffer.concat(chunks).toString('utf8').split('\n').filter((line) => line !== '');
  const answers = lines.map((line) => {
    const [input, base] = JSON.parse(line);
    try {
      return JSON.stringify(new URL(input, base ?? undefined).href);
    } catch {
      return 'null';
    }
  });
  process.stdout.write(answers.map((answer) => answer + '\n').join(''));
});
