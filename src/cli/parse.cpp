#include "cli/internal.hpp"
#include "support/format.hpp"

namespace kestrova::cli {

namespace {

std::string flagDisplayName(const Flag& flag) {
    if (flag.shorthand != 0) return std::string("-") + flag.shorthand + ", --" + flag.name;
    return "--" + flag.name;
}

Status setFromArgument(Flag& flag, const std::string& value) {
    auto status = FlagSet::set(flag, value);
    if (status) return {};
    return fail(Error::wrapping(textf("invalid argument %q for %q flag: %s", value, flagDisplayName(flag),
                                      status.error().message()),
                                status.error(), std::make_shared<const InvalidFlagValue>(flag.name, value)));
}

bool takesNoValue(const Flag& flag) { return flag.kind == FlagKind::Bool; }

Error unknownFlag(std::string message, std::string_view typed) {
    return Error(std::move(message), std::make_shared<const UnknownFlag>(std::string(typed)));
}

// What was typed reaches a message only through escapeText: a control or bidi character in an
// argument must neither drive the terminal nor forge a line under the error.
class ArgParser {
public:
    // Both vectors are held by reference and must outlive the parser. The cursor is never reset,
    // so one parser serves one parse.
    ArgParser(const std::vector<Flag*>& flags, const std::vector<std::string>& args) : flags_(flags), args_(args) {}

    Result<ParsedArgs> parse() {
        ParsedArgs parsed;
        while (next_ < args_.size()) {
            const std::string& arg = args_[next_++];
            // An empty argument and a lone "-" are positionals.
            if (arg.size() < 2 || arg[0] != '-') {
                parsed.positionals.push_back(arg);
                continue;
            }
            if (arg == "--") {
                // For `a -- b c` the count is 1 and the positionals are a, b, c; nothing after the
                // dashes is read as a flag.
                parsed.argsLenAtDash = static_cast<int>(parsed.positionals.size());
                parsed.positionals.insert(parsed.positionals.end(), args_.begin() + static_cast<long>(next_),
                                          args_.end());
                break;
            }
            KESTROVA_TRY(arg[1] == '-' ? parseLong(arg) : parseShortCluster(arg));
        }
        return parsed;
    }

private:
    Status parseLong(const std::string& arg) {
        const std::string_view body = std::string_view(arg).substr(2);
        if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + escapeText(arg));
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        Flag* flag = findByName(flags_, name);
        if (flag == nullptr) return fail(unknownFlag("unknown flag: --" + escapeText(name), name));
        if (equals != std::string_view::npos) return setFromArgument(*flag, std::string(body.substr(equals + 1)));
        if (takesNoValue(*flag)) return setFromArgument(*flag, "true");
        if (next_ < args_.size()) return setFromArgument(*flag, args_[next_++]);
        return fail("flag needs an argument: " + arg);
    }

    Status parseShortCluster(const std::string& arg) {
        std::string_view rest = std::string_view(arg).substr(1);
        while (!rest.empty()) {
            const char c = rest[0];
            Flag* flag = findByShorthand(flags_, c);
            if (flag == nullptr) {
                std::string message =
                    "unknown shorthand flag: " + quoteRune(static_cast<unsigned char>(c)) + " in -" + escapeText(rest);
                // A whole cluster that fails on its first letter may be a long flag typed with one dash.
                if (rest.size() + 1 < arg.size()) return fail(std::move(message));
                return fail(unknownFlag(std::move(message), rest.substr(0, rest.find('='))));
            }
            std::string value;
            std::string_view after = rest.substr(1);
            // A bool never takes "=value": it turns true and the cluster goes on, so `-b=false`
            // fails on the "=" rather than setting false.
            if (takesNoValue(*flag)) {
                value = "true";
            } else if (rest.size() > 2 && rest[1] == '=') {
                value = rest.substr(2);
                after = {};
            } else if (rest.size() > 1) {
                value = rest.substr(1);
                after = {};
            } else if (next_ < args_.size()) {
                value = args_[next_++];
            } else {
                return fail("flag needs an argument: " + quoteRune(static_cast<unsigned char>(c)) + " in -" +
                            std::string(rest));
            }
            KESTROVA_TRY(setFromArgument(*flag, value));
            rest = after;
        }
        return {};
    }

    const std::vector<Flag*>& flags_;
    const std::vector<std::string>& args_;
    std::size_t next_ = 0;
};

}  // namespace

Result<ParsedArgs> parseFlagArgs(const std::vector<Flag*>& flags, const std::vector<std::string>& args) {
    return ArgParser(flags, args).parse();
}

}  // namespace kestrova::cli
