# The Jaeger agent's UDP interface: one-way calls in the compact protocol.

include "jaeger.thrift"

namespace cpp jaeger_thrift
namespace py jaeger_agent

service Agent {
  oneway void emitBatch(1: jaeger.Batch batch)
}
