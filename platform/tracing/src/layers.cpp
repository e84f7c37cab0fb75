/*
 * Renders events and spans as text in three forms: JSON lines for the file writer, and flat lines
 * or an indented tree for an Output callback. The JSON and flat layers write each event as it
 * arrives, and the JSON layer adds a line when a span closes. The forest layer instead holds back
 * what happens inside a span until its root closes, then walks the recorded tree, prints it in one
 * call and frees the records. The append helpers extend a caller's string, so a layer assembles
 * its whole text before handing it over.
 */
#include "tracing/layers.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace tracing {

namespace {

// Bytes that a JSON string cannot hold as they are: controls, DEL, quote and backslash.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = t[0x7f] = true;
  return t;
}();

// Copies unescaped stretches in one go and interrupts them just for bytes in the table. For a"b it
// appends a, then the escaped quote, then b after the loop. Bytes from 0x80 up pass unchanged, so
// UTF-8 text stays as it is.
void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of characters that need no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kNeedsEscape[c]) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void append_timestamp(std::string& out, std::chrono::system_clock::time_point t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(us / 1'000'000);
  // The date and time of day change once a second: formatted once per second and thread.
  thread_local std::time_t cached_secs = -1;
  thread_local std::string cached;
  if (secs != cached_secs) {
    std::tm tm{};
    gmtime_r(&secs, &tm);
    cached = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_secs = secs;
  }
  out += cached;
  auto micros = us % 1'000'000;
  if (micros < 0) micros += 1'000'000;
  char fraction[8] = {'.', '0', '0', '0', '0', '0', '0', 'Z'};
  // Fills digits from the right over the zeros: 1234 microseconds gives .001234Z. The array has no
  // terminating NUL, hence the explicit length.
  for (int i = 6; i >= 1 && micros > 0; --i, micros /= 10) fraction[i] = static_cast<char>('0' + micros % 10);
  out.append(fraction, sizeof fraction);
}

// {"name":"x","k":"v"}
void append_span_object(std::string& out, const SpanData& s) {
  out += "{\"name\":";
  append_json_string(out, s.name);
  for (const auto& [k, v] : s.fields) {
    out.push_back(',');
    append_json_string(out, k);
    out.push_back(':');
    append_json_string(out, v);
  }
  out.push_back('}');
}

// ,"target":..,"span":{..},"spans":[..] for the scope ending at `span`.
void append_context(std::string& out, std::string_view target, const SpanData* span) {
  out += ",\"target\":";
  append_json_string(out, target);
  // An event outside any span has neither "span" nor "spans".
  if (span == nullptr) return;
  out += ",\"span\":";
  append_span_object(out, *span);
  out += ",\"spans\":[";
  // The scope from the root down, without allocating for the usual shallow nesting.
  constexpr std::size_t kShallow = 32;
  std::array<const SpanData*, kShallow> shallow;
  std::size_t depth = 0;
  const SpanData* s = span;
  // Collects from the innermost span outwards, so the loop below runs backwards to print the root
  // first. Just the first depth entries are filled. A span left over after 32 steps means deeper
  // nesting, and scope() is used instead.
  for (; s != nullptr && depth < kShallow; s = s->parent) shallow[depth++] = s;
  if (s != nullptr) {  // deeper than kShallow: the general walk
    bool first = true;
    for (const SpanData* a : span->scope()) {
      if (!first) out.push_back(',');
      first = false;
      append_span_object(out, *a);
    }
  } else {
    for (std::size_t i = depth; i-- > 0;) {
      append_span_object(out, *shallow[i]);
      if (i != 0) out.push_back(',');
    }
  }
  out.push_back(']');
}

void append_fields_text(std::string& out, const Fields& fields) {
  for (const auto& [k, v] : fields) fmt::format_to(std::back_inserter(out), " {}={}", k, v);
}

class JsonLayer final : public Layer {
 public:
  explicit JsonLayer(std::shared_ptr<NonBlockingWriter> writer) : writer_(std::move(writer)) {}
  // Lines are built in a buffer per thread that keeps its capacity, and copied into the writer's queue.
  void on_event(const Event& e) override {
    auto& line = scratch();
    append_json_event_line(line, e);
    writer_->write(line);
  }
  void on_close(const SpanData& s) override {
    auto& line = scratch();
    append_json_close_line(line, s);
    writer_->write(line);
  }

