#pragma once

// The build's version record, fixed when the executable is built.
namespace kestrova::build {

extern const char* const Version;  // "dev" unless the build sets it
extern const char* const Date;     // "unknown" unless the build sets it

}  // namespace kestrova::build
