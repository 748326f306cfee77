#include "output/document.hpp"

#include <memory>

#include "output/classify.hpp"
#include "support/stream.hpp"
#include "support/text.hpp"

namespace kestrova::output {

namespace {

struct BusinessFailure final : ErrorDetail {};

}  // namespace

Error ErrBusinessFailure() {
    static const auto detail = std::make_shared<const BusinessFailure>();
    return Error("kestrova-cli: business failure", detail);
}

bool isBusinessFailure(const Error& error) { return error.find<BusinessFailure>() != nullptr; }

bool isEmptyErrorValue(const Value& value) {
    if (value.is_null()) return true;
    if (value.is_array() || value.is_object()) return value.empty();
    if (value.is_string()) return trimSpace(value.get_ref<const std::string&>()).empty();
    return false;
}

Status DocumentWriter::write(Value document) const {
    if (document.is_object() && notices_) notices_(document);
    auto text = writeJson(document, kDocumentJson);
    if (!text) return fail(text.error());
    return writeText(out_, *text);
}

Status DocumentWriter::writeLocalResult(Value document) const {
    const auto error = document.is_object() ? document.find("error") : document.end();
    const bool failed = error != document.end() && !isEmptyErrorValue(*error);
    if (auto written = write(std::move(document)); !written) return written;
    if (failed) return fail(ErrBusinessFailure());
    return {};
}

Status DocumentWriter::writeCloudResult(Value document) const {
    const auto success = document.is_object() ? document.find("success") : document.end();
    const bool failed = success != document.end() && success->is_boolean() && !success->get<bool>();
    if (auto written = write(std::move(document)); !written) return written;
    if (failed) return fail(ErrBusinessFailure());
    return {};
}

Status DocumentWriter::writeError(const Error& error) const {
    Value document;
    if (const auto* structured = error.find<StructuredErrorDetail>()) {
        document = structured->structuredError();
    } else {
        document = Value{{"error",
                          {{"type", classifyErrorType(error)},
                           {"code", classifyErrorCode(error)},
                           {"message", error.message()}}}};
    }
    if (auto written = write(std::move(document)); !written) return written;
    return fail(ErrBusinessFailure());
}

}  // namespace kestrova::output
