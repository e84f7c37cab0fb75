// Independent Ed25519ph (with context) for the key pair tests.
// stdin: {"verify": [{"pk","msg","ctx","sig"}...], "sign": [{"sk","msg","ctx"}...]}, all hex.
// stdout: {"verified": [bool...], "signatures": [{"pk","sig"}...]}
import { ed25519ph } from '@noble/curves/ed25519.js';

const hex = (s) => Uint8Array.from(Buffer.from(s, 'hex'));
const toHex = (b) => Buffer.from(b).toString('hex');

let input = '';
for await (const chunk of process.stdin) input += chunk;
const job = JSON.parse(input);

const verified = (job.verify ?? []).map(({ pk, msg, ctx, sig }) => {
  try {
    return ed25519ph.verify(hex(sig), hex(msg), hex(pk), { context: hex(ctx) });
  } catch {
    return false;
  }
});
const signatures = (job.sign ?? []).map(({ sk, msg, ctx }) => ({
  pk: toHex(ed25519ph.getPublicKey(hex(sk))),
  sig: toHex(ed25519ph.sign(hex(msg), hex(sk), { context: hex(ctx) })),
}));
process.stdout.write(JSON.stringify({ verified, signatures }));
