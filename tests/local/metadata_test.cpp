#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local/plans/metadata.hpp"
#include "support/fake_call.hpp"
#include "support/testkit.hpp"

namespace kestrova::local {
namespace {

const std::vector<std::string> kAudioProbe{
    "-v",
    "error",
    "-select_streams",
    "a:0",
    "-show_entries",
    "format=format_name,bit_rate,duration,size:stream=codec_name,duration,sample_rate,bit_rate,channels",
    "-of",
    "json"};
const std::vector<std::string> kMediaProbe{
    "-v",
    "error",
    "-show_entries",
    "format=format_name,bit_rate,duration,size:stream=codec_type,codec_name,width,height,duration,bit_rate,"
    "avg_frame_rate,r_frame_rate,color_transfer,color_primaries,color_space,sample_rate,channels,sample_aspect_ratio:"
    "stream_side_data=rotation",
    "-of",
    "json"};

// The list is taken by value, so the shared constants stay unchanged. The path goes last, as in
// the handlers' calls.
std::vector<std::string> withPath(std::vector<std::string> args, const std::string& path) {
    args.push_back(path);
    return args;
}

// A malformed literal is recorded as a failure and yields a default Value. ASSERT macros cannot be
// used here, since they need a function that returns void.
Value json(const std::string& text) {
    auto parsed = parseJson(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : Value();
}

// The format group ffprobe prints for the mp4 and mp3 clips of these tests.
constexpr const char* kMp4Format =
    R"("format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2", "duration": "1.000000", "size": "18890", "bit_rate": "151120"})";
constexpr const char* kMp4FormatMeta =
    R"({"md5": null, "container": "mov,mp4,m4a,3gp,3g2,mj2", "bitrate": 151120, "duration": 1, "size": 18890})";
constexpr const char* kVideoStream =
    R"({"codec_name": "h264", "codec_type": "video", "width": 320, "height": 240, "r_frame_rate": "25/1",
        "avg_frame_rate": "25/1", "duration": "1.000000", "bit_rate": "61192"})";
constexpr const char* kVideoMeta =
    R"({"codec": "h264", "width": 320, "height": 240, "duration": 1, "bitrate": 61192, "fps": 25, "dynamic_range": null,
        "rotation": 0, "display_width": 320, "display_height": 240})";
// The "0/0" frame rates are what ffprobe prints for sound. They must leave no trace in kAudioMeta.
constexpr const char* kAudioStream =
    R"({"codec_name": "aac", "codec_type": "audio", "sample_rate": "44100", "channels": 1, "r_frame_rate": "0/0",
        "avg_frame_rate": "0/0", "duration": "1.000000", "bit_rate": "70280"})";
constexpr const char* kAudioMeta =
    R"({"codec": "aac", "duration": 1, "sample_rate": 44100, "bitrate": 70280, "channels": 1})";

// A video stream of kVideoStream with `members` replacing or adding some of its members.
std::string videoStreamWith(const std::string& members) {
    Value stream = json(kVideoStream);
    stream.update(json("{" + members + "}"));
    return stream.dump();
}

// The expected counterpart of videoStreamWith. `members` is the inside of a JSON object without
// its braces, so a case names only what differs from kVideoMeta.
std::string videoMetaWith(const std::string& members) {
    Value meta = json(kVideoMeta);
    meta.update(json("{" + members + "}"));
    return meta.dump();
}

// The parameter is the relative "clip.mp4" but the output is registered under /work, so the probe
// succeeds only if the handler passes on the resolved path.
Result<Value> probeVideo(testkit::FakeCallSupport& call, const std::string& output) {
    call.ffprobeOutputs[withPath(kMediaProbe, "/work/clip.mp4")] = output;
    return buildProbeVideoMetadataResult(Value{{"video_url", "clip.mp4"}}, call);
}

