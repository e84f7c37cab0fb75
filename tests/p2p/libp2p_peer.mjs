// An independent libp2p node (js-libp2p over TCP with Noise and Yamux) for the interop tests.
//
// Prints one JSON line {"peer", "addrs"} once it listens on 127.0.0.1, then serves:
//   /echo/1               echoes the whole stream back, then closes
//   /sink/1               reads the whole stream, answers "<length> <sha256 hex>", then closes
//   /drain/1              reads the whole stream without keeping it, answers its length
//   /transport-message/1  reads one request frame, reports it on stdout, answers the frame 01 00
// and runs commands given as JSON lines on stdin, answering each with a JSON line with the same id:
//   {"id", "cmd": "dial", "addr"}                      -> {"id", "peer"}
//   {"id", "cmd": "echo", "peer", "size"}              -> {"id", "ok"}
//   {"id", "cmd": "sink", "peer", "size"}              -> {"id", "response"}  (our side's answer as text)
//   {"id", "cmd": "request", "peer", "protocol", "hex"}-> {"id", "response"}  (raw response bytes, hex)
//   {"id", "cmd": "bench", "peer", "size", "count"}    -> {"id", "seconds"}   (count parallel requests)
//   {"id", "cmd": "throughput", "peer", "size"}        -> {"id", "seconds"}   (size bytes to /drain/1)
// Exits when stdin closes.
//
// Its one optional argument is JSON: {"ws": true} adds the WebSocket transport and a listener on
// /ws; "wss": {"cert", "key"} (PEM file paths) a secure one (/tls/ws); "ca" (a PEM file path) is
// trusted when dialing /wss, besides the system's roots.
import './libp2p_polyfill.mjs'
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { webSockets } from '@libp2p/websockets'
import { readFileSync } from 'node:fs'
import * as ws from 'ws'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { multiaddr } from '@multiformats/multiaddr'
import { peerIdFromString } from '@libp2p/peer-id'
import { createHash } from 'node:crypto'
import readline from 'node:readline'

const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n')

const pattern = (n) => { const b = Buffer.alloc(n); for (let i = 0; i < n; i++) b[i] = (i * 7 + (i >> 13)) & 0xff; return b }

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

function varint (n) {
  const b = []
  while (n >= 0x80) { b.push((n & 0x7f) | 0x80); n = Math.floor(n / 128) }
  b.push(n)
  return Buffer.from(b)
}

const options = process.argv[2] ? JSON.parse(process.argv[2]) : {}
const listen = ['/ip4/127.0.0.1/tcp/0']
const transports = [tcp()]
if (options.ws || options.wss) {
  // Node 20 has no WebSocket of its own: the dialer uses the ws package's, trusting "ca" if given.
  const ca = options.ca ? readFileSync(options.ca) : undefined
  globalThis.WebSocket = class extends ws.WebSocket {
    constructor (url, protocols) { super(url, protocols, ca ? { ca } : {}) }
  }
  const init = {}
  if (options.wss) init.https = { cert: readFileSync(options.wss.cert), key: readFileSync(options.wss.key) }
  transports.push(webSockets(init))
  if (options.ws) listen.push('/ip4/127.0.0.1/tcp/0/ws')
  if (options.wss) listen.push('/ip4/127.0.0.1/tcp/0/tls/ws')
}

const node = await createLibp2p({
  addresses: { listen },
  transports,
  connectionEncrypters: [noise()],
  streamMuxers: [yamux({ maxInboundStreams: 4096, maxOutboundStreams: 4096 })],
  connectionMonitor: { enabled: false }
})

const opts = { maxInboundStreams: 2048, maxOutboundStreams: 2048 }
await node.handle('/echo/1', async (stream) => { await writeAll(stream, await readAll(stream)) }, opts)
await node.handle('/sink/1', async (stream) => {
  const data = await readAll(stream)
  await writeAll(stream, Buffer.from(`${data.length} ${createHash('sha256').update(data).digest('hex')}`))
}, opts)
await node.handle('/transport-message/1', async (stream, connection) => {
  const data = await readAll(stream)
  if (data.length < 4096) out({ event: 'request', from: connection.remotePeer.toString(), hex: data.toString('hex') })
  await writeAll(stream, Buffer.from([0x01, 0x00]))
}, opts)

await node.handle('/drain/1', async (stream) => {
  let n = 0
  for await (const c of stream) n += c.byteLength
  await writeAll(stream, Buffer.from(String(n)))
}, opts)

out({ peer: node.peerId.toString(), addrs: node.getMultiaddrs().map((a) => a.toString()) })

async function run (cmd) {
  switch (cmd.cmd) {
    case 'dial': {
      const conn = await node.dial(multiaddr(cmd.addr))
      return { peer: conn.remotePeer.toString() }
    }
    case 'echo': {
      const stream = await node.dialProtocol(peerIdFromString(cmd.peer), '/echo/1')
      const data = pattern(cmd.size)
      const [, back] = await Promise.all([writeAll(stream, data), readAll(stream)])
      return { ok: back.equals(data) }
    }
    case 'sink': {
      const stream = await node.dialProtocol(peerIdFromString(cmd.peer), '/sink/1')
      const [, back] = await Promise.all([writeAll(stream, pattern(cmd.size)), readAll(stream)])
      return { response: back.toString() }
    }
    case 'request': {
      const stream = await node.dialProtocol(peerIdFromString(cmd.peer), cmd.protocol)
      const body = Buffer.from(cmd.hex, 'hex')
      const [, back] = await Promise.all([writeAll(stream, Buffer.concat([varint(body.length), body])), readAll(stream)])
      return { response: back.toString('hex') }
    }
    case 'bench': {
      const peer = peerIdFromString(cmd.peer)
      const body = Buffer.concat([varint(cmd.size), pattern(cmd.size)])
      const start = process.hrtime.bigint()
      await Promise.all(Array.from({ length: cmd.count }, async () => {
        const stream = await node.dialProtocol(peer, '/transport-message/1')
        const [, back] = await Promise.all([writeAll(stream, body), readAll(stream)])
        if (back.toString('hex') !== '0100') throw new Error('bad acknowledgement ' + back.toString('hex'))
      }))
      return { seconds: Number(process.hrtime.bigint() - start) / 1e9 }
    }
    case 'throughput': {
      const stream = await node.dialProtocol(peerIdFromString(cmd.peer), '/drain/1')
      const chunk = pattern(1 << 20)
      const start = process.hrtime.bigint()
      const sending = (async () => {
        for (let sent = 0; sent < cmd.size; sent += chunk.length) {
          if (!stream.send(chunk)) await stream.onDrain()
        }
        await stream.close()
      })()
      const [, back] = await Promise.all([sending, readAll(stream)])
      if (Number(back.toString()) !== cmd.size) throw new Error('drain answered ' + back.toString())
      return { seconds: Number(process.hrtime.bigint() - start) / 1e9 }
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
rl.on('close', async () => { await node.stop(); process.exit(0) })
