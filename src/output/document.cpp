/*
 * Writes the JSON documents of a capability call and turns a reported failure into the
 * business-failure sentinel. Results and errors meet in writeReporting, each bringing its own
 * verdict on failure, and all output passes through write.
 */
#include "output/document.hpp"

#include <memory>

#include "output/classify.hpp"
#include "support/stream.hpp"
#include "support/text.hpp"

namespace kestrova::output {

namespace {

// An empty marker: isBusinessFailure looks for this type, so the wording of the message plays no
// part.
struct BusinessFailure final : ErrorDetail {};

// Whether an `error` member reports nothing: null, an empty list, a blank string, an empty map.
bool isEmptyErrorValue(const Value& value) {
    if (value.is_null()) return true;
    if (value.is_array() || value.is_object()) return value.empty();
    if (auto text = asString(value)) return trimSpace(*text).empty();
    // Other kinds of value, such as false or 0, count as a reported error.
    return false;
}

}  // namespace

Error ErrBusinessFailure() {
    static const auto detail = std::make_shared<const BusinessFailure>();
    return Error("kestrova-cli: business failure", detail);
}

bool isBusinessFailure(const Error& error) { return error.find<BusinessFailure>() != nullptr; }

Status DocumentWriter::write(Value document) const {
    // Runs before the encoding, so what the hook changes in the document is part of the output.
    if (document.is_object() && notices_) notices_(document);
    KESTROVA_TRY_ASSIGN(text, writeJson(document, kDocumentJson));
    return writeText(out_, text);
}

Status DocumentWriter::writeLocalResult(Value document) const {
    const Value* error = memberOf(document, "error");
    // Settled before the document is moved below, because `error` points into it.
    const bool failed = error != nullptr && !isEmptyErrorValue(*error);
    return writeReporting(std::move(document), failed);
}

Status DocumentWriter::writeCloudResult(Value document) const {
    const std::optional<bool> success = boolMember(document, "success");
    // A document without a boolean `success` is not treated as a failure.
    return writeReporting(std::move(document), success.has_value() && !*success);
}

Status DocumentWriter::writeError(const Error& error) const {
    Value document;
    if (const auto* structured = error.find<StructuredErrorDetail>()) {
        document = structured->structuredError();
    } else {
        document = Value{
            {"error",
             {{"type", classifyErrorType(error)}, {"code", classifyErrorCode(error)}, {"message", error.message()}}}};
    }
    return writeReporting(std::move(document), true);
}

Status DocumentWriter::writeReporting(Value document, bool failed) const {
    // A write or encoding error returns here, so the sentinel always means that the document was
    // written.
    KESTROVA_TRY(write(std::move(document)));
    if (failed) return fail(ErrBusinessFailure());
    return {};
}

}  // namespace kestrova::output