TEST(ProbeVideoMetadata, DescribesTheFirstVideoAndAudioStreams) {
    struct Case {
        const char* name;
        std::string streams;    // the members of ffprobe's "streams" list
        std::string videoMeta;  // the expected video_stream_meta
        std::string audioMeta;  // the expected audio_stream_meta
    };
    const Case cases[] = {
        {"video with sound", std::string(kVideoStream) + "," + kAudioStream, kVideoMeta, kAudioMeta},
        {"video without sound", kVideoStream, kVideoMeta, "null"},
        {"sound without video", kAudioStream, "null", kAudioMeta},
        {"only the first video stream counts",
         std::string(kVideoStream) + "," + videoStreamWith(R"("codec_name": "hevc")"), kVideoMeta, "null"},
        {"other kinds and other spellings are passed over",
         R"({"codec_type": "subtitle", "codec_name": "mov_text"}, {"codec_type": "Video", "codec_name": "png"}, )" +
             std::string(kAudioStream),
         "null", kAudioMeta},
        {"an empty list", "", "null", "null"},
        {"a stream that reports nothing", std::string("null,") + kAudioStream, "null", kAudioMeta},
        {"fps from r_frame_rate when avg_frame_rate has none", videoStreamWith(R"("avg_frame_rate": "0/0")"),
         kVideoMeta, "null"},
        {"no frame rate at all", videoStreamWith(R"("avg_frame_rate": "0/0", "r_frame_rate": "0/0")"),
         videoMetaWith(R"("fps": null)"), "null"},
        {"NTSC frame rate", videoStreamWith(R"("avg_frame_rate": " 30000/1001 ")"),
         videoMetaWith(R"("fps": 29.97002997002997)"), "null"},
        {"frame rates that are no fractions", videoStreamWith(R"("avg_frame_rate": "24/0", "r_frame_rate": "23.976")"),
         videoMetaWith(R"("fps": 23.976)"), "null"},
        {"a frame rate with two slashes", videoStreamWith(R"("avg_frame_rate": "1/2/3", "r_frame_rate": "x/1")"),
         videoMetaWith(R"("fps": null)"), "null"},
        {"PQ transfer", videoStreamWith(R"("color_transfer": "smpte2084", "color_primaries": "bt2020")"),
         videoMetaWith(R"("dynamic_range": "HDR")"), "null"},
        {"HLG transfer", videoStreamWith(R"("color_transfer": "ARIB-STD-B67")"),
         videoMetaWith(R"("dynamic_range": "HDR")"), "null"},
        {"BT.2020 matrix with an SDR transfer",
         videoStreamWith(R"("color_transfer": "bt709", "color_space": "bt2020nc")"),
         videoMetaWith(R"("dynamic_range": "HDR")"), "null"},
        {"BT.709", videoStreamWith(R"("color_transfer": "bt709", "color_primaries": "bt709", "color_space": "bt709")"),
         videoMetaWith(R"("dynamic_range": "SDR")"), "null"},
        {"blank colour members", videoStreamWith(R"("color_transfer": " ", "color_space": "")"), kVideoMeta, "null"},
        {"sizes, texts and numbers ffprobe does not know",
         videoStreamWith(R"("width": 0, "height": -1, "codec_name": "  ", "duration": "N/A", "bit_rate": "n/a")"),
         videoMetaWith(R"("width": null, "height": null, "codec": null, "duration": null, "bitrate": null,
                          "display_width": null, "display_height": null)"),
         "null"},
        // ffprobe gives the display matrix's turn counterclockwise; a phone's portrait clip says -90.
        {"a phone's portrait clip", videoStreamWith(R"("side_data_list": [{"rotation": -90}])"),
         videoMetaWith(R"("rotation": 90, "display_width": 240, "display_height": 320)"), "null"},
        {"turned the other way", videoStreamWith(R"("side_data_list": [{}, {"rotation": 90}])"),
         videoMetaWith(R"("rotation": 270, "display_width": 240, "display_height": 320)"), "null"},
        {"upside down", videoStreamWith(R"("side_data_list": [{"rotation": -180}])"),
         videoMetaWith(R"("rotation": 180)"), "null"},
        {"pixels wider than high", videoStreamWith(R"("sample_aspect_ratio": "4:3")"),
         videoMetaWith(R"("display_width": 427)"), "null"},
        {"non-square pixels turned",
         videoStreamWith(R"("sample_aspect_ratio": "8:6", "side_data_list": [{"rotation": 90}])"),
         videoMetaWith(R"("rotation": 270, "display_width": 240, "display_height": 427)"), "null"},
        {"an unknown pixel shape is square", videoStreamWith(R"("sample_aspect_ratio": "0:1")"), kVideoMeta, "null"},
        {"numbers without a JSON form",
         videoStreamWith(R"("duration": "inf", "bit_rate": "1e999", "avg_frame_rate": "nan")"),
         videoMetaWith(R"("duration": null, "bitrate": null)"), "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::FakeCallSupport call;
        const auto result = probeVideo(call, "{\"streams\": [" + c.streams + "], " + kMp4Format + "}");
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(*result, json(R"({"format_meta": )" + std::string(kMp4FormatMeta) + R"(, "video_stream_meta": )" +
                                c.videoMeta + R"(, "audio_stream_meta": )" + c.audioMeta + "}"));
    }
}

// Callers can rely on the five format keys being there: an unknown value is null and its key
// stays. A missing "streams" member and a null document count as nothing known, not as errors.
TEST(ProbeVideoMetadata, KeepsEveryFormatKeyWhenFfprobeKnowsNothing) {
    const std::pair<const char*, const char*> outputs[] = {
        {"no members", "{}"},
        {"null", "null"},
        {"unknown and blank values",
         R"({"format": {"format_name": " ", "duration": "N/A", "size": "N/A", "bit_rate": "fast"}, "streams": []})"},
    };
    for (const auto& [name, output] : outputs) {
        SCOPED_TRACE(name);
        testkit::FakeCallSupport call;
        const auto result = probeVideo(call, output);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(*result, json(R"({"format_meta": {"md5": null, "container": null, "bitrate": null, "duration": null,
            "size": null}, "video_stream_meta": null, "audio_stream_meta": null})"));
    }
}

