// Turns the page's build output into the C++ source of the embedded asset store:
// every file one brotli stream under its path with a leading "/", its content
// type, the SHA-256 of each script the HTML pages load (the policy's script
// hashes) and, per HTML page, the hashes of its inline scripts.
//
//   node gen-assets.mjs DIST_DIR OUT_CPP
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, statSync, writeFileSync, existsSync, renameSync } from 'node:fs';
import { join, posix, relative, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [dist, out] = process.argv.slice(2);
if (!dist || !out) {
  console.error('usage: node gen-assets.mjs DIST_DIR OUT_CPP');
  process.exit(2);
}

// A module served with a non-script type is refused by the browser, so every
// type the page's build can produce is named here.
const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.map': 'application/json',
  '.webp': 'image/webp',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.otf': 'font/otf',
  '.txt': 'text/plain; charset=utf-8',
  '.wasm': 'application/wasm',
};
const typeOf = (path) => {
  const dot = path.lastIndexOf('.');
  return (dot >= 0 && types[path.slice(dot).toLowerCase()]) || 'application/octet-stream';
};

function walk(dir) {
  const files = [];
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) files.push(...walk(full));
    else files.push(full);
  }
  return files;
}

const sha256 = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

const entries = walk(dist)
  .map((full) => ({ path: '/' + relative(dist, full).split(sep).join('/'), bytes: readFileSync(full) }))
  .sort((a, b) => byteOrder(a.path, b.path));
if (!entries.some((e) => e.path === '/index.html')) {
  console.error(`gen-assets: ${dist} has no index.html`);
  process.exit(1);
}
const byPath = new Map(entries.map((e) => [e.path, e]));

// Scripts the HTML pages load from their own origin are hashed whole; inline
// scripts count for their own page only.
const globalHashes = new Set();
const pages = [];
for (const e of entries.filter((x) => x.path.endsWith('.html'))) {
  const html = e.bytes.toString('utf8');
  const inline = [];
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    const src = /\bsrc\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(m[1]);
    if (!src) {
      if (m[2].trim() !== '') inline.push(sha256(Buffer.from(m[2], 'utf8')));
      continue;
    }
    const ref = (src[1] ?? src[2] ?? src[3]).split(/[?#]/)[0];
    if (/^[a-z][a-z0-9+.-]*:|^\/\//i.test(ref)) continue;
    const target = ref.startsWith('/') ? ref : posix.join(posix.dirname(e.path), ref);
    const script = byPath.get(posix.normalize(target));
    if (!script) {
      console.error(`gen-assets: ${e.path} loads ${ref}, which the build did not produce`);
      process.exit(1);
    }
    globalHashes.add(sha256(script.bytes));
  }
  pages.push({ page: e.path, hashes: inline });
}

// Octal escapes of three digits cannot run into a following digit.
function literal(bytes) {
  const lines = [];
  let line = '';
  for (const b of bytes) {
    if (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f) line += String.fromCharCode(b);
    else line += '\\' + b.toString(8).padStart(3, '0');
    if (line.length >= 96) {
      lines.push(`    "${line}"`);
      line = '';
    }
  }
  if (line !== '' || lines.length === 0) lines.push(`    "${line}"`);
  return lines.join('\n');
}
const q = (s) => JSON.stringify(s);

let cpp = `// Generated at build time from the page's build output. Do not edit.
#include "morvane-shell/asset_store.h"

namespace morvane::launcher {
namespace {

`;
entries.forEach((e, i) => {
  const packed = brotliCompressSync(e.bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_SIZE_HINT]: e.bytes.length,
    },
  });
  e.size = packed.length;
  cpp += `// ${e.path}: ${e.bytes.length} bytes\nconstexpr char kData${i}[] =\n${literal(packed)};\n\n`;
});
cpp += 'constexpr AssetEntry kEntries[] = {\n';
entries.forEach((e, i) => {
  cpp += `    {${q(e.path)}, ${q(typeOf(e.path))}, {kData${i}, ${e.size}}},\n`;
});
cpp += '};\n\n';
const globals = [...globalHashes].sort();
cpp += `constexpr std::string_view kGlobalHashes[] = {${globals.map(q).join(', ')}${globals.length ? '' : '""'}};\n`;
pages.forEach((p, i) => {
  if (p.hashes.length) cpp += `constexpr std::string_view kPage${i}[] = {${p.hashes.map(q).join(', ')}};\n`;
});
cpp += 'const PageHashes kPages[] = {\n';
pages.forEach((p, i) => {
  cpp += `    {${q(p.page)}, ${p.hashes.length ? `kPage${i}` : '{}'}},\n`;
});
cpp += `};

}  // namespace

const AssetStore& embedded_assets() {
  static const AssetStore store(kEntries, std::span(kGlobalHashes, ${globals.length}), kPages);
  return store;
}

}  // namespace morvane::launcher
`;

if (!existsSync(out) || readFileSync(out, 'utf8') !== cpp) {
  writeFileSync(out + '.tmp', cpp);
  renameSync(out + '.tmp', out);
}
