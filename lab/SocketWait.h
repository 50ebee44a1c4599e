#pragma once

#include <atomic>
#include <chrono>

// Waiting for the server's socket, bounded by a deadline and cut short by a stop signal that
// another thread raises. Linux waits on the socket and an eventfd together (poll); Windows has
// no such pair for a socket, so it waits on the socket (WSAPoll) in slices of 50 ms and looks at
// the signal between them.

// Raised once, from any thread; every wait that is given it ends soon after.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Raise();
    bool Raised() const { return m_raised.load(); }
    // What the system waits on besides the socket (the eventfd on Linux); -1 where nothing.
    int Handle() const { return m_handle; }

private:
    std::atomic<bool> m_raised{false};
    int m_handle = -1;
};

enum class SocketWait { Ready, TimedOut, Cancelled, Failed };
enum class SocketEvent { Read, Write, ReadOrWrite };

// Waits until the socket is ready for `event`, the deadline passes or `stop` (may be null) is
// raised.
SocketWait WaitForSocket(int socket, SocketEvent event,
                         std::chrono::steady_clock::time_point deadline, const StopSignal* stop);
