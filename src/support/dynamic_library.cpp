#include "support/dynamic_library.hpp"

#include <dlfcn.h>

#include <vector>

#include "support/text.hpp"

namespace kestrova {

namespace {

// The loader's reason for the last failure about `name`; a loader may keep none.
std::string loaderError(const char* name) {
    const char* reason = ::dlerror();
    return reason != nullptr ? std::string(reason) : std::string(name) + ": the loader gave no reason";
}

}  // namespace

Result<DynamicLibrary> DynamicLibrary::open(std::string_view label, std::span<const char* const> names) {
    std::vector<std::string> reasons;
    for (const char* name : names) {
        if (void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return DynamicLibrary(label, handle);
        reasons.push_back(loaderError(name));
    }
    return fail(std::string(label) + " not available: " + join(reasons, "; "));
}

void* DynamicLibrary::symbol(const char* name) {
    if (!missing_.empty()) return nullptr;
    void* found = ::dlsym(handle_, name);
    if (found == nullptr) missing_ = loaderError(name);
    return found;
}

Status DynamicLibrary::complete() const {
    if (missing_.empty()) return {};
    return fail(label_ + " not available: " + missing_);
}

}  // namespace kestrova
