#pragma once

#include <QString>

#include <cstring>
#include <mutex>
#include <type_traits>

// A shared library that only some commands need (the spreadsheet writer, the PostgreSQL client)
// is opened when one of them is first used, not when the program starts: opening a library with
// what it loads in turn is paid by every start-up otherwise. The library's own header declares
// its functions; a namespace of the program lists the ones it calls and calls them through
// forwarders of the same names, e.g. pq::PQexec(...).
//
//   #define MY_FUNCTIONS(X) X(first_function) X(second_function)
//   namespace mylib {
//   ORLIVANT_LAZY_LIBRARY("libmylib.so.1", MY_FUNCTIONS)
//   }
//
// The namespace then has Available(QString* error) and a forwarder per function. While the
// library cannot be opened, or lacks a function, a forwarder does nothing and gives null or 0.

namespace lazylib {

// Opens the library (its name on Linux with the ABI version, as the package installs it; on
// Windows the DLL of the same name without it, beside the program: libpq.so.5 is libpq.dll) and
// looks up every name in order into `found`. Returns why that failed, in the system's words (the
// library missing, a function missing from it), or "" with every address found; the library then
// stays open to the end of the process.
QString Open(const char* soname, const char* const* names, void** found, int count);

}  // namespace lazylib

#define ORLIVANT_LAZY_POINTER(name) decltype(&::name) name = nullptr;
#define ORLIVANT_LAZY_NAME(name) #name,
#define ORLIVANT_LAZY_FORWARD(name)                         \
    template <typename... Args>                             \
    auto name(Args... args) {                               \
        using Result = decltype(::name(args...));           \
        const auto function = Loaded().functions.name;      \
        if constexpr (std::is_void_v<Result>) {             \
            if (function)                                   \
                function(args...);                          \
        } else {                                            \
            return function ? function(args...) : Result{}; \
        }                                                   \
    }

#define ORLIVANT_LAZY_LIBRARY(soname, FUNCTIONS)                                                  \
    struct Functions {                                                                            \
        FUNCTIONS(ORLIVANT_LAZY_POINTER)                                                          \
    };                                                                                            \
    struct Library {                                                                              \
        Functions functions;                                                                      \
        QString error;                                                                            \
    };                                                                                            \
    inline const Library& Loaded() {                                                              \
        static std::once_flag once;                                                               \
        static Library library;                                                                   \
        std::call_once(once, [] {                                                                 \
            static const char* const names[] = {FUNCTIONS(ORLIVANT_LAZY_NAME)};                   \
            static_assert(sizeof(Functions) == sizeof(names) / sizeof(names[0]) * sizeof(void*)); \
            void* found[sizeof(names) / sizeof(names[0])] = {};                                   \
            const int count = int(sizeof(names) / sizeof(names[0]));                              \
            library.error = lazylib::Open(soname, names, found, count);                           \
            if (library.error.isEmpty())                                                          \
                std::memcpy(static_cast<void*>(&library.functions), found, sizeof found);         \
        });                                                                                       \
        return library;                                                                           \
    }                                                                                             \
    inline bool Available(QString* error = nullptr) {                                             \
        if (error)                                                                                \
            *error = Loaded().error;                                                              \
        return Loaded().error.isEmpty();                                                          \
    }                                                                                             \
    FUNCTIONS(ORLIVANT_LAZY_FORWARD)

// A library linked into the program where the platform's build links it (libxlsxwriter on
// Windows), behind the same namespace: Available() is true and the forwarders call it directly.
#define ORLIVANT_LINKED_FORWARD(name)         \
    template <typename... Args>               \
    auto name(Args... args) {                 \
        return ::name(args...);               \
    }
#define ORLIVANT_LINKED_LIBRARY(FUNCTIONS)               \
    inline bool Available(QString* error = nullptr) {    \
        if (error)                                        \
            error->clear();                               \
        return true;                                      \
    }                                                     \
    FUNCTIONS(ORLIVANT_LINKED_FORWARD)
