#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace kestrova::local::admission {

// Install guidance for missing local tools on the system the program was built for: Homebrew
// on darwin, Debian/Ubuntu apt-get elsewhere (the packages named by the tool table).

// {"platform", "commands", "note", "missing" (only when not empty)}: the guide inside the
// structured error of missing local dependencies.
Value InstallGuide(const std::vector<std::string>& missing);

// The same as ten lines of text without a final line feed (shown by `init`).
std::string InstallGuideText(const std::vector<std::string>& missing);

// The same for a given operating-system name, so every system's text can be checked anywhere.
Value installGuideFor(std::string_view os, const std::vector<std::string>& missing);
std::string installGuideTextFor(std::string_view os, const std::vector<std::string>& missing);

// The texts that differ between systems; everything else is shared word for word.
struct InstallTexts {
    // The full build (H.264 encoder and subtitle rendering with the libraries the probes look
    // for) and the plain one.
    std::string fullCommand;
    std::string_view basicCommand;
    std::string_view guideNote;      // the `note` of the guide map
    std::string_view textNote;       // the explanation line of the text form
    std::string_view textBasicLine;  // the line naming the plain install
    // The doctor's install guide: the full-install heading, its explanation line, the heading
    // above the plain install and the command that checks for the H.264 encoder.
    std::string_view doctorFullHeading;
    std::string_view doctorNote;
    std::string_view doctorBasicHeading;
    std::string_view doctorEncoderCheck;
    // What to do when no installed font covers Chinese.
    std::string_view chineseFontFix;
};

// Homebrew texts for "darwin", Debian/Ubuntu texts for every other system.
const InstallTexts& installTextsFor(std::string_view os);

}  // namespace kestrova::local::admission
