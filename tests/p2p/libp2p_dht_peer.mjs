// Several independent libp2p nodes (js-libp2p over TCP with Noise and Yamux) in one process, with
// Identify, Kademlia on "/cvm/kad/0.1.0", circuit relay v2 and an echo protocol, for the interop
// tests and benchmarks of the upper protocols.
//
// Configuration: one JSON argument {"nodes": N, "relayServer": bool, "relayListen": [addr...],
// "agent": text}. Node i listens on 127.0.0.1 (and through the relays of "relayListen"). Prints one
// JSON line {"nodes": [{"peer", "addrs"}...]}, then runs commands given as JSON lines on stdin,
// answering each with a JSON line with the same id (keys and values in hex; "n" picks the node):
//   {"cmd": "dial", "n", "addr"}                  -> {"peer"}
//   {"cmd": "bootstrap", "n"}                     -> {"peers"}     (waits for a routing table entry,
//                                                                   then looks its own id up)
//   {"cmd": "identified", "n", "peer"}            -> {"agent", "protocolVersion", "protocols", "addrs"}
//   {"cmd": "closest", "n", "key"}                -> {"peers"}
//   {"cmd": "provide", "n", "key"}                -> {}            (key: a multihash, as js keys providers)
//   {"cmd": "providers", "n", "key"}              -> {"providers"} (stops at the first)
//   {"cmd": "put", "n", "key", "value"}           -> {}
//   {"cmd": "get", "n", "key"}                    -> {"value"}
//   {"cmd": "echo", "n", "addr", "size"}          -> {"ok"}        (over /echo/1, relayed too)
//   {"cmd": "addrs", "n"}                         -> {"addrs"}
//   {"cmd": "provideMany", "keys", "parallel"}   -> {}            (key i provided by node 1 + i % (N-2);
//                                                                   the last node is left out)
//   {"cmd": "benchProviders", "n", "keys", "parallel"} -> {"seconds", "found"}
// Exits when stdin closes.
import './libp2p_polyfill.mjs'
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { identify, identifyPush } from '@libp2p/identify'
import { ping } from '@libp2p/ping'
import { kadDHT, passthroughMapper } from '@libp2p/kad-dht'
import { circuitRelayServer, circuitRelayTransport } from '@libp2p/circuit-relay-v2'
import { multiaddr } from '@multiformats/multiaddr'
import { peerIdFromString } from '@libp2p/peer-id'
import { CID } from 'multiformats/cid'
import readline from 'node:readline'

const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n')
const config = JSON.parse(process.argv[2] ?? '{}')
const hex = (b) => Buffer.from(b).toString('hex')
const unhex = (s) => new Uint8Array(Buffer.from(s, 'hex'))

async function readAll (stream) {
  const chunks = []
  for await (const c of stream) chunks.push(Buffer.from(c.subarray()))
  return Buffer.concat(chunks)
}

async function writeAll (stream, data) {
  for (let at = 0; at < data.length; at += 65536) {
    if (!stream.send(data.subarray(at, Math.min(data.length, at + 65536)))) await stream.onDrain()
  }
  await stream.close()
}

async function makeNode () {
  const services = {
    identify: identify(),
    identifyPush: identifyPush(),
    ping: ping(),
    dht: kadDHT({
      protocol: '/cvm/kad/0.1.0',
      clientMode: false,
      peerInfoMapper: passthroughMapper,
      allowQueryWithZeroPeers: true,
      // js keeps value records only under a namespace with a validator: "/cvm/..." takes any value
      validators: { cvm: async () => {} },
      selectors: { cvm: () => 0 }
    })
  }
  if (config.relayServer) {
    services.relay = circuitRelayServer({ reservations: { maxReservations: 64, applyDefaultLimit: false } })
  }
  const node = await createLibp2p({
    addresses: { listen: ['/ip4/127.0.0.1/tcp/0', ...(config.relayListen ?? [])] },
    transports: [tcp(), circuitRelayTransport()],
    connectionEncrypters: [noise()],
    streamMuxers: [yamux()],
    connectionMonitor: { enabled: false },
    connectionManager: { inboundConnectionThreshold: 10000, maxIncomingPendingConnections: 1000, maxConnections: 2000 },
    nodeInfo: config.agent ? { userAgent: config.agent } : undefined,
    services
  })
  await node.handle('/echo/1', async (stream) => { await writeAll(stream, await readAll(stream)) },
    { runOnLimitedConnection: true })
  return node
}

const nodes = []
for (let i = 0; i < (config.nodes ?? 1); i++) nodes.push(await makeNode())

