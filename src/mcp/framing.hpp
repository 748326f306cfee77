#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/interrupt.hpp"

namespace kestrova::mcp {

// The stdio transport: messages are lines of UTF-8 JSON, read from one descriptor and written to
// another.

// Reads the lines of `fd` one at a time: a line feed ends each (a carriage return before it is
// dropped), and a last line without one counts when the input ends.
class LineReader {
public:
    // A line longer than this is refused as a whole (its text is skipped up to its line feed).
    static constexpr std::size_t kMaxLine = 32 << 20;

    struct Line {
        std::string text;
        bool tooLong = false;
    };

    LineReader(int fd, StopToken stop) : fd_(fd), stop_(std::move(stop)) {}

    // The next line; nothing once the input has ended, cannot be read, or `stop` was requested
    // (looked at every tenth of a second while the input is quiet).
    std::optional<Line> next();

private:
    // Reads what is there into the buffer; false at the end.
    bool fill();

    int fd_;
    StopToken stop_;
    std::string buffer_;
    std::size_t scanned_ = 0;  // bytes of the buffer known to hold no line feed
    bool skipping_ = false;    // inside a line that is too long, until its line feed
    bool ended_ = false;
};

// The one owner of the output descriptor: lines posted from any thread are written whole, in the
// order they were posted, by a thread of its own, so that no call waits for a slow reader. Once a
// write fails (the client went away), the rest is dropped.
class LineWriter {
public:
    // How long what is left may take to go out once the writer closes: a client that no longer
    // reads cannot hold the server for ever.
    static constexpr std::chrono::seconds kCloseGrace{2};

    explicit LineWriter(int fd);
    ~LineWriter();  // writes what was posted within the grace, then ends its thread
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // `line` must hold no line feed; one is added.
    void post(std::string line);

private:
    void drain();

    int fd_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::string> queue_;
    bool closing_ = false;
    std::chrono::steady_clock::time_point giveUpAt_{};
    std::thread thread_;
};

}  // namespace kestrova::mcp
