/*
 * Exercises a queue shared between threads from both ends. A receiver drains what was sent and
 * then gets nullopt once the last sender has gone, while a sender learns from a false return that
 * the receiver was dropped.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/channel.h"

namespace orlune {
namespace {

TEST(Channel, DeliversInOrderAndEndsWhenSendersAreGone) {
  auto [tx, rx] = Channel<int>::make();
  {
    auto tx2 = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx2.send(2));
  }
  tx = {};
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendFailsOnceReceiverIsDropped) {
  auto [tx, rx] = Channel<int>::make();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

TEST(Channel, ManyProducersLoseNothing) {
  auto [tx, rx] = Channel<int>::make();
  constexpr int kPerThread = 2000;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([sender = tx, t] {
      for (int i = 0; i < kPerThread; ++i) sender.send(t * kPerThread + i);
    });
  // The producers hold copies of their own. This one must go as well, or recv below would wait
  // forever after the last value.
  tx = {};
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = rx.recv()) {
    // Values carry their producer: 4001 / 2000 is thread 2.
    int t = *v / kPerThread;
    EXPECT_GT(*v, last[t]);  // each producer's values stay in order
    last[t] = *v;
    ++count;
  }
  for (auto& p : producers) p.join();
  EXPECT_EQ(count, 4 * kPerThread);
}

}  // namespace
}  // namespace orlune
