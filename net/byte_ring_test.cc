#include "net/byte_ring.h"

#include <gtest/gtest.h>

#include <string>

namespace net {
namespace {

// Writes `text` into the free span (which must hold it whole).
void Put(ByteRing& ring, const std::string& text) {
  ByteRing::Span span = ring.FreeSpan();
  ASSERT_GE(span.size, text.size());
  text.copy(span.data, text.size());
  ring.Produced(text.size());
}

// Takes up to `n` bytes from the filled span.
std::string Take(ByteRing& ring, std::size_t n) {
  ByteRing::Span span = ring.FilledSpan();
  std::string taken(span.data, std::min(n, span.size));
  ring.Consumed(taken.size());
  return taken;
}

TEST(ByteRingTest, SpansWrapAroundAndKeepTheOrder) {
  ByteRing ring(8);
  EXPECT_EQ(ring.FreeSpan().size, 8u);
  EXPECT_EQ(ring.FilledSpan().size, 0u);

  Put(ring, "abcdef");
  EXPECT_EQ(ring.FreeSpan().size, 2u);
  EXPECT_EQ(Take(ring, 4), "abcd");
  // Free: the two bytes at the end first, then the four at the front.
  EXPECT_EQ(ring.FreeSpan().size, 2u);
  Put(ring, "gh");
  EXPECT_EQ(ring.FreeSpan().size, 4u);
  Put(ring, "ijkl");
  EXPECT_TRUE(ring.full());
  EXPECT_EQ(ring.FreeSpan().size, 0u);
  // Filled: up to the end of the ring, then from its front.
  EXPECT_EQ(ring.FilledSpan().size, 4u);
  EXPECT_EQ(Take(ring, 100), "efgh");
  EXPECT_EQ(Take(ring, 100), "ijkl");
  EXPECT_TRUE(ring.empty());
}

TEST(ByteRingTest, AnEmptyRingOffersItsWholeCapacityAgain) {
  ByteRing ring(8);
  Put(ring, "abcde");
  EXPECT_EQ(Take(ring, 5), "abcde");
  EXPECT_EQ(ring.FreeSpan().size, 8u) << "not just the three bytes behind the old data";
  Put(ring, "12345678");
  EXPECT_EQ(Take(ring, 8), "12345678");
}

}  // namespace
}  // namespace net
