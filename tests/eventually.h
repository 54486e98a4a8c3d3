// Waits in tests for what another thread (a tick) brings about.
#pragma once

#include <chrono>
#include <thread>

// Waits (at most 10 s) until `done` holds; a broken tick fails, not hangs.
template <class F>
bool eventually(F done)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
