#include "cloud/executor.hpp"

// Placeholder until the cloud executor lands.
namespace kestrova::cloud {

Status Execute(Context&, const std::string&, const Value&, const CloudSettings&) {
    return fail("cloud execution is not available yet");
}

}  // namespace kestrova::cloud
