// The per-object borrow flag of native objects.
//
// Python code can run in the middle of a method (while an argument is converted, a subclass's
// iterator runs, ...), and that code can call another method of the same object. A method that
// reads takes a shared borrow, one that changes the object an exclusive borrow, for its whole
// duration; a conflicting borrow fails with RuntimeError "Already borrowed" (exclusive refused)
// or "Already mutably borrowed" (shared refused while an exclusive one is held). Only used under
// the interpreter lock, so the flag is a plain counter.
#pragma once

#include <utility>

#include "python/error.hpp"

namespace python {

class BorrowFlag {
 public:
  class Shared {
   public:
    explicit Shared(BorrowFlag& f) noexcept : f_(&f) { ++f.count_; }
    Shared(Shared&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
    Shared& operator=(Shared&&) = delete;
    ~Shared() {
      if (f_) --f_->count_;
    }

   private:
    BorrowFlag* f_;
  };
  class Exclusive {
   public:
    explicit Exclusive(BorrowFlag& f) noexcept : f_(&f) { f.count_ = -1; }
    Exclusive(Exclusive&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
    Exclusive& operator=(Exclusive&&) = delete;
    ~Exclusive() {
      if (f_) f_->count_ = 0;
    }

   private:
    BorrowFlag* f_;
  };

  Result<Shared> shared() {
    if (count_ < 0) return std::unexpected(Error::runtime_error("Already mutably borrowed"));
    return Shared(*this);
  }
  Result<Exclusive> exclusive() {
    if (count_ != 0) return std::unexpected(Error::runtime_error("Already borrowed"));
    return Exclusive(*this);
  }

 private:
  int count_ = 0;  // > 0 shared borrows, -1 exclusive
};

}  // namespace python
