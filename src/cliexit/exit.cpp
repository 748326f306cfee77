/*
 * Marks a failure with a detail type private to this code, so isBusinessFailure recognises it by
 * type and not by message text.
 */
#include "cliexit/exit.hpp"

#include <memory>

namespace kestrova::cliexit {

namespace {
struct BusinessFailure final : ErrorDetail {};
}  // namespace

Error ErrBusinessFailure() {
    static const auto detail = std::make_shared<const BusinessFailure>();
    return Error("kestrova-cli: business failure", detail);
}

bool isBusinessFailure(const Error& error) { return error.find<BusinessFailure>() != nullptr; }

}  // namespace kestrova::cliexit
