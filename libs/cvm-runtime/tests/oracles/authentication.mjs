// Independent Ed25519ph (with context) and user identifiers for the authentication tests.
// stdin: {"ctx": hex, "verify": [{"pk","msg","sig"}...], "sign": {"sk","msg"}, "ids": [pk hex...]}
// stdout: {"verified": [bool...], "pk": hex, "sig": hex, "ids": [base58 of SHA-512(pk)...]}
import { createHash } from 'node:crypto';
import { ed25519ph } from '@noble/curves/ed25519.js';
import bs58 from 'bs58';

const hex = (s) => Uint8Array.from(Buffer.from(s, 'hex'));
const toHex = (b) => Buffer.from(b).toString('hex');

let input = '';
for await (const chunk of process.stdin) input += chunk;
const job = JSON.parse(input);
const context = hex(job.ctx);

const verified = job.verify.map(({ pk, msg, sig }) => {
  try {
    return ed25519ph.verify(hex(sig), hex(msg), hex(pk), { context });
  } catch {
    return false;
  }
});
const pk = toHex(ed25519ph.getPublicKey(hex(job.sign.sk)));
const sig = toHex(ed25519ph.sign(hex(job.sign.msg), hex(job.sign.sk), { context }));
const ids = job.ids.map((k) => bs58.encode(createHash('sha512').update(hex(k)).digest()));
process.stdout.write(JSON.stringify({ verified, pk, sig, ids }));
