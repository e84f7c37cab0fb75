/*
 * Feeds the byte length of codec frames into a histogram labelled by operation.
 * install_size_observer hands observe to serde::frame, which passes lengths on to
 * record_message_size. The histogram family is registered on the first call of histogram(), so the
 * metrics backend has to be set before that.
 */
#include "cvm_runtime/codec/codec.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "metrics/maybe.hpp"

namespace cvm_runtime::codec {

namespace {

using Family = metrics::HistogramFamily<std::uint32_t>;

const metrics::maybe::MaybeMetric<Family>& histogram() {
  static const metrics::maybe::MaybeMetric<Family> family =
      metrics::maybe::MaybeMetric<Family>::make(metrics::register_histogram_family(
          "codec_message_size_bytes", "Size of messages encoded/decoded by the transport message codec", {"operation"},
          {1, 16, 128, 256, 1024, 2048, 4096, 8192, 16384, 65536, 1048576, 5242880, 10485760}));
  return family;
}

void observe(std::string_view operation, std::size_t size) { record_message_size(operation, size); }

}  // namespace

void register_metrics() { (void)histogram(); }

void record_message_size(std::string_view operation, std::size_t size) {
  // A larger size would wrap in the casts below: 4294967297 would be recorded as 1. It is dropped
  // instead.
  if (size > std::numeric_limits<std::uint32_t>::max()) return;
  const auto child = [](std::string_view op) {
    return histogram().with_labels(std::array<std::pair<std::string_view, std::string_view>, 1>{{{"operation", op}}});
  };
  // The two labels every frame uses are looked up once.
  static const auto outgoing = child("outgoing");
  static const auto incoming = child("incoming");
  if (operation == "outgoing") {
    outgoing.observe(static_cast<std::uint32_t>(size));
  } else if (operation == "incoming") {
    incoming.observe(static_cast<std::uint32_t>(size));
  } else {
    // Another label is looked up again on each call.
    child(operation).observe(static_cast<std::uint32_t>(size));
  }
}

void install_size_observer() {
  static std::once_flag once;
  // Encode and decode both call this each time, so the registration is guarded to happen once.
  std::call_once(once, [] { serde::frame::set_size_observer(&observe); });
}

}  // namespace cvm_runtime::codec