TEST(ProbeAudioMetadata, DescribesTheContainerAndTheFirstAudioStream) {
    testkit::Sandbox sandbox;
    // The file must really exist here, because the md5 is computed from its content. Its three
    // bytes do not match the scripted size of 8586, which shows that size is taken from ffprobe
    // and not from the file.
    sandbox.writeFile("song.mp3", "abc");
    const std::string path = sandbox.path("song.mp3");
    const std::pair<const char*, const char*> cases[] = {
        {R"({"codec_name": "mp3", "sample_rate": "44100", "channels": 2, "duration": "1.044898", "bit_rate": "64000"})",
         R"({"codec": "mp3", "duration": 1.044898, "sample_rate": 44100, "bitrate": 64000, "channels": 2})"},
        {"", "null"},
    };
    for (const auto& [stream, meta] : cases) {
        SCOPED_TRACE(stream);
        testkit::FakeCallSupport call;
        call.ffprobeOutputs[withPath(kAudioProbe, path)] =
            std::string(R"({"programs": [], "streams": [)") + stream +
            R"(], "format": {"format_name": "mp3", "duration": "1.044898", "size": "8586", "bit_rate": "65736"}})";
        // The blanks around the path must be trimmed before the probe, since the output is
        // registered under the bare path.
        const auto result = buildProbeAudioMetadataResult(Value{{"audio_url", " " + path + " "}}, call);
        ASSERT_TRUE(result) << result.error().message();
        // md5 of "abc"
        EXPECT_EQ(*result, json(R"({"format_meta": {"md5": "900150983cd24fb0d6963f7d28e17f72", "container": "mp3",
            "bitrate": 65736, "duration": 1.044898, "size": 8586}, "audio_stream_meta": )" +
                                std::string(meta) + "}"));
    }
}

// The scripted output hangs on the path of the downloaded copy, so a handler that gave ffprobe the
// address itself would not find it. "{}" is enough, as only the route of the input matters here.
TEST(ProbeMetadata, ProbesTheDownloadedCopyOfARemoteInput) {
    testkit::FakeCallSupport call;
    call.ffprobeOutputs[withPath(kAudioProbe, "/tmp/call/song.mp3")] = "{}";
    const auto result = buildProbeAudioMetadataResult(Value{{"audio_url", "https://media.test/a/song.mp3"}}, call);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(call.downloads, std::vector<std::string>{"https://media.test/a/song.mp3"});
    EXPECT_EQ(call.ffprobeRuns.size(), 1u);
}

