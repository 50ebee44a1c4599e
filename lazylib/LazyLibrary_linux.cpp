/*
 * Opens the library with dlopen and resolves each name with dlsym. The handle stays open on
 * success and is closed at the first name that fails.
 */
#include "LazyLibrary.h"

#include <dlfcn.h>

namespace lazylib {

QString Open(const char* soname, const char* const* names, void** found, int count) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return QString::fromLocal8Bit(dlerror());
    for (int i = 0; i < count; ++i) {
        // Clears any earlier error, so that after a null result a message means the name is
        // missing and no message means the symbol itself is null.
        dlerror();
        found[i] = dlsym(handle, names[i]);
        if (!found[i]) {
            const char* why = dlerror();
            const QString error = why ? QString::fromLocal8Bit(why)
                                      : QString::fromLatin1(soname) + QStringLiteral(": ") +
                                            QString::fromLatin1(names[i]) +
                                            QStringLiteral(" is null");
            dlclose(handle);
            return error;
        }
    }
    return QString();
}

}  // namespace lazylib
