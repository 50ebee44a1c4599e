#pragma once

#include <windows.h>

// Owns a handle of the system (a file's, a folder's): closed when it goes. Windows only.
struct OwnedHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit OwnedHandle(HANDLE handle) : h(handle) {}
    ~OwnedHandle() {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    bool Valid() const { return h != INVALID_HANDLE_VALUE; }
    // Closes now; false when the close failed.
    bool Close() {
        const bool closed = CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        return closed;
    }
};
