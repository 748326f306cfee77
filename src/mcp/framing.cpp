#include "mcp/framing.hpp"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace kestrova::mcp {

namespace {

constexpr int kStopLookMilliseconds = 100;
constexpr std::size_t kReadSize = 64 << 10;
// A pipe that polls writable takes this much without blocking.
constexpr std::size_t kWriteSize = 4096;

// Writes all of `text` in pieces that a writable pipe takes at once; false when the descriptor
// refuses it, or when it stays full until `giveUp` says so.
template <class GiveUp>
bool writeAll(int fd, std::string_view text, GiveUp giveUp) {
    while (!text.empty()) {
        pollfd ready{fd, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, kStopLookMilliseconds);
        if (polled < 0 && errno != EINTR) return false;
        if (polled <= 0) {
            if (giveUp()) return false;
            continue;
        }
        const ssize_t written = ::write(fd, text.data(), std::min(text.size(), kWriteSize));
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::optional<LineReader::Line> LineReader::next() {
    for (;;) {
        const std::size_t end = buffer_.find('\n', scanned_);
        if (end != std::string::npos) {
            Line line{buffer_.substr(0, end), skipping_};
            buffer_.erase(0, end + 1);
            scanned_ = 0;
            skipping_ = false;
            if (line.tooLong) line.text.clear();
            if (line.text.ends_with('\r')) line.text.pop_back();
            return line;
        }
        scanned_ = buffer_.size();
        if (buffer_.size() > kMaxLine) {
            // What is kept of an overlong line is dropped; the rest is skipped as it comes.
            buffer_.clear();
            scanned_ = 0;
            skipping_ = true;
        }
        if (ended_ || !fill()) {
            ended_ = true;
            if (stop_.stopRequested()) return std::nullopt;
            if (buffer_.empty() && !skipping_) return std::nullopt;
            Line line{skipping_ ? std::string() : std::move(buffer_), skipping_};
            buffer_.clear();
            scanned_ = 0;
            skipping_ = false;
            return line;
        }
    }
}

bool LineReader::fill() {
    char chunk[kReadSize];
    for (;;) {
        if (stop_.stopRequested()) return false;
        pollfd ready{fd_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kStopLookMilliseconds);
        if (polled < 0 && errno != EINTR) return false;
        if (polled <= 0) continue;
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

LineWriter::LineWriter(int fd) : fd_(fd), thread_([this] { drain(); }) {}

LineWriter::~LineWriter() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
        giveUpAt_ = std::chrono::steady_clock::now() + kCloseGrace;
    }
    posted_.notify_all();
    thread_.join();
}

void LineWriter::post(std::string line) {
    line += '\n';
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(line));
    }
    posted_.notify_one();
}

void LineWriter::drain() {
    bool broken = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        posted_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        // Everything posted so far goes out in one write.
        std::string text;
        while (!queue_.empty()) {
            text += queue_.front();
            queue_.pop_front();
        }
        lock.unlock();
        broken = broken || !writeAll(fd_, text, [this] {
                     const std::lock_guard guard(mutex_);
                     return closing_ && std::chrono::steady_clock::now() >= giveUpAt_;
                 });
        lock.lock();
    }
}

}  // namespace kestrova::mcp