 private:
  // One buffer per thread, shared by all JsonLayer objects; its content is good until the next
  // call on the same thread.
  static std::string& scratch() {
    thread_local std::string line;
    line.clear();
    return line;
  }
  std::shared_ptr<NonBlockingWriter> writer_;
};

// Writes one line per event, such as "TIME  INFO outer{k=v}:inner: target: message k=v", naming
// the enclosing spans from the root inwards. on_close is not overridden, so a span shows up just
// through its events.
class FlatLayer final : public Layer {
 public:
  explicit FlatLayer(Output out) : out_(std::move(out)) {}
  void on_event(const Event& e) override {
    std::string line;
    append_timestamp(line, e.time);
    fmt::format_to(std::back_inserter(line), " {:>5} ", level_name(e.level));
    if (e.span) {
      for (const SpanData* s : e.span->scope()) {
        line += s->name;
        if (!s->fields.empty()) {
          line.push_back('{');
          bool first = true;
          for (const auto& [k, v] : s->fields) {
            if (!first) line.push_back(' ');
            first = false;
            fmt::format_to(std::back_inserter(line), "{}={}", k, v);
          }
          line.push_back('}');
        }
        line.push_back(':');
      }
      line.push_back(' ');
    }
    fmt::format_to(std::back_inserter(line), "{}: {}", e.target, e.message);
    append_fields_text(line, e.fields);
    line.push_back('\n');
    out_(line);
  }

 private:
  Output out_;
};

// Needs wants_records() to be true, since the tree is rebuilt from the records kept in each span.
// Events without a span have no root to wait for and are printed at once.
class ForestLayer final : public Layer {
 public:
  explicit ForestLayer(Output out) : out_(std::move(out)) {}
  bool wants_records() const override { return true; }
  void on_event(const Event& e) override {
    if (e.span) return;  // printed with its root
    std::string text;
    append_event(text, e, 0);
    out_(text);
  }
  void on_close(const SpanData& s) override {
    if (s.parent) return;  // printed with its root
    std::string text;
    // Walks the tree with its own stack: (span, next record, depth).
    struct Frame {
      const SpanData* span;
      std::size_t next;
      int depth;
    };
    // An explicit stack keeps deep nesting off the call stack. next remembers where to resume in a
    // span after a child is done, so records come out in their stored order.
    std::vector<Frame> stack{{&s, 0, 0}};
    append_span(text, s, 0);
    while (!stack.empty()) {
      Frame& f = stack.back();
      std::unique_lock lock(f.span->mutex);
      if (f.next >= f.span->records.size()) {
        lock.unlock();
        stack.pop_back();
        continue;
      }
      const Record& r = f.span->records[f.next++];
      const int depth = f.depth + 1;
      if (const auto* e = std::get_if<Event>(&r)) {
        append_event(text, *e, depth);
      } else {
        const SpanData* child = std::get<std::shared_ptr<const SpanData>>(r).get();
        append_span(text, *child, depth);
        lock.unlock();
        // The push can reallocate the stack and leave f dangling, so depth was copied out earlier
        // and f is not used afterwards. child stays valid because its parent's record owns it
        // until release().
        stack.push_back({child, 0, depth});
      }
    }
    out_(text);
    release(s);
  }

