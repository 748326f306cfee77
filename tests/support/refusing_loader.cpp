// A stand-in for a system without libcrypto, preloaded into the program by tests: dlopen refuses
// every libcrypto, and dlerror then gives no reason at all, as a loader may.
#include <dlfcn.h>

#include <cstring>

extern "C" {

void* dlopen(const char* name, int flags) {
    if (name != nullptr && std::strstr(name, "libcrypto") != nullptr) return nullptr;
    using Open = void* (*)(const char*, int);
    static const auto next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    return next(name, flags);
}

char* dlerror() { return nullptr; }
}
