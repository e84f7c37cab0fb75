// A byte sequence held in several pieces and read as their concatenation: a write gathered from the
// buffers of several writers (frame headers of the connection's own, payloads shared with their
// senders) without joining them first. It views the pieces; they outlive it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace p2p {

using Piece = std::span<const std::uint8_t>;

class Gathered {
 public:
  explicit Gathered(std::span<const Piece> pieces) : pieces_(pieces) {
    // A write of a few pieces (most are of one) takes no allocation.
    if (pieces.size() > kInline) more_starts_.resize(pieces.size());
    std::size_t* starts = pieces.size() > kInline ? more_starts_.data() : inline_starts_.data();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      starts[i] = size_;
      size_ += pieces[i].size();
    }
    starts_ = std::span<const std::size_t>(starts, pieces.size());
  }
  Gathered(const Gathered&) = delete;
  Gathered& operator=(const Gathered&) = delete;

  std::size_t size() const { return size_; }

  // Calls `f(Piece)` for each non-empty part of bytes [from, from + n) in order; `from + n` must not
  // pass the end.
  template <class F>
  void each(std::size_t from, std::size_t n, F&& f) const {
    // The last piece that starts at or before `from` (empty pieces after it are skipped below).
    auto it = std::upper_bound(starts_.begin(), starts_.end(), from);
    std::size_t i = static_cast<std::size_t>(it - starts_.begin());
    i = i == 0 ? 0 : i - 1;
    for (; n > 0 && i < pieces_.size(); ++i) {
      const std::size_t skip = from > starts_[i] ? from - starts_[i] : 0;
      if (skip >= pieces_[i].size()) continue;
      const Piece part = pieces_[i].subspan(skip, std::min(n, pieces_[i].size() - skip));
      f(part);
      n -= part.size();
      from += part.size();
    }
  }

 private:
  static constexpr std::size_t kInline = 8;
  std::span<const Piece> pieces_;
  std::array<std::size_t, kInline> inline_starts_{};
  std::vector<std::size_t> more_starts_;
  std::span<const std::size_t> starts_;
  std::size_t size_ = 0;
};

}  // namespace p2p
