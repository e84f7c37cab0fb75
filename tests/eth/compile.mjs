// Compiles the Solidity test contracts with npm solc (evmVersion cancun) and prints, as one JSON
// object, each contract's ABI and creation bytecode: { "TestPayments": { "abi": [...], "bytecode": "0x..." }, ... }.
//   node tests/eth/compile.mjs
import solc from 'solc';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const dir = join(dirname(fileURLToPath(import.meta.url)), 'contracts');
const sources = {};
for (const file of readdirSync(dir).filter((f) => f.endsWith('.sol')).sort()) {
  sources[file] = { content: readFileSync(join(dir, file), 'utf8') };
}
const input = {
  language: 'Solidity',
  sources,
  settings: {
    evmVersion: 'cancun',
    optimizer: { enabled: true, runs: 200 },
    outputSelection: { '*': { '*': ['abi', 'evm.bytecode.object'] } },
  },
};
const output = JSON.parse(solc.compile(JSON.stringify(input)));
const errors = (output.errors ?? []).filter((e) => e.severity === 'error');
if (errors.length > 0) {
  for (const e of errors) process.stderr.write(e.formattedMessage + '\n');
  process.exit(1);
}
const result = {};
for (const file of Object.keys(output.contracts ?? {})) {
  for (const [name, c] of Object.entries(output.contracts[file])) {
    if (!c.evm.bytecode.object || c.abi.length === 0) continue;  // interfaces and libraries
    result[name] = { abi: c.abi, bytecode: '0x' + c.evm.bytecode.object };
  }
}
process.stdout.write(JSON.stringify(result));