// Follows a call through its stages: first the parameter is checked, then ffprobe runs, then its
// output is decoded. The message of the stage that fails must come back word for word.
TEST(ProbeMetadata, ReportsWhatStopsTheProbe) {
    struct Case {
        const char* name;
        Value params;
        Result<std::string> output;  // of the ffprobe run on /work/clip.mp4
        std::string message;
    };
    // The decoding is strict about JSON types but lenient about the content of texts. A duration
    // of "N/A" is a text without a number and becomes null in the tests above, while a duration of
    // 1.5 is a number where a text belongs and fails the call. In the same way the width "1920" is
    // refused although it could be converted, and 1.5 channels are refused because the field holds
    // an integer. The messages name the path of the field and the type expected.
    const Case cases[] = {
        {"no input", Value::object(), "", "video_url 是必填参数"},
        {"a blank input", Value{{"video_url", "  "}}, "", "video_url 是必填参数"},
        {"an input that is no text", Value{{"video_url", 3.0}}, "", "video_url 必须是字符串"},
        {"ffprobe fails", Value{{"video_url", "clip.mp4"}},
         fail("ffprobe failed: exit status 1: /work/clip.mp4: No such file or directory"),
         "ffprobe failed: exit status 1: /work/clip.mp4: No such file or directory"},
        {"output that is no JSON", Value{{"video_url", "clip.mp4"}}, "[mov,mp4 @ 0x1] moov atom not found",
         "invalid character 'm' looking for beginning of value"},
        {"a document of another kind", Value{{"video_url", "clip.mp4"}}, "[]",
         "json: cannot unmarshal array into Go value of type local.ffprobeOutput"},
        {"a text where ffprobe prints a number", Value{{"video_url", "clip.mp4"}},
         R"({"streams": [{"codec_type": "video", "width": "1920"}]})",
         "json: cannot unmarshal string into Go struct field ffprobeStream.streams.width of type int"},
        {"a fraction where ffprobe prints an integer", Value{{"video_url", "clip.mp4"}},
         R"({"streams": [{"codec_type": "audio", "channels": 1.5}]})",
         "json: cannot unmarshal number into Go struct field ffprobeStream.streams.channels of type int"},
        {"a number where ffprobe prints a text", Value{{"video_url", "clip.mp4"}}, R"({"format": {"duration": 1.5}})",
         "json: cannot unmarshal number into Go struct field ffprobeFormat.format.duration of type string"},
        {"streams that are no list", Value{{"video_url", "clip.mp4"}}, R"({"streams": {}})",
         "json: cannot unmarshal object into Go struct field ffprobeOutput.streams of type []local.ffprobeStream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::FakeCallSupport call;
        // c.output is a Result, so the same line scripts a printed document or a failing ffprobe
        // run.
        call.ffprobeOutputs[withPath(kMediaProbe, "/work/clip.mp4")] = c.output;
        const auto result = buildProbeVideoMetadataResult(c.params, call);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
    }
}

// The handlers on the real ffprobe, for what a scripted output cannot show: that ffprobe takes
// these argument lists and prints what the decoding expects.
class RealProbeCall final : public CallSupport {
public:
    // The sandbox is kept by reference, so it must outlive the call object. The test declares it
    // first for that reason.
    explicit RealProbeCall(const testkit::Sandbox& sandbox)
        : sandbox_(sandbox), folders_{sandbox.root(), sandbox.tmp(), sandbox.root(), ""} {}

    // The text is handed back as it is, with no trimming, resolving or download, so tests have to
    // pass absolute paths.
    Result<LocalInputRef> materialize(const Value& value) override {
        const std::string path(asString(value).value_or(""));
        return LocalInputRef{path, path};
    }
    // Uses the handler's arguments unchanged. A non-zero status becomes a failure that carries the
    // error output, and otherwise the standard output is returned unparsed.
    Result<std::string> runFFprobe(const std::vector<std::string>& args) override {
        const auto run = testkit::run("ffprobe", args, sandbox_.env());
        if (run.status != 0) return fail("ffprobe failed: " + run.err);
        return run.out;
    }

    const CallFolders& folders() const override { return folders_; }
    // The metadata handlers need only materialize and runFFprobe. Most of the other overrides
    // return a failure, so a handler that began to use one of them would fail the test with a
    // message that names it.
    Result<std::string> download(const std::string&, const std::string&) override { return fail("no download"); }
    const std::string& command() const override { return command_; }
    Result<std::string> outputPath(std::string_view) override { return fail("no output"); }
    Result<std::string> writeTempFile(std::string_view, std::string_view) override { return fail("no file"); }
    Result<bool> hasAudioStream(const std::string&) override { return false; }
    Result<std::vector<MediaStreams>> probeStreams(const std::vector<std::string>&) override {
        return fail("no probe");
    }
    Result<double> mediaDuration(const std::string&) override { return fail("no duration"); }
    std::string h264Encoder() override { return ""; }
    std::u32string charactersWithoutFont(const std::string&) override { return {}; }
    void warn(std::string_view) override {}
    Result<std::string> runFFmpeg(const std::vector<std::string>&) override { return fail("no ffmpeg"); }

private:
    const testkit::Sandbox& sandbox_;
    CallFolders folders_;
    std::string command_ = "probe-video-metadata";
};

// `args` holds only the inputs and codecs; the common options go before them and the output path
// after them. The path is returned even if ffmpeg failed, so the recorded failure with its error
// text comes before any that follow from it.
std::string makeClip(const testkit::Sandbox& sandbox, const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> command{"-v", "error", "-y"};
    command.insert(command.end(), args.begin(), args.end());
    command.push_back(sandbox.path(name));
    const auto run = testkit::run("ffmpeg", command, sandbox.env());
    EXPECT_EQ(run.status, 0) << run.err;
    return sandbox.path(name);
}

// md5sum prints 32 hex digits followed by the file name. An outside program gives an expected
// value that does not rest on the code under test.
std::string md5sumOf(const testkit::Sandbox& sandbox, const std::string& path) {
    return testkit::run("md5sum", {path}, sandbox.env()).out.substr(0, 32);
}

TEST(ProbeMetadata, ReadsWhatTheRealFfprobePrints) {
    testkit::Sandbox sandbox;
    RealProbeCall call(sandbox);
    // The sine source is mono, so "-ac 2" is what makes the expected channel count 2. The rate of
    // 48000 differs from the song's 44100, so a fixed value could not satisfy both checks.
    const std::string video =
        makeClip(sandbox, "clip.mp4",
                 {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                  "sine=sample_rate=48000:duration=1", "-ac", "2", "-c:v", "libx264", "-c:a", "aac", "-shortest"});
    const std::string song =
        makeClip(sandbox, "song.mp3", {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=1", "-c:a", "libmp3lame"});

    const auto videoResult = buildProbeVideoMetadataResult(Value{{"video_url", video}}, call);
    // Asserted before the result is dereferenced below, as a failed one holds no value.
    ASSERT_TRUE(videoResult) << videoResult.error().message();
    const Value& format = (*videoResult)["format_meta"];
    EXPECT_EQ(format["md5"], md5sumOf(sandbox, video));
    EXPECT_EQ(format["container"], "mov,mp4,m4a,3gp,3g2,mj2");
    // ffprobe prints the size as a text, and the number decoded from it must equal the bytes on
    // disk.
    EXPECT_EQ(format["size"], static_cast<double>(testkit::readFile(video).size()));
    const Value& picture = (*videoResult)["video_stream_meta"];
    EXPECT_EQ(picture["codec"], "h264");
    EXPECT_EQ(picture["width"], 320);
    EXPECT_EQ(picture["height"], 240);
    EXPECT_EQ(picture["fps"], 25);
    const Value& sound = (*videoResult)["audio_stream_meta"];
    EXPECT_EQ(sound["codec"], "aac");
    EXPECT_EQ(sound["sample_rate"], 48000);
    EXPECT_EQ(sound["channels"], 2);

    // The song has one audio stream made without "-ac", so it keeps the single channel of its
    // source.
    const auto audioResult = buildProbeAudioMetadataResult(Value{{"audio_url", song}}, call);
    ASSERT_TRUE(audioResult) << audioResult.error().message();
    EXPECT_EQ((*audioResult)["format_meta"]["container"], "mp3");
    EXPECT_EQ((*audioResult)["format_meta"]["md5"], md5sumOf(sandbox, song));
    EXPECT_EQ((*audioResult)["audio_stream_meta"]["codec"], "mp3");
    EXPECT_EQ((*audioResult)["audio_stream_meta"]["sample_rate"], 44100);
    EXPECT_EQ((*audioResult)["audio_stream_meta"]["channels"], 1);
}

// A failure to fetch the input ends the call before ffprobe runs, and its message gets no prefix.
TEST(ProbeMetadata, PassesAFailingInputOnUnchanged) {
    testkit::FakeCallSupport call;
    call.failingInputs.emplace("https://media.test/song.mp3", Error("下载远程输入失败: HTTP 404"));
    const auto result = buildProbeAudioMetadataResult(Value{{"audio_url", "https://media.test/song.mp3"}}, call);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "下载远程输入失败: HTTP 404");
    EXPECT_TRUE(call.ffprobeRuns.empty());
}

}  // namespace
}  // namespace kestrova::local
