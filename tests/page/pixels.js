'use strict';
// Screenshots compared by pixels against committed references, with a tolerance for the
// few pixels antialiasing moves. PNG read and written here (8-bit RGB or RGBA, no interlace),
// so the comparison needs nothing beyond Node.

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { pngChunk: chunk } = require('../../tools/sample-daemon/images.js');

const REFERENCE_DIR = path.join(__dirname, 'reference');
const OUT_DIR = path.join(__dirname, 'out');
const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Gives { width, height, rgba } with four bytes per pixel.
function decodePng(buf) {
  if (!buf.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG');
  let at = 8;
  let width = 0;
  let height = 0;
  let colourType = 0;
  const data = [];
  while (at < buf.length) {
    const length = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const body = buf.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      colourType = body[9];
      if (body[8] !== 8 || (colourType !== 2 && colourType !== 6) || body[12] !== 0) {
        throw new Error(`unsupported PNG: depth ${body[8]}, colour type ${colourType}, interlace ${body[12]}`);
      }
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  const channels = colourType === 6 ? 4 : 3;
  const stride = width * channels;
  const raw = zlib.inflateSync(Buffer.concat(data));
  const out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? line[x - channels] : 0;
      const up = prev[x];
      const upLeft = x >= channels ? prev[x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += left;
      else if (filter === 2) v += up;
      else if (filter === 3) v += (left + up) >> 1;
      else if (filter === 4) v += paeth(left, up, upLeft);
      line[x] = v & 0xff;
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
  return { width, height, rgba: out };
}

function encodePng({ width, height, rgba }) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([SIGNATURE, chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// Pixels whose largest channel difference exceeds `threshold`, and an image that marks them red.
function diffImages(a, b, threshold) {
  const diff = { width: a.width, height: a.height, rgba: Buffer.alloc(a.rgba.length) };
  let differing = 0;
  for (let i = 0; i < a.rgba.length; i += 4) {
    let most = 0;
    for (let c = 0; c < 4; c++) most = Math.max(most, Math.abs(a.rgba[i + c] - b.rgba[i + c]));
    const grey = a.rgba[i] * 0.1;
    if (most > threshold) {
      differing += 1;
      diff.rgba.set([255, 0, 0, 255], i);
    } else {
      diff.rgba.set([grey, grey, grey, 255], i);
    }
  }
  return { differing, diff };
}

const DEFAULT_THRESHOLD = 40; // a channel this far off still counts as the same pixel
const DEFAULT_TOLERANCE = 0.01; // share of pixels that may differ

function updatingReferences() {
  return process.env.QUOR_UPDATE_REFERENCES === '1' || process.env.QUOR_UPDATE_REFERENCE === '1';
}

// The share of pixels that differ beyond the threshold; sizes that differ count as everything differing.
function differingRatio(a, b, threshold = DEFAULT_THRESHOLD) {
  if (a.width !== b.width || a.height !== b.height) return 1;
  return diffImages(a, b, threshold).differing / (a.width * a.height);
}

// Compares a screenshot with its reference. QUOR_UPDATE_REFERENCES=1 writes the reference instead.
// Returns { ratio, differing, total }; throws when the sizes differ or the ratio exceeds `tolerance`.
// `saveAs` names the copy kept in `outDir` (the reference's name by default); a shot saved under
// another name is a variant measured against the reference and never rewrites it. The folders
// default to this suite's own.
function compareWithReference(name, png, {
  threshold = DEFAULT_THRESHOLD, tolerance = 0.004, saveAs = name, referenceDir = REFERENCE_DIR, outDir = OUT_DIR,
} = {}) {
  fs.mkdirSync(outDir, { recursive: true });
  fs.writeFileSync(path.join(outDir, `${saveAs}.png`), png);
  const refFile = path.join(referenceDir, `${name}.png`);
  if (updatingReferences() && saveAs === name) {
    fs.mkdirSync(referenceDir, { recursive: true });
    fs.writeFileSync(refFile, png);
    return { ratio: 0, differing: 0, total: 0, updated: true };
  }
  if (!fs.existsSync(refFile)) throw new Error(`no reference ${path.relative(process.cwd(), refFile)}: run with QUOR_UPDATE_REFERENCES=1 and look at it`);
  const got = decodePng(png);
  const want = decodePng(fs.readFileSync(refFile));
  if (got.width !== want.width || got.height !== want.height) {
    throw new Error(`${name}: ${got.width}×${got.height}, the reference is ${want.width}×${want.height}`);
  }
  const { differing, diff } = diffImages(got, want, threshold);
  const total = got.width * got.height;
  const ratio = differing / total;
  if (ratio > tolerance) {
    const diffFile = path.join(outDir, `${saveAs}.diff.png`);
    fs.writeFileSync(diffFile, encodePng(diff));
    throw new Error(`${name}: ${differing} of ${total} pixels differ (${(ratio * 100).toFixed(2)} %, allowed ${(tolerance * 100).toFixed(2)} %); see ${diffFile}`);
  }
  return { ratio, differing, total };
}

// Takes the shot of a page or locator (animations stopped, no caret) into out/ and measures it against
// reference/<reference>.png: { ratio, ok, file, reference }. Writes the reference when updating.
async function matchesReference(target, name, { tolerance = DEFAULT_TOLERANCE, threshold = DEFAULT_THRESHOLD, clip, reference: against = name } = {}) {
  fs.mkdirSync(OUT_DIR, { recursive: true });
  const file = path.join(OUT_DIR, `${name}.png`);
  const shot = await target.screenshot({ path: file, animations: 'disabled', caret: 'hide', ...(clip ? { clip } : {}) });
  const reference = path.join(REFERENCE_DIR, `${against}.png`);
  if (updatingReferences() && against === name) {
    fs.mkdirSync(REFERENCE_DIR, { recursive: true });
    fs.writeFileSync(reference, shot);
  }
  if (!fs.existsSync(reference)) throw new Error(`no reference ${reference}: look at ${file} and write it with QUOR_UPDATE_REFERENCES=1`);
  const ratio = differingRatio(decodePng(shot), decodePng(fs.readFileSync(reference)), threshold);
  return { ratio, ok: ratio <= tolerance, file, reference };
}

// The same, failing with the figures when the shot strays from its reference.
async function expectReference(target, name, opts = {}) {
  const result = await matchesReference(target, name, opts);
  if (!result.ok) throw new Error(`${name}: ${(result.ratio * 100).toFixed(2)}% of the pixels differ from the reference (see ${result.file})`);
  return result;
}

module.exports = {
  decodePng, encodePng, diffImages, differingRatio, compareWithReference, matchesReference, expectReference,
  MAX_RATIO: DEFAULT_TOLERANCE,
};
