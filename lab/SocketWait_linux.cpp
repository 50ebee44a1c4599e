/*
 * Implements the stop signal as an atomic flag plus an eventfd that Raise writes to. The wait
 * polls the socket and that eventfd together, in slices of at most one second, and checks the flag
 * and the deadline again before each slice.
 */
#include "SocketWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// If eventfd fails, the handle stays -1; waits then poll only the socket and notice a stop through
// the flag at the next slice.
StopSignal::StopSignal() : m_handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
    if (m_handle >= 0)
        ::close(m_handle);
}

void StopSignal::Raise() {
    m_raised = true;
    if (m_handle >= 0)
        ::eventfd_write(m_handle, 1);
}

SocketWait WaitForSocket(int socket, SocketEvent event,
                         std::chrono::steady_clock::time_point deadline, const StopSignal* stop) {
    const short events = event == SocketEvent::Read    ? POLLIN
                         : event == SocketEvent::Write ? POLLOUT
                                                       : short(POLLIN | POLLOUT);
    const int stopFd = stop ? stop->Handle() : -1;
    for (;;) {
        if (stop && stop->Raised())
            return SocketWait::Cancelled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return SocketWait::TimedOut;
        pollfd fds[2] = {{socket, events, 0}, {stopFd, POLLIN, 0}};
        // With 2500 ms left, poll waits 1000 ms, then 1000, then the last 500 before TimedOut.
        const int ready =
            ::poll(fds, stopFd >= 0 ? 2 : 1, int(std::min<long long>(left.count(), 1000)));
        if (ready < 0) {
            // A signal interrupting poll is not a failure; the loop recomputes the time left and
            // polls again.
            if (errno == EINTR)
                continue;
            return SocketWait::Failed;
        }
        // The eventfd is never read back, so it stays readable and every later wait given this
        // signal also ends Cancelled.
        if (stopFd >= 0 && (fds[1].revents & POLLIN))
            return SocketWait::Cancelled;
        // Any reported event, error or hang-up included, counts as Ready.
        if (fds[0].revents)
            return SocketWait::Ready;
    }
}
