// A js-libp2p node that misbehaves on "/transport-message/1", for the transport's fault tests.
// Argument: "silent" (reads the request, never answers), "errorack" (acknowledges with an error:
// RetryTimeOverflow) or "vanish" (exits as soon as a request arrives). Prints {"peer", "addrs"}
// once it listens on 127.0.0.1; exits when stdin closes.
import '../../../../../tests/p2p/libp2p_polyfill.mjs'
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import readline from 'node:readline'

const mode = process.argv[2] ?? 'silent'
const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n')

const node = await createLibp2p({
  addresses: { listen: ['/ip4/127.0.0.1/tcp/0'] },
  transports: [tcp()],
  connectionEncrypters: [noise()],
  streamMuxers: [yamux()],
  connectionMonitor: { enabled: false }
})

await node.handle('/transport-message/1', async (stream) => {
  if (mode === 'vanish') process.exit(0)
  for await (const c of stream) { void c }
  if (mode === 'silent') return  // the stream stays open without an answer
  stream.send(Buffer.from([0x05, 0x01, 0x02, 0x00, 0x00, 0x00]))
  await stream.close()
}, { maxInboundStreams: 1024 })

out({ peer: node.peerId.toString(), addrs: node.getMultiaddrs().map((a) => a.toString()) })
const rl = readline.createInterface({ input: process.stdin })
rl.on('line', (line) => {
  try { const cmd = JSON.parse(line); out({ id: cmd.id }) } catch {}
})
rl.on('close', async () => { await node.stop(); process.exit(0) })
