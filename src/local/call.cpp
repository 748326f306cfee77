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

// The private names of outputs on their way to their final names.
constexpr std::string_view kOutputPrefix = ".kestrova-output-";

// Whether two paths name one file (links followed).
bool sameFile(const std::string& a, const std::string& b) {
    struct stat first{}, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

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
    std::string finalPath, folder, ext;
    if (!folders_.OutputFile.empty()) {
        KESTROVA_TRY_ASSIGN(path, explicitOutputPath());
        // The extension as the user wrote it: ffmpeg reads it in any case.
        const std::string name = lastPathElement(path);
        ext = name.substr(std::min(name.rfind('.'), name.size()));
        folder = parentDir(path);
        finalPath = std::move(path);
    } else {
        KESTROVA_TRY_ASSIGN(writer, output::NewWriter(folders_.OutputDir));
        KESTROVA_TRY_ASSIGN(root, writer.ResolvePath("."));
        folder = std::move(root);
        ext = outputExtension(extension);
    }
    KESTROVA_TRY(makeDirs(folder));
    KESTROVA_TRY_ASSIGN(file, StagedFile::create(folder, kOutputPrefix, ext, nanosNow()));
    outputs_.push_back(StagedOutput{std::move(file), std::move(finalPath), std::move(ext)});
    return outputs_.back().file.path();
}

Result<std::string> LocalCall::explicitOutputPath() {
    KESTROVA_TRY_ASSIGN(writer, output::NewWriter(folders_.OutputDir));
    KESTROVA_TRY_ASSIGN(path, writer.ResolvePath(lastPathElement(folders_.OutputFile)));
    // ffmpeg never sees the output's name, so it cannot refuse one named like an input; nor would it
    // see the same file reached by another name (a hard link). Either would replace the input.
    for (const std::string& input : inputs_) {
        if (sameFile(input, path)) return fail(errorf("输出文件不能是输入文件: %s", path));
    }
    return path;
}

Status LocalCall::commitOutputs(Value& result) {
    for (StagedOutput& output : outputs_) {
        const std::string staged = output.file.path();
        std::string named = output.finalPath;
        if (named.empty()) {
            KESTROVA_TRY_ASSIGN(claimed, claimOutputName(output));
            named = std::move(claimed);
        } else {
            KESTROVA_TRY(output.file.commit(named, true));
        }
        if (!result.is_object()) continue;
        for (Value& member : result) {
            if (member == staged) member = named;
        }
    }
    outputs_.clear();
    return {};
}

Result<std::string> LocalCall::claimOutputName(StagedOutput& output) {
    const std::string folder = parentDir(output.file.path());
    const std::string base = extractInputBaseName(params_);
    const std::string stem = outputStem(command_);
    const std::string& ext = output.extension;
    std::string name = base.empty() ? textf("%s-%d%s", stem, nanosNow(), ext) : textf("%s_%s%s", base, stem, ext);
    for (int attempt = 1;; ++attempt) {
        std::string path = joinPath(folder, name);
        Status committed = output.file.commit(path);
        if (committed) return path;
        if (!isAlreadyExists(committed.error()) || attempt == kNameAttempts) return fail(committed.error());
        const int suffix = suffixes_();
        name = base.empty() ? textf("%s-%06d%s", stem, suffix, ext) : textf("%s_%s_%06d%s", base, stem, suffix, ext);
    }
}

std::int64_t LocalCall::nanosNow() { return nanosSinceEpoch(ctx_.clock); }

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
    // Off a terminal and without a progress hook the run is exactly as it would be without a
    // progress line: no sink at all.
    if (!line.active()) return RunFFmpeg(ctx_, args, {}, folders_.TempDir);
    FFmpegProgress progress;
    line.update(progress.line(command_, 0));
    const auto report = [&](std::string_view chunk) {
        progress.feed(chunk);
        line.update(progress.line(command_, line.elapsedSeconds()), progress.doneSeconds().value_or(0),
                    progress.totalSeconds().value_or(0));
    };
    return RunFFmpeg(ctx_, args, report, folders_.TempDir);
}

Result<std::string> LocalCall::runFFprobe(const std::vector<std::string>& args) { return RunFFprobe(ctx_, args); }

void LocalCall::discardOutputs() { outputs_.clear(); }

}  // namespace kestrova::local
