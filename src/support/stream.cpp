/*
 * Judges a write by the stream's state after the flush, since buffered errors may surface only
 * there.
 */
#include "support/stream.hpp"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

namespace kestrova {

Status writeText(std::ostream& out, std::string_view text) {
    // Without this, a stream that had already failed would report a stale errno.
    errno = 0;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
        const int cause = errno;
        return fail(std::string("write failed: ") + (cause != 0 ? std::strerror(cause) : "output stream error"));
    }
    return {};
}

}  // namespace kestrova
