/*
 * Defines the version and date strings from two macros; the extern declarations in the included
 * header give these const pointers external linkage.
 */
#include "build/version.hpp"

#include "version_values.hpp"

namespace kestrova::build {

const char* const Version = KESTROVA_VERSION_VALUE;
const char* const Date = KESTROVA_BUILD_DATE_VALUE;

}  // namespace kestrova::build
