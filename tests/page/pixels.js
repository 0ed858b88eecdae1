'use strict';
// Screenshots compared with committed references, pixel by pixel with a tolerance, so a broken layout
// fails while font hinting and anti-aliasing do not. PNGs are decoded here with zlib alone.
//
//   await matchesReference(page, 'team-panel')      → takes out/team-panel.png, compares reference/team-panel.png
//   QUOR_UPDATE_REFERENCE=1 writes the references instead (look at them before committing).

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const REFERENCE_DIR = path.join(__dirname, 'reference');
const OUT_DIR = path.join(__dirname, 'out');
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const CHANNELS = { 0: 1, 2: 3, 4: 2, 6: 4 };
// A pixel differs when a channel moves by more than this; an image fails above `maxRatio` of such pixels.
const CHANNEL_SLACK = 40;
const MAX_RATIO = 0.01;

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// 8-bit grey, grey-alpha, RGB or RGBA, not interlaced: what Chromium writes. Gives RGBA rows.
function decodePng(buffer) {
  if (!buffer.subarray(0, 8).equals(PNG_SIGNATURE)) throw new Error('not a PNG');
  let width = 0;
  let height = 0;
  let colorType = 0;
  const idat = [];
  for (let at = 8; at < buffer.length;) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString('latin1', at + 4, at + 8);
    const data = buffer.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      colorType = data[9];
      if (data[8] !== 8 || data[12] !== 0 || !CHANNELS[colorType]) throw new Error('unsupported PNG layout');
    } else if (type === 'IDAT') {
      idat.push(data);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  const bpp = CHANNELS[colorType];
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * bpp;
  const rows = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = y * (stride + 1) + 1;
    const dst = y * stride;
    for (let x = 0; x < stride; x++) {
      const left = x >= bpp ? rows[dst + x - bpp] : 0;
      const up = y > 0 ? rows[dst - stride + x] : 0;
      const upLeft = y > 0 && x >= bpp ? rows[dst - stride + x - bpp] : 0;
      const v = raw[src + x];
      let out;
      if (filter === 0) out = v;
      else if (filter === 1) out = v + left;
      else if (filter === 2) out = v + up;
      else if (filter === 3) out = v + ((left + up) >> 1);
      else if (filter === 4) out = v + paeth(left, up, upLeft);
      else throw new Error(`bad PNG filter ${filter}`);
      rows[dst + x] = out & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0, j = 0; i < width * height; i++, j += bpp) {
    const grey = bpp < 3;
    rgba[i * 4] = rows[j];
    rgba[i * 4 + 1] = grey ? rows[j] : rows[j + 1];
    rgba[i * 4 + 2] = grey ? rows[j] : rows[j + 2];
    rgba[i * 4 + 3] = bpp === 4 ? rows[j + 3] : bpp === 2 ? rows[j + 1] : 255;
  }
  return { width, height, rgba };
}

// The share of pixels that differ beyond the slack; sizes that differ count as everything differing.
function differingRatio(a, b, slack = CHANNEL_SLACK) {
  if (a.width !== b.width || a.height !== b.height) return 1;
  let differing = 0;
  for (let i = 0; i < a.rgba.length; i += 4) {
    if (Math.abs(a.rgba[i] - b.rgba[i]) > slack || Math.abs(a.rgba[i + 1] - b.rgba[i + 1]) > slack ||
        Math.abs(a.rgba[i + 2] - b.rgba[i + 2]) > slack) differing++;
  }
  return differing / (a.width * a.height);
}

// Takes the screenshot into out/ and compares it with the reference of the same name (or the one
// named by `reference`); gives { ratio, ok, file, reference }, or throws when the reference is missing.
async function matchesReference(page, name, { maxRatio = MAX_RATIO, clip, reference: against = name } = {}) {
  fs.mkdirSync(OUT_DIR, { recursive: true });
  const file = path.join(OUT_DIR, `${name}.png`);
  await page.screenshot({ path: file, clip });
  const reference = path.join(REFERENCE_DIR, `${against}.png`);
  if (process.env.QUOR_UPDATE_REFERENCE === '1' && against === name) {
    fs.mkdirSync(REFERENCE_DIR, { recursive: true });
    fs.copyFileSync(file, reference);
  }
  if (!fs.existsSync(reference)) throw new Error(`no reference ${reference}: run with QUOR_UPDATE_REFERENCE=1 and look at it`);
  const ratio = differingRatio(decodePng(fs.readFileSync(file)), decodePng(fs.readFileSync(reference)));
  return { ratio, ok: ratio <= maxRatio, file, reference };
}

module.exports = { decodePng, differingRatio, matchesReference, MAX_RATIO };
