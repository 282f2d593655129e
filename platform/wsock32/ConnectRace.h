#pragma once
// The library's side of ConnectToFirst (HostConnect.h).

namespace wsock32::detail {

// Closes the attempts of the socket's race, if it has one; the socket is
// being closed.
void StopConnectRace(int fd);
// Stops every race (the library's last clean-up).
void StopAllConnectRaces();

}  // namespace wsock32::detail
