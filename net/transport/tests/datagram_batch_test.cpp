// The carrier's batched sends and reads on real loopback sockets.
#include "net/transport/datagram_batch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <string>

#include "net/transport/tests/carrier_fixture.h"

namespace qvn::net {
namespace {

using test::loopback;
using test::RawSocket;
using Bytes = std::vector<std::uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(DatagramBatchTest, HeldDatagramsLeaveTogetherInOrderPastOneThatFails) {
  RawSocket from, to;
  SendBatch batch(from.fd());
  const Bytes large(SendBatch::kSlotSize + 500, 0x5A);  // too long for a slot: goes on its own
  {
    SendBatch::Hold hold(batch);
    // Port 0: the system refuses the datagram, first in a system call and within one.
    batch.send(loopback(), 0, text("refused").data(), 7);
    batch.send(loopback(), to.port(), text("first").data(), 5);
    batch.send(loopback(), 0, text("refused").data(), 7);
    SendBatch::Hold inner(batch);
    batch.send(loopback(), to.port(), text("second").data(), 6);
    EXPECT_TRUE(to.receive(0).empty());  // held: nothing left yet
    batch.send(loopback(), to.port(), large.data(), large.size());
    std::uint8_t* slot = batch.next_slot();
    ASSERT_NE(slot, nullptr);
    std::memcpy(slot, "third", 5);
    batch.send(loopback(), to.port(), slot, 5);  // written in place
  }
  EXPECT_EQ(batch.next_slot(), nullptr);  // no hold: datagrams go at once
  batch.send(loopback(), to.port(), text("fourth").data(), 6);
  const Bytes expected[] = {text("first"), text("second"), large, text("third"), text("fourth")};
  for (const Bytes& want : expected) EXPECT_EQ(to.receive(2000), want);
}

TEST(DatagramBatchTest, ReadDropsWhatDoesNotFitAndKeepsTheRest) {
  RawSocket from, to;
  const Bytes large(ReceiveBatch::kSlotSize + 1, 1);
  from.send_to(to.port(), large.data(), large.size());
  from.send_to(to.port(), "kept", 4);
  ReceiveBatch in;
  pollfd waiting{to.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 2000), 1);
  // Loopback queues a datagram before its send returns: both are waiting.
  EXPECT_EQ(in.read(to.fd()), 2u);
  ASSERT_EQ(in.kept(), 1u);
  EXPECT_EQ(Bytes(in.data(0), in.data(0) + in.size(0)), text("kept"));
  EXPECT_EQ(in.ip(0), loopback());
  EXPECT_EQ(in.port(0), from.port());
  EXPECT_EQ(in.read(to.fd()), 0u);  // nothing more
}

}  // namespace
}  // namespace qvn::net
