#include "local/call.hpp"

#include <array>
#include <cerrno>
#include <future>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "local/ffmpeg_progress.hpp"
#include "local/media.hpp"
#include "local/naming.hpp"
#include "local/probe/fonts.hpp"
#include "local/process.hpp"
#include "local/remote.hpp"
#include "local/safety.hpp"
#include "output/writer.hpp"
#include "support/format.hpp"
#include "support/fs.hpp"
#include "support/path.hpp"
#include "support/platform/platform.hpp"
#include "support/process.hpp"
#include "support/progress.hpp"
#include "support/stream.hpp"
#include "support/syserror.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

// Names tried before giving up on a folder where every drawn name is taken.
constexpr int kNameAttempts = 100;

// The H.264 encoders in order of preference.
constexpr std::array<std::string_view, 3> kH264Encoders = {"libopenh264", "h264_videotoolbox", "libx264"};
constexpr std::string_view kDetectedVia = "detected via ";

// The largest subtitle file whose characters are checked against the installed fonts.
constexpr std::size_t kLargestCheckedTextFile = 16 << 20;

std::int64_t nanosSinceEpoch(Clock& clock) { return clock.now().time_since_epoch().count(); }

// Whether ffmpeg's image reader would take `path` for a pattern of several files.
bool readAsImageSequence(const std::string& path) {
    static constexpr std::array<std::string_view, 10> kImageExtensions = {".png",  ".jpg",  ".jpeg", ".bmp", ".tif",
                                                                          ".tiff", ".webp", ".tga",  ".ppm", ".pgm"};
    const std::string name = lastPathElement(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string extension = asciiLower(name.substr(dot));
    return std::ranges::find(kImageExtensions, extension) != kImageExtensions.end() &&
           name.find_first_of("%*?[]{}") != std::string::npos;
}

}  // namespace