 private:
  static void indent(std::string& out, int depth) {
    for (int i = 0; i < depth; ++i) out += "    ";
  }
  // The level stands ahead of the indent in a five-wide column, so levels line up at any depth.
  static void append_span(std::string& out, const SpanData& s, int depth) {
    fmt::format_to(std::back_inserter(out), "{:<5} ", level_name(s.level));
    indent(out, depth);
    fmt::format_to(std::back_inserter(out), "{} [ busy {} | idle {} ]", s.name, format_duration(s.busy),
                   format_duration(s.idle));
    append_fields_text(out, s.fields);
    out.push_back('\n');
  }
  static void append_event(std::string& out, const Event& e, int depth) {
    fmt::format_to(std::back_inserter(out), "{:<5} ", level_name(e.level));
    indent(out, depth);
    fmt::format_to(std::back_inserter(out), "{}: {}", e.target, e.message);
    append_fields_text(out, e.fields);
    out.push_back('\n');
  }
  // Drops the tree's records once printed (closed children no longer needed).
  static void release(const SpanData& root) {
    // Children move to a flat list so that a deep tree is not destroyed by nested destructor
    // calls. The swap keeps the locked section short, and the old records are freed after the lock
    // is gone.
    std::vector<std::shared_ptr<const SpanData>> pending;
    auto take = [&](const SpanData& s) {
      std::vector<Record> records;
      {
        std::lock_guard lock(s.mutex);
        records.swap(const_cast<SpanData&>(s).records);
      }
      for (auto& r : records) {
        if (auto* c = std::get_if<std::shared_ptr<const SpanData>>(&r)) pending.push_back(std::move(*c));
      }
    };
    take(root);
    while (!pending.empty()) {
      auto next = std::move(pending.back());
      pending.pop_back();
      take(*next);
    }
  }

  Output out_;
};

}  // namespace

Output stdout_output() {
  // Shared by all outputs returned here, so texts from different layers do not interleave.
  static std::mutex m;
  return [](std::string_view text) {
    std::lock_guard lock(m);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
}

// Divides by 1000 until the value is below 1000 or the unit is seconds, then keeps about three
// digits: 1,500,000 ns gives 1.50ms, 12,340 ns gives 12.3µs and 90 minutes gives 5400s.
std::string format_duration(std::chrono::nanoseconds d) {
  double v = static_cast<double>(d.count());
  const char* unit = "ns";
  if (v >= 1000.0) v /= 1000.0, unit = "µs";
  if (v >= 1000.0 && std::string_view(unit) == "µs") v /= 1000.0, unit = "ms";
  if (v >= 1000.0 && std::string_view(unit) == "ms") v /= 1000.0, unit = "s";
  if (v < 10.0) return fmt::format("{:.2f}{}", v, unit);
  if (v < 100.0) return fmt::format("{:.1f}{}", v, unit);
  return fmt::format("{:.0f}{}", v, unit);
}

// The message comes first among the fields. No newline is appended here, unlike in the flat and
// forest layers.
void append_json_event_line(std::string& out, const Event& e) {
  out += "{\"timestamp\":\"";
  append_timestamp(out, e.time);
  out += "\",\"level\":\"";
  out += level_name(e.level);
  out += "\",\"fields\":{\"message\":";
  append_json_string(out, e.message);
  for (const auto& [k, v] : e.fields) {
    out.push_back(',');
    append_json_string(out, k);
    out.push_back(':');
    append_json_string(out, v);
  }
  out.push_back('}');
  append_context(out, e.target, e.span);
  out.push_back('}');
}

void append_json_close_line(std::string& out, const SpanData& s) {
  out += "{\"timestamp\":\"";
  // A close line carries the span's end time, and the closing span is both "span" and the last
  // entry of "spans".
  append_timestamp(out, s.end);
  out += "\",\"level\":\"";
  out += level_name(s.level);
  out += "\",\"fields\":{\"message\":\"close\",\"time.busy\":";
  append_json_string(out, format_duration(s.busy));
  out += ",\"time.idle\":";
  append_json_string(out, format_duration(s.idle));
  out.push_back('}');
  append_context(out, s.target, &s);
  out.push_back('}');
}

std::string json_event_line(const Event& e) {
  std::string out;
  out.reserve(256);
  append_json_event_line(out, e);
  return out;
}

std::string json_close_line(const SpanData& s) {
  std::string out;
  out.reserve(256);
  append_json_close_line(out, s);
  return out;
}

std::unique_ptr<Layer> json_layer(std::shared_ptr<NonBlockingWriter> writer) {
  return std::make_unique<JsonLayer>(std::move(writer));
}
std::unique_ptr<Layer> forest_layer(Output out) { return std::make_unique<ForestLayer>(std::move(out)); }
std::unique_ptr<Layer> flat_layer(Output out) { return std::make_unique<FlatLayer>(std::move(out)); }

}  // namespace tracing
