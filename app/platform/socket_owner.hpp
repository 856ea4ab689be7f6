#pragma once
// Who opened the other end of a TCP connection on this machine. The loopback
// server serves its page to any local process before the session's token is
// shown, so it keeps the connections of the user it runs as apart from every
// other user's: another user's flood of connections must not push the user's
// own page out.
//
// On Linux the kernel names the owner of the connecting socket (sock_diag);
// a socket no longer owned (the peer has closed it, or it waits out TIME_WAIT)
// or a system that will not say answers Unknown.

namespace quelb::platform {

enum class PeerUser { Same, Other, Unknown };

// `fd` is a connected TCP socket over IPv4 whose peer is on this machine (a
// connection accepted on 127.0.0.1).
PeerUser tcp_peer_user(int fd);

// Whether this system names sockets' owners at all (Linux built without
// sock_diag does not); where it does not, every peer is Unknown.
bool names_peer_users();

}  // namespace quelb::platform