int LocalCall::randomSuffix() {
    std::mt19937_64 numbers(randomSeed());
    return std::uniform_int_distribution<int>(0, 999'999)(numbers);
}

LocalCall::LocalCall(Context& ctx, std::string command, CallFolders folders, const Value& params,
                     std::optional<config::ToolStatus> h264, SuffixSource suffixes)
    : ctx_(ctx),
      command_(std::move(command)),
      folders_(std::move(folders)),
      params_(params),
      h264_(std::move(h264)),
      suffixes_(std::move(suffixes)) {}

Result<std::string> LocalCall::download(const std::string& address, const std::string& folder) {
    return downloadRemoteFile(ctx_, folder, address);
}

Result<LocalInputRef> LocalCall::materialize(const Value& value) {
    const std::string original = value.is_string() ? std::string(*asString(value)) : formatValue(value);
    const std::string_view trimmed = trimSpace(original);
    if (trimmed.empty()) return fail("input is required");
    KESTROVA_TRY(ValidateSafeText(trimmed, "输入路径"));
    std::string path;
    if (IsRemoteURL(trimmed)) {
        KESTROVA_TRY_ASSIGN(saved, download(std::string(trimmed), folders_.TempDir));
        path = std::move(saved);
    } else {
        path = absoluteIn(folders_.WorkDir, trimmed);
        // ffmpeg would wait for ever in the open of a FIFO, deaf to signals, or read a device
        // without end; a folder it refuses itself.
        KESTROVA_TRY(refuseSpecialFile(path));
    }
    // ffmpeg reads an image name with "%" or wildcards as a sequence ("logo%d.png" opens
    // logo1.png): such an input is handed over through a link whose name has none.
    if (readAsImageSequence(path)) {
        KESTROVA_TRY_ASSIGN(alias, literalAlias(path));
        path = std::move(alias);
    }
    inputs_.push_back(path);
    return LocalInputRef{original, std::move(path)};
}

Result<std::string> LocalCall::literalAlias(const std::string& path) {
    const std::string name = lastPathElement(path);
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    for (std::int64_t stamp = nanosSinceEpoch(ctx_.clock), attempt = 1;; ++stamp, ++attempt) {
        std::string alias = joinPath(folders_.TempDir, textf("input-%d", stamp) + extension);
        if (::symlink(path.c_str(), alias.c_str()) == 0) return alias;
        if (errno != EEXIST || attempt == kNameAttempts) return fail(systemError("symlink", alias, errno));
    }
}

Result<std::string> LocalCall::outputPath(std::string_view extension) {
    if (!folders_.OutputFile.empty()) return explicitOutputPath();
    return claimOutputName(extension);
}

Result<std::string> LocalCall::explicitOutputPath() {
    KESTROVA_TRY_ASSIGN(writer, output::NewWriter(folders_.OutputDir));
    KESTROVA_TRY_ASSIGN(path, writer.ResolvePath(lastPathElement(folders_.OutputFile)));
    // ffmpeg refuses an output named like an input, but not the same file reached by another name
    // (a hard link): it would cut the input short while reading it, and a failed run would remove it.
    if (const auto output = stateOf(path)) {
        for (const std::string& input : inputs_) {
            const auto state = stateOf(input);
            if (state && state->device == output->device && state->inode == output->inode) {
                return fail(errorf("输出文件不能是输入文件: %s", path));
            }
        }
    }
    KESTROVA_TRY(makeDirs(parentDir(path)));
    outputs_.push_back({path, false, stateOf(path)});
    return path;
}

Result<std::string> LocalCall::claimOutputName(std::string_view extension) {
    KESTROVA_TRY_ASSIGN(writer, output::NewWriter(folders_.OutputDir));
    const std::string base = extractInputBaseName(params_);
    const std::string stem = outputStem(command_);
    const std::string ext = outputExtension(extension);
    std::string name =
        base.empty() ? textf("%s-%d%s", stem, nanosSinceEpoch(ctx_.clock), ext) : textf("%s_%s%s", base, stem, ext);
    for (int attempt = 1;; ++attempt) {
        KESTROVA_TRY_ASSIGN(path, writer.ResolvePath(name));
        KESTROVA_TRY(makeDirs(parentDir(path)));
        // Created with the mode ffmpeg would give a new file; ffmpeg then writes into it (-y).
        auto claimed = createExclusive(path, "", 0666);
        if (claimed) {
            outputs_.push_back({path, true, std::nullopt});
            return path;
        }
        if (!isAlreadyExists(claimed.error()) || attempt == kNameAttempts) return fail(claimed.error());
        const int suffix = suffixes_();
        name = base.empty() ? textf("%s-%06d%s", stem, suffix, ext) : textf("%s_%s_%06d%s", base, stem, suffix, ext);
    }
}

Result<std::string> LocalCall::writeTempFile(std::string_view pattern, std::string_view content) {
    // A clock that stands still (or two files in one nanosecond) moves on to the next number.
    for (std::int64_t stamp = nanosSinceEpoch(ctx_.clock), attempt = 1;; ++stamp, ++attempt) {
        std::string path = joinPath(folders_.TempDir, replaceAll(std::string(pattern), "%d", std::to_string(stamp)));
        auto written = createExclusive(path, content, 0600);
        if (written) return path;
        if (!isAlreadyExists(written.error()) || attempt == kNameAttempts) return fail(written.error());
    }
}

Result<bool> LocalCall::hasAudioStream(const std::string& path) { return probeHasAudioStream(*this, path); }

Result<std::vector<MediaStreams>> LocalCall::probeStreams(const std::vector<std::string>& paths) {
    // The runner serves several threads at once; each probe only reads this call's context.
    std::vector<std::future<Result<MediaStreams>>> probes;
    for (const std::string& path : paths) {
        probes.push_back(std::async(std::launch::async, [this, &path] { return probeMediaStreams(*this, path); }));
    }
    std::vector<MediaStreams> streams;
    std::optional<Error> failure;
    for (auto& probe : probes) {
        auto probed = probe.get();
        if (!probed && !failure) failure = probed.error();
        if (probed) streams.push_back(std::move(*probed));
    }
    if (failure) return fail(*failure);
    return streams;
}

Result<double> LocalCall::mediaDuration(const std::string& path) { return probeMediaDuration(*this, path); }

std::u32string LocalCall::charactersWithoutFont(const std::string& path) {
    auto text = readRegularFile(path, kLargestCheckedTextFile);
    if (!text) return {};
    return probe::uncoveredCharacters(ctx_.runner, ctx_.env, *text);
}

void LocalCall::warn(std::string_view text) {
    // A warning that cannot be written changes nothing about the call.
    static_cast<void>(writeText(*ctx_.streams.err, textf("Warning: %s\n", text)));
}

std::string LocalCall::h264Encoder() {
    if (!h264_) return encoderFromListing();
    const std::string_view version = h264_->Version;
    if (h264_->Available && version.starts_with(kDetectedVia)) return std::string(version.substr(kDetectedVia.size()));
    return std::string(kH264Encoders.front());
}

std::string LocalCall::encoderFromListing() {
    if (listedEncoder_) return *listedEncoder_;
    // The listing option is outside the whitelist: ffmpeg is asked directly, without RunFFmpeg.
    const ProcessOutcome listing =
        ctx_.runner.run(ProcessSpec{"ffmpeg", {"-hide_banner", "-encoders"}, ctx_.env.entries()});
    const std::string listed = listing.ok() ? asciiLower(listing.output) : "";
    listedEncoder_ = std::string(kH264Encoders.front());
    for (std::string_view encoder : kH264Encoders) {
        if (listed.find(encoder) != std::string::npos) {
            listedEncoder_ = std::string(encoder);
            break;
        }
    }
    return *listedEncoder_;
}

Result<std::string> LocalCall::runFFmpeg(const std::vector<std::string>& args) {
    ProgressLine line(ctx_);
    // Off a terminal the run is exactly as it would be without a progress line: no sink at all.
    if (!line.active()) return RunFFmpeg(ctx_, args);
    FFmpegProgress progress;
    line.update(progress.line(command_, 0));
    return RunFFmpeg(ctx_, args, [&](std::string_view chunk) {
        progress.feed(chunk);
        line.update(progress.line(command_, line.elapsedSeconds()));
    });
}

Result<std::string> LocalCall::runFFprobe(const std::vector<std::string>& args) { return RunFFprobe(ctx_, args); }

std::optional<LocalCall::FileState> LocalCall::stateOf(const std::string& path) {
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileState{status.st_dev, status.st_ino, status.st_size, platform::modificationTimeNanos(status)};
}

void LocalCall::discardOutputs() {
    for (const HandedOut& output : outputs_) {
        const bool written = output.created || !output.before || stateOf(output.path) != output.before;
        if (written) ::unlink(output.path.c_str());
    }
    outputs_.clear();
}

}  // namespace kestrova::local
