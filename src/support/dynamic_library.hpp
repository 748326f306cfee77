#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace kestrova {

// A system library opened at run time rather than linked, for the libraries whose loading would
// cost every start of the program; its user opens it once, looks up its entry points and never
// closes it.
class DynamicLibrary {
public:
    // The first of `names` (versioned file names or paths) that opens, else "<label> not
    // available: " and the loader's reason for each name, joined by "; ".
    static Result<DynamicLibrary> open(std::string_view label, std::span<const char* const> names);
    static Result<DynamicLibrary> open(std::string_view label, std::initializer_list<const char*> names) {
        return open(label, std::span<const char* const>(names.begin(), names.size()));
    }

    // Points `entry` at the library's function `name`. After a missing one, later look-ups are
    // skipped and complete() reports it.
    template <class Function>
    void lookUp(Function*& entry, const char* name) {
        entry = reinterpret_cast<Function*>(symbol(name));
    }

    // Ok when every function looked up was found, else "<label> not available: <reason>".
    Status complete() const;

private:
    DynamicLibrary(std::string_view label, void* handle) : label_(label), handle_(handle) {}
    void* symbol(const char* name);

    std::string label_;
    void* handle_;
    std::string missing_;  // the loader's reason for the first function not found
};

}  // namespace kestrova
