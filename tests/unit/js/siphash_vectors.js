// Independent SipHash-c-d with 128-bit output in BigInt arithmetic, to produce the vectors that
// the C++ code is checked against. Usage: node siphash_vectors.js
"use strict";

const MASK = (1n << 64n) - 1n;
const rotl = (x, b) => ((x << BigInt(b)) | (x >> BigInt(64 - b))) & MASK;
const add = (a, b) => (a + b) & MASK;

function sipHash128(c, d, k0, k1, bytes) {
  let v = [
    k0 ^ 0x736f6d6570736575n,
    (k1 ^ 0x646f72616e646f6dn) ^ 0xeen,
    k0 ^ 0x6c7967656e657261n,
    k1 ^ 0x7465646279746573n,
  ];
  const round = () => {
    v[0] = add(v[0], v[1]); v[1] = rotl(v[1], 13) ^ v[0]; v[0] = rotl(v[0], 32);
    v[2] = add(v[2], v[3]); v[3] = rotl(v[3], 16) ^ v[2];
    v[0] = add(v[0], v[3]); v[3] = rotl(v[3], 21) ^ v[0];
    v[2] = add(v[2], v[1]); v[1] = rotl(v[1], 17) ^ v[2]; v[2] = rotl(v[2], 32);
  };
  // Pad to a multiple of eight bytes; the last byte carries the length.
  const padded = Array.from(bytes);
  while (padded.length % 8 !== 7) padded.push(0);
  padded.push(bytes.length & 0xff);
  for (let i = 0; i < padded.length; i += 8) {
    let m = 0n;
    for (let j = 7; j >= 0; j--) m = (m << 8n) | BigInt(padded[i + j]);
    v[3] ^= m;
    for (let r = 0; r < c; r++) round();
    v[0] ^= m;
  }
  v[2] ^= 0xeen;
  for (let r = 0; r < d; r++) round();
  const h1 = v[0] ^ v[1] ^ v[2] ^ v[3];
  v[1] ^= 0xddn;
  for (let r = 0; r < d; r++) round();
  const h2 = v[0] ^ v[1] ^ v[2] ^ v[3];
  return [h1, h2];
}

const hex = (x) => "0x" + x.toString(16).padStart(16, "0") + "ull";
const k0 = 0x0706050403020100n, k1 = 0x0f0e0d0c0b0a0908n;
for (const [c, d] of [[2, 4], [1, 3]]) {
  console.log(`// SipHash-${c}-${d}-128, key 00..0f, message 00..(n-1)`);
  for (let n = 0; n < 64; n++) {
    const msg = Array.from({ length: n }, (_, i) => i);
    const [h1, h2] = sipHash128(c, d, k0, k1, msg);
    console.log(`{${hex(h1)}, ${hex(h2)}},`);
  }
}
// The keys and texts of the asset table.
const enc = new TextEncoder();
console.log("// SipHash-1-3-128, key (0, 0xe207de9eb6020399)");
for (const s of ["", "/index.html", "index.html", "/INDEX.HTML", "/", "/a/rather/longer/path.js"]) {
  const [h1, h2] = sipHash128(1, 3, 0n, 0xe207de9eb6020399n, enc.encode(s));
  console.log(`{"${s}", ${hex(h1)}, ${hex(h2)}},`);
}
