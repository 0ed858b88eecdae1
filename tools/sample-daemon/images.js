'use strict';
// Pictures the daemon renders itself: the share card (a real PNG) and the invite's QR-style SVG.

const zlib = require('node:zlib');
const { seededRandom } = require('./seeded');

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function encodePng(width, height, rgb) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // truecolour
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const CARD_W = 600;
const CARD_H = 315;
const BG = [0x12, 0x14, 0x19];
const ACCENT = [0xf5, 0xb9, 0x42];
const BAR = [0x4f, 0x9d, 0xff];
const FAINT = [0x2a, 0x2e, 0x37];

// A "my day in code" card: one bar per project, as long as its active time, dots for its commits.
function shareCardPng(facts) {
  const rgb = Buffer.alloc(CARD_W * CARD_H * 3);
  const fill = (x0, y0, w, h, [r, g, b]) => {
    for (let y = Math.max(0, y0); y < Math.min(CARD_H, y0 + h); y++) {
      for (let x = Math.max(0, x0); x < Math.min(CARD_W, x0 + w); x++) {
        const i = (y * CARD_W + x) * 3;
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
      }
    }
  };
  fill(0, 0, CARD_W, CARD_H, BG);
  fill(0, 0, CARD_W, 8, ACCENT);
  const projects = facts.projects.slice(0, 5);
  const longest = Math.max(1, ...projects.map((p) => p.active_minutes));
  projects.forEach((p, i) => {
    const y = 48 + i * 50;
    fill(40, y, CARD_W - 80, 22, FAINT);
    fill(40, y, Math.max(6, Math.round(((CARD_W - 80) * p.active_minutes) / longest)), 22, BAR);
    for (let c = 0; c < Math.min(p.commits_n, 40); c++) fill(40 + c * 13, y + 28, 8, 8, ACCENT);
  });
  return encodePng(CARD_W, CARD_H, rgb);
}

const QR_SIZE = 29;
const QUIET = 4;

// Drawn like a QR code (finder and timing patterns, data modules from the link) but not encoded
// to the QR standard: the sample has no phone to scan it, only a page that must insert SVG markup.
function qrSvg(text) {
  const rng = seededRandom(`qr:${text}`);
  const dark = Array.from({ length: QR_SIZE }, () => Array(QR_SIZE).fill(false));
  const reserved = Array.from({ length: QR_SIZE }, () => Array(QR_SIZE).fill(false));
  const finder = (ox, oy) => {
    for (let y = -1; y <= 7; y++) {
      for (let x = -1; x <= 7; x++) {
        const px = ox + x;
        const py = oy + y;
        if (px < 0 || py < 0 || px >= QR_SIZE || py >= QR_SIZE) continue;
        reserved[py][px] = true;
        const ring = Math.max(Math.abs(x - 3), Math.abs(y - 3));
        dark[py][px] = ring !== 2 && ring <= 3;
      }
    }
  };
  finder(0, 0);
  finder(QR_SIZE - 7, 0);
  finder(0, QR_SIZE - 7);
  for (let i = 8; i < QR_SIZE - 8; i++) {
    reserved[6][i] = reserved[i][6] = true;
    dark[6][i] = dark[i][6] = i % 2 === 0;
  }
  for (let y = 0; y < QR_SIZE; y++) {
    for (let x = 0; x < QR_SIZE; x++) if (!reserved[y][x]) dark[y][x] = rng.chance(0.5);
  }
  let path = '';
  for (let y = 0; y < QR_SIZE; y++) {
    for (let x = 0; x < QR_SIZE; x++) if (dark[y][x]) path += `M${x + QUIET} ${y + QUIET}h1v1h-1z`;
  }
  const side = QR_SIZE + 2 * QUIET;
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${side} ${side}" width="176" height="176" shape-rendering="crispEdges">` +
    `<rect width="${side}" height="${side}" fill="#fff"/><path fill="#000" d="${path}"/></svg>`
  );
}

// QR markup from a daemon that was tampered with: every way an SVG could act on a page that pasted it in.
const HOSTILE_QR_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10" onload="window.__qrPwned=\'onload\'">' +
  '<script>window.__qrPwned = "script"</script>' +
  '<style>body { display: none !important } .panel { visibility: hidden }</style>' +
  '<foreignObject width="10" height="10"><img xmlns="http://www.w3.org/1999/xhtml" src="x" onerror="window.__qrPwned=\'foreign\'"/>' +
  '<iframe xmlns="http://www.w3.org/1999/xhtml" src="javascript:parent.__qrPwned=\'iframe\'"></iframe></foreignObject>' +
  '<a href="javascript:window.__qrPwned=\'link\'" xlink:href="https://example.invalid/steal"><rect id="qr-trap" width="10" height="10" fill="#000"/></a>' +
  '<image href="https://example.invalid/beacon.png" width="1" height="1"/>' +
  '<animate attributeName="x" onbegin="window.__qrPwned=\'animate\'" dur="1s"/>' +
  '</svg>';

module.exports = { shareCardPng, qrSvg, HOSTILE_QR_SVG, pngChunk: chunk };
