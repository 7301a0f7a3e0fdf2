// The listening socket a service manager may hand over (systemd's socket
// activation), so that restarts queue connections instead of refusing them.
#pragma once

namespace activation {

// The first descriptor of LISTEN_FDS when LISTEN_PID names this process,
// else -1. The variables are removed either way, so that nothing this
// process starts takes them for its own.
int HandedListener();

}  // namespace activation
