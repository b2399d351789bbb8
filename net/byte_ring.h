// The bookkeeping of a fixed-size ring of bytes between one writer and one
// reader: where the free span and the filled span lie, wrap-around
// included. It holds no lock: the backends guard it with their own, and
// copy into and out of the spans it hands out outside that lock (each side
// only ever touches its own span).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace net {

class ByteRing {
 public:
  struct Span {
    char* data = nullptr;
    std::size_t size = 0;
  };

  explicit ByteRing(std::size_t capacity) : bytes_(capacity) {}

  std::size_t capacity() const { return bytes_.size(); }
  std::size_t filled() const { return filled_; }
  bool empty() const { return filled_ == 0; }
  bool full() const { return filled_ == bytes_.size(); }

  // The longest contiguous free span, where the next bytes go.
  Span FreeSpan() {
    // An empty ring starts over at the front, so the span is whole. (The
    // reader holds no span of an empty ring.)
    if (filled_ == 0) start_ = 0;
    std::size_t end = (start_ + filled_) % bytes_.size();
    std::size_t run = end >= start_ ? bytes_.size() - end : start_ - end;
    return {bytes_.data() + end, std::min(run, bytes_.size() - filled_)};
  }
  // `n` bytes were written at the start of FreeSpan().
  void Produced(std::size_t n) { filled_ += n; }

  // The longest contiguous filled span, the oldest bytes first.
  Span FilledSpan() {
    return {bytes_.data() + start_, std::min(filled_, bytes_.size() - start_)};
  }
  // The first `n` bytes of FilledSpan() were taken.
  void Consumed(std::size_t n) {
    filled_ -= n;
    start_ = (start_ + n) % bytes_.size();
  }

 private:
  std::vector<char> bytes_;
  std::size_t start_ = 0;   // the oldest filled byte
  std::size_t filled_ = 0;  // filled bytes from start_, wrapping
};

}  // namespace net
