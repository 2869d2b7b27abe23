// Work that must be done however a test process ends: a cleanup run when a
// signal ends it (SIGTERM, a crash...), after which the signal goes on as it
// would have (to the handler that was there before, or its default action).
#pragma once

#include <initializer_list>

namespace support {

// Runs `cleanup` when one of `signals` comes; `cleanup` may make only the
// calls a signal handler may make. Each cleanup runs once however many of
// its signals come.
void AtSignals(std::initializer_list<int> signals, void (*cleanup)());

}  // namespace support
