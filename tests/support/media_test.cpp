// The media kit itself, held against what ffprobe and the decoded pixels say: a clip that is not
// what its spec asks for would make every test built on it check the wrong thing.
#include "support/media.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova::testkit {
namespace {

using ::testing::ElementsAre;

// Each row pairs a spec with the facts ffprobe should report for the clip made from it. One
// sandbox holds every clip, so the names must differ. A size, rotation, channel count or rate left
// out of a row is still compared, as 0; only an empty pixel format is skipped.
TEST(MediaKit, ClipsAndSoundsAreWhatTheirSpecsAsk) {
    Sandbox sandbox;
    const struct {
        const char* name;
        ClipSpec spec;
        std::vector<std::string> streams;
        StreamFacts picture;  // the members checked: size, pixel format, rotation
        StreamFacts sound;    // channels, rate
    } cases[] = {
        {"plain.mp4",
         {},
         {"video mpeg4 320x240", "audio aac"},
         {.width = 320, .height = 240},
         {.channels = 1, .sampleRate = 44100}},
        {"black.mp4",
         kBlackClip,
         {"video h264 320x240", "audio aac"},
         {.width = 320, .height = 240, .pixelFormat = "yuv420p"},
         {.channels = 1, .sampleRate = 44100}},
        {"odd.mp4",
         {.seconds = 1, .sound = false, .width = 321, .height = 241},
         {"video mpeg4 321x241"},
         {.width = 321, .height = 241},
         {}},
        {"turned.mp4",
         {.seconds = 1, .rate = "30", .rotation = 90, .channels = 2, .sampleRate = 48000},
         {"video mpeg4 320x240", "audio aac"},
         {.width = 320, .height = 240, .rotation = 90},
         {.channels = 2, .sampleRate = 48000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaFacts facts = probe(sandbox, makeClip(sandbox, std::string("media/") + c.name, c.spec));
        EXPECT_THAT(facts.summaries(), ::testing::ElementsAreArray(c.streams));
        EXPECT_NEAR(facts.duration, c.spec.seconds, kDurationTolerance);
        // A missing stream turns into a StreamFacts of zeros. For odd.mp4, made without sound,
        // that is just what the row expects further down (0 channels, rate 0); a missing picture
        // fails here with a width of 0 against 320.
        const StreamFacts picture = facts.first("video").value_or(StreamFacts{});
        EXPECT_EQ(picture.width, c.picture.width);
        EXPECT_EQ(picture.height, c.picture.height);
        if (!c.picture.pixelFormat.empty()) {
            EXPECT_EQ(picture.pixelFormat, c.picture.pixelFormat);
        }
        EXPECT_EQ(picture.rotation, c.picture.rotation);
        const StreamFacts sound = facts.first("audio").value_or(StreamFacts{});
        EXPECT_EQ(sound.channels, c.sound.channels);
        EXPECT_EQ(sound.sampleRate, c.sound.sampleRate);
    }

    const MediaFacts tone =
        probe(sandbox,
              makeSound(sandbox, "media/tone.wav",
                        {.seconds = 0.5, .channels = 2, .sampleRate = 22050, .codec = "pcm_u8", .sampleFormat = "u8"}));
    EXPECT_THAT(tone.summaries(), ElementsAre("audio pcm_u8"));
    EXPECT_NEAR(tone.duration, 0.5, kDurationTolerance);
    const StreamFacts sound = tone.first("audio").value_or(StreamFacts{});
    EXPECT_EQ(sound.channels, 2);
    EXPECT_EQ(sound.sampleRate, 22050);
    EXPECT_EQ(sound.sampleFormat, "u8");
}

TEST(MediaKit, FramesShowWhatWasDrawnWhereItWasDrawn) {
    Sandbox sandbox;
    const std::string black = makeClip(sandbox, "black.mp4", {.seconds = 1, .picture = "color=c=black"});
    const std::string marked =
        makeClip(sandbox, "marked.mp4",
                 {.seconds = 1, .picture = "color=c=black", .drawn = "drawbox=x=40:y=20:w=64:h=48:color=red:t=fill"});
    const Frame before = frameAt(sandbox, black, "0.5");
    const Frame after = frameAt(sandbox, marked, "0.5");
    const Region box{40, 20, 64, 48}, inner{42, 22, 60, 44}, whole{0, 0, kClipWidth, kClipHeight};
    // The inner region is the box less 2 pixels on each side (40 + 2 = 42, 64 - 4 = 60, 48 - 4 =
    // 44), which leaves out the edges where colours blend, so all 2640 pixels must be red.
    EXPECT_EQ(countPixels(after, inner, isRed), 60 * 44);
    // Equal counts mean that no red lies outside the box, whatever number of edge pixels passed as
    // red.
    EXPECT_EQ(countPixels(after, whole, isRed), countPixels(after, box, isRed));
    EXPECT_EQ(countPixels(before, whole, isRed), 0);
    EXPECT_EQ(countPixels(after, whole, isBlue), 0);
    // The region holds exactly 60 * 44 pixels, so this asks that every one changed; it also fails
    // on the -1 of frames that cannot be compared.
    EXPECT_GE(changedPixels(before, after, inner), 60 * 44);
    // The box ends at row 67 (20 + 48 - 1), so rows 100 to 239 must be untouched.
    EXPECT_EQ(changedPixels(before, after, {0, 100, kClipWidth, 140}), 0);
    EXPECT_EQ(changedPixels(before, Frame{}, whole), -1);
}

TEST(MediaKit, SoundLevelsOfAToneAndOfNothing) {
    Sandbox sandbox;
    const std::string tone = makeSound(sandbox, "tone.wav", {.seconds = 1});
    const auto whole = soundLevel(sandbox, tone);
    ASSERT_TRUE(whole);
    // lavfi's sine has an amplitude of 1/8: a peak of -18 dB, a mean of -21.
    EXPECT_NEAR(whole->peak, -18, 1);
    // 20 * log10(1/8) is about -18.06 dB, and the mean of a sine lies 3.01 dB below its peak,
    // hence about -21.07.
    EXPECT_NEAR(whole->mean, -21, 1);
    // The tone is steady, so the quarter second from 0.5 s must be as loud as the whole.
    EXPECT_NEAR(meanLevel(sandbox, tone, 0.5, 0.25), whole->mean, 0.5);
    EXPECT_FALSE(soundLevel(sandbox, tone, 2));  // after its end
}

}  // namespace
}  // namespace kestrova::testkit