// Waits (bounded) until a relayed listen address shows, when one was asked for.
if ((config.relayListen ?? []).length > 0) {
  for (let t = 0; t < 100 && !nodes.every((n) => n.getMultiaddrs().some((a) => a.toString().includes('/p2p-circuit'))); t++) {
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

out({ nodes: nodes.map((n) => ({ peer: n.peerId.toString(), addrs: n.getMultiaddrs().map((a) => a.toString()) })) })

async function firstProvider (dht, cid) {
  for await (const e of dht.findProviders(cid, { signal: AbortSignal.timeout(30000) })) {
    if (e.name === 'PROVIDER' && e.providers.length > 0) return e.providers.map((p) => p.id.toString())
  }
  return []
}

async function run (cmd) {
  const node = nodes[cmd.n ?? 0]
  const dht = node?.services.dht
  switch (cmd.cmd) {
    case 'dial': {
      const conn = await node.dial(multiaddr(cmd.addr))
      return { peer: conn.remotePeer.toString() }
    }
    case 'bootstrap': {
      // Peers enter the routing table after Identify, a little after the dial returns.
      for (let t = 0; t < 200 && dht.routingTable.size === 0; t++) await new Promise((resolve) => setTimeout(resolve, 50))
      if (dht.routingTable.size === 0) throw new Error('no peer in the routing table')
      for await (const e of dht.getClosestPeers(node.peerId.toMultihash().bytes, { signal: AbortSignal.timeout(30000) })) { void e }
      return { peers: dht.routingTable.size }
    }
    case 'addrs':
      return { addrs: node.getMultiaddrs().map((a) => a.toString()) }
    case 'identified': {
      const p = await node.peerStore.get(peerIdFromString(cmd.peer))
      const text = (k) => p.metadata.get(k) ? Buffer.from(p.metadata.get(k)).toString() : null
      return { agent: text('AgentVersion'), protocolVersion: text('ProtocolVersion'), protocols: p.protocols, addrs: p.addresses.map((a) => a.multiaddr.toString()) }
    }
    case 'closest': {
      const peers = []
      for await (const e of dht.getClosestPeers(unhex(cmd.key), { signal: AbortSignal.timeout(30000) })) {
        if (e.name === 'FINAL_PEER') peers.push(e.peer.id.toString())
      }
      return { peers }
    }
    case 'provide': {
      for await (const e of dht.provide(CID.decode(unhex(cmd.key)), { signal: AbortSignal.timeout(30000) })) { void e }
      return {}
    }
    case 'providers':
      return { providers: await firstProvider(dht, CID.decode(unhex(cmd.key))) }
    case 'put': {
      for await (const e of dht.put(unhex(cmd.key), unhex(cmd.value), { signal: AbortSignal.timeout(30000) })) { void e }
      return {}
    }
    case 'get': {
      for await (const e of dht.get(unhex(cmd.key), { signal: AbortSignal.timeout(30000) })) {
        if (e.name === 'VALUE') return { value: hex(e.value) }
      }
      return { value: null }
    }
    case 'echo': {
      const stream = await node.dialProtocol(multiaddr(cmd.addr), '/echo/1', { runOnLimitedConnection: true })
      const data = Buffer.alloc(cmd.size, 0x5a)
      const [, back] = await Promise.all([writeAll(stream, data), readAll(stream)])
      return { ok: back.equals(data) }
    }
    case 'provideMany': {
      let next = 0
      await Promise.all(Array.from({ length: cmd.parallel ?? 1 }, async () => {
        while (next < cmd.keys.length) {
          const i = next++
          const by = nodes[1 + i % (nodes.length - 2)].services.dht
          for await (const e of by.provide(CID.decode(unhex(cmd.keys[i])), { signal: AbortSignal.timeout(60000) })) { void e }
        }
      }))
      return {}
    }
    case 'benchProviders': {
      const keys = cmd.keys.map((k) => CID.decode(unhex(k)))
      let found = 0
      let next = 0
      const start = process.hrtime.bigint()
      await Promise.all(Array.from({ length: cmd.parallel ?? 1 }, async () => {
        while (next < keys.length) {
          const cid = keys[next++]
          if ((await firstProvider(dht, cid)).length > 0) found++
        }
      }))
      return { seconds: Number(process.hrtime.bigint() - start) / 1e9, found }
    }
    default:
      throw new Error('unknown command ' + cmd.cmd)
  }
}

const rl = readline.createInterface({ input: process.stdin })
rl.on('line', (line) => {
  let cmd
  try { cmd = JSON.parse(line) } catch { return }
  run(cmd).then((r) => out({ id: cmd.id, ...r }), (e) => out({ id: cmd.id, error: String(e && e.message ? e.message : e) }))
})
rl.on('close', async () => { await Promise.all(nodes.map((n) => n.stop())); process.exit(0) })
