#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// Words for the POSIX shell, read back byte for byte.

// `value` in single quotes, each quote inside written as '\'' (close, escaped quote, reopen).
std::string shellQuote(std::string_view value);

// `word` as short as the shell reads it back: unchanged when no character in it is special, else
// shellQuote, or $'…' with the escapes of escapeText when it holds a control or non-printable
// character (which would otherwise reach the terminal as it is). $'…' is read by bash, zsh and ksh.
std::string shellWord(std::string_view word);

}  // namespace kestrova
