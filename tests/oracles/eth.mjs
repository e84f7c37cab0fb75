// Independent Ethereum oracle for the C++ tests (noble-hashes / noble-curves).
//   node tests/oracles/eth.mjs keccak           stdin: hex per line ("-" for empty) -> keccak-256 hex per line
//   node tests/oracles/eth.mjs personal-sign    stdin: "<key hex> <message hex>" per line -> r s v (hex r, hex s, decimal v)
//   node tests/oracles/eth.mjs recover-personal stdin: "<message hex> <signature 65-byte hex>" per line -> address
import { keccak_256 } from '@noble/hashes/sha3.js';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { readFileSync } from 'node:fs';

const hexToBytes = (h) => Uint8Array.from(Buffer.from(h === '-' ? '' : h, 'hex'));
const bytesToHex = (b) => Buffer.from(b).toString('hex');
const lines = readFileSync(0, 'utf8').split('\n').filter((l) => l.trim().length > 0);

function personalHash(message) {
  const prefix = new TextEncoder().encode(`\x19Ethereum Signed Message:\n${message.length}`);
  const all = new Uint8Array(prefix.length + message.length);
  all.set(prefix, 0);
  all.set(message, prefix.length);
  return keccak_256(all);
}

function addressOf(publicKeyUncompressed) {
  return '0x' + bytesToHex(keccak_256(publicKeyUncompressed.slice(1)).slice(12));
}

const mode = process.argv[2];
for (const line of lines) {
  const parts = line.trim().split(/\s+/);
  if (mode === 'keccak') {
    process.stdout.write(bytesToHex(keccak_256(hexToBytes(parts[0]))) + '\n');
  } else if (mode === 'personal-sign') {
    const key = hexToBytes(parts[0]);
    const digest = personalHash(hexToBytes(parts[1] ?? '-'));
    // 'recovered' format: recovery byte first, then r || s; RFC 6979 nonces, low s.
    const sig = secp256k1.sign(digest, key, { prehash: false, format: 'recovered' });
    const recovery = sig[0];
    process.stdout.write(`${bytesToHex(sig.slice(1, 33))} ${bytesToHex(sig.slice(33, 65))} ${27 + recovery}\n`);
  } else if (mode === 'recover-personal') {
    const digest = personalHash(hexToBytes(parts[0]));
    const raw = hexToBytes(parts[1]);
    const recovered = new Uint8Array(65);
    recovered[0] = raw[64] - 27;
    recovered.set(raw.slice(0, 64), 1);
    const pub = secp256k1.recoverPublicKey(recovered, digest, { prehash: false });
    const point = secp256k1.Point.fromBytes(pub);
    process.stdout.write(addressOf(point.toBytes(false)) + '\n');
  } else {
    process.stderr.write(`unknown mode ${mode}\n`);
    process.exit(2);
  }
}
