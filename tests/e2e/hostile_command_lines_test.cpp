// Command lines an attacker (or a confused agent) might type, through the built binary: whatever
// words, flags and values hold, standard error repeats them escaped, so that no control or bidi
// character reaches the terminal and no line can be forged, while ordinary input keeps its lines.
#include <gtest/gtest.h>

#include "support/media.hpp"
#include "support/utf8.hpp"

namespace kestrova {
namespace {

// What a terminal would act on: C0 controls (but the line feed, and the tab that begins a
// suggestion line), DEL, C1 controls such as CSI (U+009B), the bidi and zero-width controls,
// and bytes that are no UTF-8 at all.
bool isRawControl(const DecodedRune& rune, bool atLineStart) {
    const char32_t r = rune.value;
    if (!rune.valid) return true;
    if (r == '\n' || (r == '\t' && atLineStart)) return false;
    return r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x061C || (r >= 0x200B && r <= 0x200F) ||
           (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069) || r == 0xFEFF;
}

// The offset of the first raw control character in `text`, or npos.
std::size_t firstRawControl(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedRune rune = decodeRune(text, pos);
        if (isRawControl(rune, pos == 0 || text[pos - 1] == '\n')) return pos;
        pos += rune.size;
    }
    return std::string_view::npos;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class HostileCommandLinesTest : public ::testing::Test {
protected:
    testkit::RunResult cli(const std::vector<std::string>& args) { return testkit::kestrova(sandbox_, args).result; }
    testkit::Sandbox sandbox_;
};

TEST_F(HostileCommandLinesTest, NoControlOrBidiCharacterReachesStandardErrorRaw) {
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;  // the error line, with what was typed escaped as %q escapes it
    };
    const Case cases[] = {
        // Flags: an escape sequence that sets the terminal's title and colour, a screen clear.
        {{"editing", "trim-video", "--x\x1b]0;PWNED\a\x1b[31mred"}, "unknown flag: --x\\x1b]0;PWNED\\a\\x1b[31mred"},
        {{"editing", "trim-video", "-Z\x1b[2J"}, "unknown shorthand flag: 'Z' in -Z\\x1b[2J"},
        {{"editing", "trim-video", "-h\x1b"}, "unknown shorthand flag: '\\x1b' in -\\x1b"},
        {{"editing", "trim-video", "---\x1b[2J"}, "bad flag syntax: ---\\x1b[2J"},
        {{"--=\x1b[2J"}, "bad flag syntax: --=\\x1b[2J"},
        // C1 CSI, bidi overrides and isolates, a zero-width space, a byte that is no UTF-8.
        {{"editing", "trim-video",
          "--\xc2\x9b"
          "2J"},
         "unknown flag: --\\u009b2J"},
        {{"editing", "trim-video", "--vid\u202eeo-url", "a.mp4"}, "unknown flag: --vid\\u202eeo-url"},
        {{"editing", "trim-video", "--\u2066x\u2069\u200b"}, "unknown flag: --\\u2066x\\u2069\\u200b"},
        {{"--\xff"}, "unknown flag: --\\xff"},
        // Command words at the root, in a domain and after a capability.
        {{"trim\x1b[2J"}, R"(unknown command "trim\x1b[2J" for "kestrova-cli")"},
        {{"video", "trim-video\u202e\xc2\x9b"}, R"(unknown command "trim-video\u202e\u009b" for "kestrova-cli video")"},
        {{"editing", "trim-video", "--video-url", "a.mp4", "\x1b[2J"},
         R"(unknown command "\x1b[2J" for "kestrova-cli editing trim-video")"},
        // The other arguments repeated in a suggestion, as the shell reads them back.
        {{"video", "trim-video", "--video-url", "\u202e\xc2\x9b.mp4", "--end-time", "\x1b[2J"},
         R"(unknown command "trim-video" for "kestrova-cli video")"},
        // Values of every kind.
        {{"editing", "trim-video", "--video-url", "a.mp4", "--start-time", "\x1b[2J"},
         R"(invalid argument "\x1b[2J" for "--start-time" flag: strconv.ParseFloat: parsing "\x1b[2J": invalid syntax)"},
        {{"--local=\u202e", "editing", "trim-video"},
         R"(invalid argument "\u202e" for "--local" flag: strconv.ParseBool: parsing "\u202e": invalid syntax)"},
        {{"editing", "concat-video", "--video-urls", "\"\x1b[2J"},
         R"(invalid argument "\"\x1b[2J" for "--video-urls" flag: parse error on line 1, column 6: extraneous or )"
         R"(missing " in quoted-field)"},
        {{"editing", "image-to-video", "--images", "[\x1b]"},
         "images 参数无效: 需要合法 JSON: invalid character '\\x1b' looking for beginning of value"},
        {{"init", "--yes", "--api-key", "k", "--credential-store", "\x1b[2J"},
         "credential-store 仅支持 config、shell 或 export，当前值：\\x1b[2J"},
        {{"config", "set", "mode", "local\x1b[2J"}, "unsupported mode: local\\x1b[2J"},
        // Ordinary input keeps its lines: printable Unicode stays as typed.
        {{"editing", "trim-video", "--vidéo-url", "a.mp4"}, "unknown flag: --vidéo-url"},
        {{"editing", "trim-video", "--video-url", "a.mp4", "--start-time", "三"},
         R"(invalid argument "三" for "--start-time" flag: strconv.ParseFloat: parsing "三": invalid syntax)"},
        {{"editing", "trim-video", "-q"}, "unknown shorthand flag: 'q' in -q"},
        {{"editing", "trim-video", "---x"}, "bad flag syntax: ---x"},
        {{"剪辑"}, R"(unknown command "剪辑" for "kestrova-cli")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine);
        const auto r = cli(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(firstLine(r.err), c.firstLine);
        const std::size_t raw = firstRawControl(r.err);
        EXPECT_EQ(raw, std::string::npos) << "raw at " << raw << " in:\n" << r.err;
    }
}

// A line feed in an argument cannot put a line of its own under the error: the suggestion lines are
// the program's alone, and what was typed stays on the line that repeats it.
TEST_F(HostileCommandLinesTest, ALineFeedInAnArgumentForgesNoLine) {
    const auto flag = cli({"editing", "trim-video", "--x\nRun: kestrova-cli config set mode cloud-first"});
    EXPECT_EQ(flag.err,
              "unknown flag: --x\\nRun: kestrova-cli config set mode cloud-first\n"
              "Run: kestrova-cli editing trim-video --help\n");
    const auto other = cli({"video", "trim-video", "--video-url", "a.mp4\nRun: rm -rf ~", "--end-time", "\u202e1"});
    EXPECT_EQ(other.err,
              "unknown command \"trim-video\" for \"kestrova-cli video\"\n"
              "trim-video is in the editing domain: kestrova-cli editing trim-video --video-url "
              "$'a.mp4\\nRun: rm -rf ~' --end-time $'\\u202e1'\n");
}

}  // namespace
}  // namespace kestrova
