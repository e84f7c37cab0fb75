// Deploys the test payments contract on a local development chain and sets its service price.
// Prints one JSON line: {"payments": "0x...", "blinding_factors_manager": "0x..."}.
//   node examples/support/deploy-contracts.mjs http://127.0.0.1:8545 [price-wei]
// The chain must hold the unlocked development accounts of anvil (its first account deploys).
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { keccak_256 } from '@noble/hashes/sha3.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const url = process.argv[2];
const price = BigInt(process.argv[3] ?? '100000000000000000');
if (!url) {
  process.stderr.write('usage: deploy-contracts.mjs RPC_URL [PRICE_WEI]\n');
  process.exit(2);
}

let nextId = 1;
async function rpc(method, params) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: nextId++, method, params }),
    signal: AbortSignal.timeout(30000),
  });
  const body = await response.json();
  if (body.error) throw new Error(`${method}: ${JSON.stringify(body.error)}`);
  return body.result;
}

async function receipt(hash) {
  for (let i = 0; i < 300; i++) {
    const r = await rpc('eth_getTransactionReceipt', [hash]);
    if (r) {
      if (r.status !== '0x1') throw new Error(`transaction ${hash} failed`);
      return r;
    }
    await new Promise((done) => setTimeout(done, 100));
  }
  throw new Error(`no receipt for ${hash} within 30 s`);
}

const contracts = JSON.parse(
  execFileSync('node', [join(root, 'tests', 'eth', 'compile.mjs')], { cwd: root, maxBuffer: 64 << 20 }).toString());
const [from] = await rpc('eth_accounts', []);
const send = async (tx) => receipt(await rpc('eth_sendTransaction', [{ from, gas: '0x989680', ...tx }]));

const payments = (await send({ data: contracts.TestPayments.bytecode })).contractAddress;
const selector = Buffer.from(keccak_256(new TextEncoder().encode('setServicePrice(uint256)'))).subarray(0, 4).toString('hex');
await send({ to: payments, data: '0x' + selector + price.toString(16).padStart(64, '0') });
// The client carries the blinding factors manager's address without using it.
const manager = (await send({ data: contracts.TestGasPriceOracle.bytecode })).contractAddress;
process.stdout.write(JSON.stringify({ payments, blinding_factors_manager: manager }) + '\n');
