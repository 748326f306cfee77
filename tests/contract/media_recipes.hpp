#pragma once

// The media that the contract tests and the skills' examples name, each made by the real ffmpeg
// the first time a test asks for it.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/media.hpp"

namespace kestrova::contract {

// Makes `folder`/`name` in the sandbox unless it is there; a name without a recipe fails the test.
inline void makeNamedMedia(const testkit::Sandbox& sandbox, const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    if (std::filesystem::exists(sandbox.path(path))) return;
    if (name == "clip.mp4") testkit::makeClip(sandbox, path, {.seconds = 8});
    if (name == "part1.mp4") testkit::makeClip(sandbox, path);
    // Unlike part1: portrait, H.264.
    if (name == "part2.mp4") testkit::makeClip(sandbox, path, {.width = 240, .height = 320, .videoCodec = "libx264"});
    if (name == "portrait.mp4") {
        testkit::makeClip(sandbox, path, {.width = 240, .height = 320, .videoCodec = "libx264", .rotation = 90});
    }
    if (name == "silent.mp4") testkit::makeClip(sandbox, path, {.sound = false});
    if (name == "green.mp4") {
        testkit::makeClip(sandbox, path,
                          {.picture = "color=c=0x00ff00", .drawn = "drawbox=x=120:y=80:w=80:h=80:color=red:t=fill"});
    }
    if (name == "music.mp3") testkit::makeSound(sandbox, path, {.seconds = 5, .frequency = 550});
    if (name == "voice.mp3") testkit::makeSound(sandbox, path, {.seconds = 3, .frequency = 220});
    if (name == "tone.mp3" || name == "tone.wav") testkit::makeSound(sandbox, path);
    if (name == "logo.png") testkit::makeImage(sandbox, path, "red", "64x32");
    if (name == "notes.txt") sandbox.writeFile(path, "not media\n");
    ASSERT_TRUE(std::filesystem::exists(sandbox.path(path))) << "no recipe for " << name;
}

}  // namespace kestrova::contract
