// Reads hex strings, one per line, and prints their base58 text, one per line.
import bs58 from 'bs58';
import { readFileSync } from 'node:fs';

const lines = readFileSync(0, 'utf8').split('\n').filter((l) => l.length > 0 || false);
for (const line of lines) {
  const hex = line.trim() === '-' ? '' : line.trim();
  process.stdout.write(bs58.encode(Buffer.from(hex, 'hex')) + '\n');
}
