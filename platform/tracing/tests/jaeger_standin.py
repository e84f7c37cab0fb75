#!/usr/bin/env python3
"""Stand-ins for the Jaeger agent (UDP, Thrift compact) and collectors (HTTP Thrift binary, gRPC).

Usage: jaeger_standin.py agent|http|grpc COUNT [--port N] [--until OPERATION] [--seconds S]
Binds a loopback port (ephemeral unless --port), prints "PORT <n>", receives until COUNT spans have
arrived, or a span named OPERATION, or S seconds (20 by default) pass, then prints one JSON object:
the batches seen (count), the spans decoded from the wire with Python's own Thrift and protobuf
libraries, and the HTTP collector's Authorization headers with their credentials decoded.
"""
import argparse
import base64
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

IDL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "idl")
parser = argparse.ArgumentParser()
parser.add_argument("mode", choices=["agent", "http", "grpc"])
parser.add_argument("count", type=int)
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--until")
parser.add_argument("--seconds", type=float, default=20)
args = parser.parse_args()
mode, count = args.mode, args.count
gen = tempfile.mkdtemp(prefix="jaeger-standin-")
spans, batches, process, auth = [], [0], {}, []
done = threading.Event()


def record(service, ptags, items):
    process["service"] = service
    process["tags"] = ptags
    batches[0] += 1
    spans.extend(items)
    if len(spans) >= count or any(s["operation"] == args.until for s in items):
        done.set()


def thrift_spans(batch):
    def tags(ts):
        return [[t.key, t.vStr] for t in (ts or [])]
    out = []
    for s in batch.spans:
        trace = ((s.traceIdHigh & (2**64 - 1)) << 64) | (s.traceIdLow & (2**64 - 1))
        out.append({"operation": s.operationName, "trace_id": "%032x" % trace,
                    "span_id": s.spanId & (2**64 - 1), "parent_id": s.parentSpanId & (2**64 - 1),
                    "start_us": s.startTime, "duration_us": s.duration, "tags": tags(s.tags),
                    "logs": [tags(l.fields) for l in (s.logs or [])]})
    record(batch.process.serviceName, tags(batch.process.tags), out)


if mode in ("agent", "http"):
    subprocess.run(["thrift", "-r", "--gen", "py", "-out", gen, os.path.join(IDL, "agent.thrift")], check=True)
    sys.path.insert(0, gen)
    from thrift.protocol import TBinaryProtocol, TCompactProtocol
    from thrift.transport import TTransport
    from jaeger_thrift import ttypes

if mode == "agent":
    import socket
    from jaeger_agent import Agent

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", args.port))
    sock.settimeout(0.2)
    print("PORT", sock.getsockname()[1], flush=True)

    class Handler:
        def emitBatch(self, batch):
            thrift_spans(batch)

    processor = Agent.Processor(Handler())
    deadline = time.time() + args.seconds
    while not done.is_set() and time.time() < deadline:
        try:
            data, _ = sock.recvfrom(65535)
        except socket.timeout:
            continue
        itrans = TTransport.TMemoryBuffer(data)
        processor.process(TCompactProtocol.TCompactProtocol(itrans),
                          TCompactProtocol.TCompactProtocol(TTransport.TMemoryBuffer()))
elif mode == "http":
    from http.server import BaseHTTPRequestHandler, HTTPServer

    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers["Content-Length"]))
            if self.headers["Authorization"] is not None:
                scheme, _, token = self.headers["Authorization"].partition(" ")
                auth.append(scheme + " " + base64.b64decode(token).decode())
            ok = self.path == "/api/traces" and self.headers["Content-Type"] == "application/x-thrift"
            if ok:
                batch = ttypes.Batch()
                batch.read(TBinaryProtocol.TBinaryProtocol(TTransport.TMemoryBuffer(body)))
                thrift_spans(batch)
            self.send_response(202 if ok else 400)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = HTTPServer(("127.0.0.1", args.port), Handler)
    server.timeout = 0.2
    print("PORT", server.server_address[1], flush=True)
    deadline = time.time() + args.seconds
    while not done.is_set() and time.time() < deadline:
        server.handle_request()
else:
    import grpc
    from concurrent import futures

    subprocess.run(["protoc", "-I", IDL, "--python_out=" + gen, "model.proto", "collector.proto"], check=True)
    sys.path.insert(0, gen)
    import collector_pb2

    def post_spans(request, context):
        b = request.batch
        kv = lambda xs: [[x.key, x.v_str] for x in xs]
        out = []
        for s in b.spans:
            out.append({"operation": s.operation_name, "trace_id": s.trace_id.hex(),
                        "span_id": int.from_bytes(s.span_id, "big"),
                        "parent_id": int.from_bytes(s.references[0].span_id, "big") if s.references else 0,
                        "start_us": s.start_time.seconds * 1000000 + s.start_time.nanos // 1000,
                        "duration_us": s.duration.seconds * 1000000 + s.duration.nanos // 1000,
                        "tags": kv(s.tags), "logs": [kv(l.fields) for l in s.logs]})
        record(b.process.service_name, kv(b.process.tags), out)
        return collector_pb2.PostSpansResponse()

    handler = grpc.method_handlers_generic_handler("jaeger.api_v2.CollectorService", {
        "PostSpans": grpc.unary_unary_rpc_method_handler(
            post_spans, request_deserializer=collector_pb2.PostSpansRequest.FromString,
            response_serializer=collector_pb2.PostSpansResponse.SerializeToString)})
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=2))
    server.add_generic_rpc_handlers((handler,))
    port = server.add_insecure_port("127.0.0.1:%d" % args.port)
    server.start()
    print("PORT", port, flush=True)
    done.wait(args.seconds)
    server.stop(0)

print(json.dumps({"batches": batches[0], "process": process, "spans": spans, "auth": auth}), flush=True)
