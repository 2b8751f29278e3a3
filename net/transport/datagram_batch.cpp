// sendmmsg and recvmmsg over the carrier's socket.
#include "net/transport/datagram_batch.h"

#include <cerrno>
#include <cstring>

namespace qvn::net {

SendBatch::SendBatch(int fd) : fd_(fd), bytes_(kSlots * kSlotSize) {}

void SendBatch::send(std::uint32_t ip, std::uint16_t port, const std::uint8_t* data, std::size_t size) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip;
  to.sin_port = port;
  std::uint8_t* slot = bytes_.data() + count_ * kSlotSize;
  if (holds_ == 0 || size > kSlotSize) {
    flush();  // what was kept goes first
    // Errors are left to the retransmission timers.
    (void)::sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return;
  }
  if (data != slot) std::memcpy(slot, data, size);
  to_[count_] = to;
  parts_[count_] = {slot, size};
  headers_[count_] = {};
  headers_[count_].msg_hdr.msg_name = &to_[count_];
  headers_[count_].msg_hdr.msg_namelen = sizeof(sockaddr_in);
  headers_[count_].msg_hdr.msg_iov = &parts_[count_];
  headers_[count_].msg_hdr.msg_iovlen = 1;
  if (++count_ == kSlots) flush();
}

void SendBatch::flush() {
  std::size_t done = 0;
  while (done < count_) {
    const int sent = ::sendmmsg(fd_, headers_.data() + done, static_cast<unsigned>(count_ - done), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // The datagram at `done + sent` failed (or the first, on -1): as if lost; the rest still go.
    done += sent < 0 ? 1 : static_cast<std::size_t>(sent) + 1;
  }
  count_ = 0;
}

ReceiveBatch::ReceiveBatch() : bytes_(kSlots * kSlotSize) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    parts_[i] = {bytes_.data() + i * kSlotSize, kSlotSize};
    headers_[i].msg_hdr.msg_iov = &parts_[i];
    headers_[i].msg_hdr.msg_iovlen = 1;
  }
}

std::size_t ReceiveBatch::read(int fd) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    headers_[i].msg_hdr.msg_name = &from_[i];
    headers_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    headers_[i].msg_hdr.msg_flags = 0;
  }
  kept_ = 0;
  int got = -1;
  do {
    got = ::recvmmsg(fd, headers_.data(), kSlots, MSG_DONTWAIT, nullptr);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return 0;  // EAGAIN, or an error the socket reports for an earlier send
  for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
    const msghdr& h = headers_[i].msg_hdr;
    if ((h.msg_flags & MSG_TRUNC) != 0 || h.msg_namelen < sizeof(sockaddr_in) || from_[i].sin_family != AF_INET)
      continue;
    if (kept_ != i) {
      std::memcpy(bytes_.data() + kept_ * kSlotSize, bytes_.data() + i * kSlotSize, headers_[i].msg_len);
      from_[kept_] = from_[i];
    }
    sizes_[kept_++] = headers_[i].msg_len;
  }
  return static_cast<std::size_t>(got);
}

}  // namespace qvn::net
