// Key-form oracle built on the js-libp2p key and peer-id packages.
// Reads commands, one per line, and prints one answer line each:
//   seed <hex>     -> peer id of the Ed25519 key whose secret is SHA-256(seed bytes)
//   b58 <text>     -> peer id of the base58 protobuf private key, or "error"
//   gen <type>     -> "<base58 protobuf private key> <peer id>" of a fresh key of that type
import { generateKeyPair, generateKeyPairFromSeed, privateKeyFromProtobuf, privateKeyToProtobuf } from '@libp2p/crypto/keys';
import { peerIdFromPrivateKey } from '@libp2p/peer-id';
import { sha256 } from '@noble/hashes/sha2.js';
import bs58 from 'bs58';
import { readFileSync } from 'node:fs';

const lines = readFileSync(0, 'utf8').split('\n').filter((l) => l.length > 0);
for (const line of lines) {
  const [cmd, arg = ''] = line.split(' ');
  try {
    if (cmd === 'seed') {
      const key = await generateKeyPairFromSeed('Ed25519', sha256(Buffer.from(arg, 'hex')));
      console.log(peerIdFromPrivateKey(key).toString());
    } else if (cmd === 'b58') {
      const key = privateKeyFromProtobuf(bs58.decode(arg));
      console.log(peerIdFromPrivateKey(key).toString());
    } else if (cmd === 'gen') {
      const key = await generateKeyPair(arg);
      console.log(`${bs58.encode(privateKeyToProtobuf(key))} ${peerIdFromPrivateKey(key).toString()}`);
    }
  } catch (e) {
    console.log('error');
  }
}
