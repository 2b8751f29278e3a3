// Datagrams to and from one UDP socket in batches: one sendmmsg or recvmmsg system call moves
// many. A bulk transfer sends a fragment per datagram and reads one per ACK's worth of fragments,
// so a call per datagram costs more than the rest of the carrier's work on a fast path.
//
// Neither class takes a lock: the carrier uses them under its own.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvn::net {

// Outgoing datagrams: sent at once unless held, else kept (in order) until the hold ends or the
// batch is full. A datagram that fails is left to the retransmission timers, as a lost one, and
// does not keep the ones after it from going.
class SendBatch {
 public:
  explicit SendBatch(int fd);
  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;

  // While a Hold lives, sends wait for its end (holds nest; the outermost one sends).
  class Hold {
   public:
    explicit Hold(SendBatch& batch) : batch_(batch) { ++batch_.holds_; }
    ~Hold() {
      if (--batch_.holds_ == 0) batch_.flush();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    SendBatch& batch_;
  };

  // `ip` and `port` in network byte order. `data` may be next_slot(), written in place.
  void send(std::uint32_t ip, std::uint16_t port, const std::uint8_t* data, std::size_t size);
  // Where the next kept datagram goes (kSlotSize bytes), to write it there rather than copy it;
  // null while nothing holds the batch.
  std::uint8_t* next_slot() { return holds_ == 0 ? nullptr : bytes_.data() + count_ * kSlotSize; }
  // Sends what is kept.
  void flush();

  static constexpr std::size_t kSlotSize = 2048;  // larger datagrams go on their own

 private:
  static constexpr std::size_t kSlots = 64;
  int fd_;
  int holds_ = 0;
  std::size_t count_ = 0;
  std::vector<std::uint8_t> bytes_;
  std::array<sockaddr_in, kSlots> to_{};
  std::array<iovec, kSlots> parts_{};
  std::array<mmsghdr, kSlots> headers_{};
};

// Incoming datagrams, read without blocking up to kSlots at a time.
class ReceiveBatch {
 public:
  static constexpr std::size_t kSlots = 32;
  static constexpr std::size_t kSlotSize = 4096;  // longer datagrams are none of the carrier's: dropped

  ReceiveBatch();
  ReceiveBatch(const ReceiveBatch&) = delete;
  ReceiveBatch& operator=(const ReceiveBatch&) = delete;

  // Reads what is waiting on `fd`, at most kSlots; returns how many were read (0: nothing, or an
  // error the socket reports for an earlier send). Datagrams cut short, or not from an IPv4
  // address, are read and left out: kept() says how many of them are left in.
  std::size_t read(int fd);
  std::size_t kept() const { return kept_; }
  const std::uint8_t* data(std::size_t i) const { return bytes_.data() + i * kSlotSize; }
  std::size_t size(std::size_t i) const { return sizes_[i]; }
  std::uint32_t ip(std::size_t i) const { return from_[i].sin_addr.s_addr; }  // network byte order
  std::uint16_t port(std::size_t i) const { return from_[i].sin_port; }       // network byte order

 private:
  std::vector<std::uint8_t> bytes_;
  std::array<sockaddr_in, kSlots> from_{};
  std::array<iovec, kSlots> parts_{};
  std::array<mmsghdr, kSlots> headers_{};
  std::array<std::size_t, kSlots> sizes_{};
  std::size_t kept_ = 0;
};

}  // namespace qvn::net
