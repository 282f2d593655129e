// Socket numbers are the system's file descriptors, and the system hands a
// closed descriptor out again at once. A notification posted for a closed
// socket may still wait in a message queue; arriving with the number of a
// newer socket, it would be taken as that socket's (a stale read or error
// on the next data connection). A closed socket's number is therefore held
// for a while before the system may reuse it.
#pragma once

namespace wsock32::detail {

// Closes the socket behind fd and keeps its number from being reused until
// many later sockets have been closed.
void CloseAndHoldNumber(int fd);

// Lets every held number go (the library's last clean-up).
void ReleaseHeldNumbers();

}  // namespace wsock32::detail
