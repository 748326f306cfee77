/*
 * Opens a shared library under the first candidate name that loads and resolves functions in it,
 * remembering only the first failed look-up, so one check after all look-ups is enough.
 */
#include "support/dynamic_library.hpp"

#include <dlfcn.h>

#include <vector>

#include "support/text.hpp"

namespace kestrova {

Result<DynamicLibrary> DynamicLibrary::open(std::string_view label, std::initializer_list<const char*> names) {
    std::vector<std::string> reasons;
    for (const char* name : names) {
        if (void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return DynamicLibrary(label, handle);
        // dlerror() describes only the latest failure, so its text is copied before the next
        // dlopen().
        reasons.emplace_back(::dlerror());
    }
    return fail(std::string(label) + " not available: " + join(reasons, "; "));
}

void* DynamicLibrary::symbol(const char* name) {
    if (!missing_.empty()) return nullptr;
    void* found = ::dlsym(handle_, name);
    if (found == nullptr) missing_ = ::dlerror();
    return found;
}

Status DynamicLibrary::complete() const {
    if (missing_.empty()) return {};
    return fail(label_ + " not available: " + missing_);
}

}  // namespace kestrova
