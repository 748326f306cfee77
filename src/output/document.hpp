#pragma once

#include <functional>
#include <iosfwd>

#include "support/context.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::output {

// Returned by a command whose failure is already written to standard output as a JSON
// document: the program exits with status 1 and prints nothing more.
Error ErrBusinessFailure();

// True for the sentinel itself and for any error that wraps it.
bool isBusinessFailure(const Error& error);

// An error that brings its own document (the missing local tools with their install guide);
// the error document of a capability call is then that document instead of the classified one.
class StructuredErrorDetail : public ErrorDetail {
public:
    virtual Value structuredError() const = 0;
};

// The one way a capability call writes to standard output. Every document — result, task
// reference, schema or error — goes through the notice hook (when it is an object) and is written
// indented with two blanks, keys sorted, `<`, `>` and `&` as they are, followed by one line feed.
class DocumentWriter {
public:
    // On the invocation's standard output with its notices.
    explicit DocumentWriter(const Context& ctx) : DocumentWriter(*ctx.streams.out, ctx.notices) {}
    DocumentWriter(std::ostream& out, NoticeHook notices) : out_(out), notices_(std::move(notices)) {}

    // Returns only a write or encoding error (the schema document).
    Status write(Value document) const;
    // A local result: ErrBusinessFailure once written when its `error` member is not empty.
    Status writeLocalResult(Value document) const;
    // A cloud document: ErrBusinessFailure once written when its `success` member is false.
    Status writeCloudResult(Value document) const;
    // The error document of an error that reached the capability command (its structured
    // document when it carries one); ErrBusinessFailure once written, else the write error.
    Status writeError(const Error& error) const;

private:
    // Writes `document`; then ErrBusinessFailure when it reports a failure.
    Status writeReporting(Value document, bool failed) const;

    std::ostream& out_;
    NoticeHook notices_;
};

}  // namespace kestrova::output
