/*
 * Raise only sets the flag, and Handle stays -1, so a waiter notices a stop only before its next
 * WSAPoll slice. Each slice lasts at most 50 ms, so a stop is seen at most that long after it is
 * raised.
 */
#include "SocketWait.h"

#include <winsock2.h>

#include <algorithm>

StopSignal::StopSignal() = default;
StopSignal::~StopSignal() = default;

void StopSignal::Raise() {
    m_raised = true;
}

SocketWait WaitForSocket(int socket, SocketEvent event,
                         std::chrono::steady_clock::time_point deadline, const StopSignal* stop) {
    const SHORT events = event == SocketEvent::Read    ? POLLRDNORM
                         : event == SocketEvent::Write ? POLLWRNORM
                                                       : SHORT(POLLRDNORM | POLLWRNORM);
    for (;;) {
        if (stop && stop->Raised())
            return SocketWait::Cancelled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return SocketWait::TimedOut;
        WSAPOLLFD fd{};
        fd.fd = SOCKET(socket);
        fd.events = events;
        // With 120 ms left, the slices are 50, 50 and then about 20 ms before TimedOut.
        const int ready = WSAPoll(&fd, 1, int(std::min<long long>(left.count(), 50)));
        // Unlike the Linux wait, no error is retried; any SOCKET_ERROR ends the wait as Failed.
        if (ready == SOCKET_ERROR)
            return SocketWait::Failed;
        // Any reported event, error or hang-up included, counts as Ready.
        if (ready > 0 && fd.revents)
            return SocketWait::Ready;
    }
}
