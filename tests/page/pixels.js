'use strict';
// Screenshots compared with committed reference images, pixel by pixel, with a tolerance: a broken
// layout moves many pixels, font smoothing a few. QUOR_UPDATE_REFERENCES=1 writes the references anew.

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const REFERENCE_DIR = path.join(__dirname, 'reference');
const OUT_DIR = path.join(__dirname, 'out');
const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const CHANNEL_SLACK = 24; // a channel this far off still counts as the same pixel
const DEFAULT_TOLERANCE = 0.01; // share of pixels that may differ

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// 8-bit RGB or RGBA, not interlaced: what the browser writes. Returns RGBA pixels.
function decodePng(buffer) {
  if (!buffer.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG file');
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  for (let at = 8; at < buffer.length;) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString('latin1', at + 4, at + 8);
    const chunk = buffer.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = chunk.readUInt32BE(0);
      height = chunk.readUInt32BE(4);
      const [depth, colour, , , interlace] = chunk.subarray(8, 13);
      if (depth !== 8 || interlace !== 0 || (colour !== 2 && colour !== 6)) throw new Error('unsupported PNG layout');
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      data.push(chunk);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? line[x - channels] : 0;
      const up = prev[x];
      const upLeft = x >= channels ? prev[x - channels] : 0;
      const add = filter === 1 ? left : filter === 2 ? up : filter === 3 ? (left + up) >> 1 : filter === 4 ? paeth(left, up, upLeft) : 0;
      line[x] = (line[x] + add) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      out[o] = line[x * channels];
      out[o + 1] = line[x * channels + 1];
      out[o + 2] = line[x * channels + 2];
      out[o + 3] = channels === 4 ? line[x * channels + 3] : 255;
    }
    prev = line;
  }
  return { width, height, pixels: out };
}

function differingShare(a, b) {
  if (a.width !== b.width || a.height !== b.height) return 1;
  let differing = 0;
  for (let i = 0; i < a.pixels.length; i += 4) {
    if (Math.abs(a.pixels[i] - b.pixels[i]) > CHANNEL_SLACK || Math.abs(a.pixels[i + 1] - b.pixels[i + 1]) > CHANNEL_SLACK ||
      Math.abs(a.pixels[i + 2] - b.pixels[i + 2]) > CHANNEL_SLACK) differing += 1;
  }
  return differing / (a.width * a.height);
}

// Takes the shot (animations stopped, no caret), keeps it in out/ and compares it with reference/<name>.png.
// Resolves to { file, share } or rejects with how far it strayed.
async function matchesReference(target, name, { tolerance = DEFAULT_TOLERANCE } = {}) {
  fs.mkdirSync(OUT_DIR, { recursive: true });
  const file = path.join(OUT_DIR, `${name}.png`);
  const shot = await target.screenshot({ path: file, animations: 'disabled', caret: 'hide' });
  const reference = path.join(REFERENCE_DIR, `${name}.png`);
  if (process.env.QUOR_UPDATE_REFERENCES === '1') {
    fs.mkdirSync(REFERENCE_DIR, { recursive: true });
    fs.writeFileSync(reference, shot);
    return { file, share: 0 };
  }
  if (!fs.existsSync(reference)) throw new Error(`no reference image ${reference}; look at ${file} and write it with QUOR_UPDATE_REFERENCES=1`);
  const got = decodePng(shot);
  const want = decodePng(fs.readFileSync(reference));
  if (got.width !== want.width || got.height !== want.height) {
    throw new Error(`${name}: ${got.width}×${got.height}, the reference is ${want.width}×${want.height} (see ${file})`);
  }
  const share = differingShare(got, want);
  if (share > tolerance) throw new Error(`${name}: ${(share * 100).toFixed(2)}% of the pixels differ from the reference (see ${file})`);
  return { file, share };
}

module.exports = { decodePng, differingShare, matchesReference };
