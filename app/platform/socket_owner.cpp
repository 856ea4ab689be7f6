#include "app/platform/socket_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/unique_fd.hpp"

namespace quelb::platform {

namespace {

// The server asks at every connection it accepts, so each thread keeps its
// socket to the kernel's socket inspection open; -1 where there is none.
int diag_socket() {
  thread_local const base::UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  return diag.get();
}

// Asks the kernel for the one socket whose source is `source` and whose
// destination is `destination`: the connecting end of the connection.
PeerUser ask_owner(const sockaddr_in& source, const sockaddr_in& destination) {
  const int diag = diag_socket();
  if (diag < 0) return PeerUser::Unknown;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query = {};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  thread_local std::uint32_t sequence = 0;
  query.header.nlmsg_seq = ++sequence;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0U;
  query.request.id.idiag_sport = source.sin_port;
  query.request.id.idiag_dport = destination.sin_port;
  query.request.id.idiag_src[0] = source.sin_addr.s_addr;
  query.request.id.idiag_dst[0] = destination.sin_addr.s_addr;
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag, &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof query)) {
    return PeerUser::Unknown;
  }
  // The kernel has queued its answer by the time sendto returns, so reading
  // never waits; an answer to an earlier question, left by an interrupted
  // read, is passed over.
  alignas(nlmsghdr) char answer[1024];
  const nlmsghdr* header = nullptr;
  for (;;) {
    const ssize_t got = ::recv(diag, answer, sizeof answer, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return PeerUser::Unknown;
    header = reinterpret_cast<const nlmsghdr*>(answer);
    if (!NLMSG_OK(header, static_cast<unsigned>(got))) return PeerUser::Unknown;
    if (header->nlmsg_seq == query.header.nlmsg_seq) break;
  }
  // NLMSG_ERROR: no such socket, or not allowed.
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return PeerUser::Unknown;
  }
  inet_diag_msg found;
  std::memcpy(&found, NLMSG_DATA(header), sizeof found);
  if (found.id.idiag_sport != source.sin_port || found.id.idiag_dport != destination.sin_port ||
      found.id.idiag_src[0] != source.sin_addr.s_addr || found.id.idiag_dst[0] != destination.sin_addr.s_addr) {
    return PeerUser::Unknown;
  }
  // A socket in TIME_WAIT has no owner left and reads as uid 0.
  if (found.idiag_state == TCP_TIME_WAIT) return PeerUser::Unknown;
  return found.idiag_uid == ::getuid() ? PeerUser::Same : PeerUser::Other;
}

}  // namespace

bool names_peer_users() { return diag_socket() >= 0; }

PeerUser tcp_peer_user(int fd) {
  sockaddr_in local = {};
  sockaddr_in peer = {};
  socklen_t local_size = sizeof local;
  socklen_t peer_size = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 || local.sin_family != AF_INET ||
      peer.sin_family != AF_INET) {
    return PeerUser::Unknown;
  }
  return ask_owner(peer, local);
}

}  // namespace quelb::platform
