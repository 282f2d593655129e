// A free TCP port on the loopback interface.
#pragma once

namespace kvn7test {

// Binds port 0 on 127.0.0.1, reads the port the system chose and releases it.
// Another process could take it before the caller binds it; callers that can
// should retry on "address in use".
int FreeLoopbackPort();

}  // namespace kvn7test
