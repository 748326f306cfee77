#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <thread>

#include "support/fs.hpp"
#include "support/interrupt.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova {
namespace {

// Returns the names in a folder, hidden ones included, as a set so that the order of readdir does
// not matter. A folder that cannot be opened gives an empty set, the same as an empty one.
std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

// Uses lstat, so a symbolic link would report its own mode. The mask keeps the permission, setuid,
// setgid and sticky bits and drops the file type.
mode_t modeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Looks at the entry itself, so a link whose target is gone still exists.
bool exists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

TEST(WriteFileAtomic, ReplacesTheFileAndLeavesNothingElse) {
    testkit::Sandbox box;
    const std::string target = box.path("config.json");
    // The old file starts as 0644, so finding 0600 afterwards shows that the mode comes from the
    // call and not from the file replaced.
    box.writeFile("config.json", "old", 0644);
    for (const bool sync : {false, true}) {
        ASSERT_TRUE(writeFileAtomic(target, "{\n  \"a\": 1\n}", 0600, sync));
        EXPECT_EQ(testkit::readFile(target), "{\n  \"a\": 1\n}");
        EXPECT_EQ(modeOf(target), 0600u);
    }
    ASSERT_TRUE(writeFileAtomic(target, "", 0644));
    EXPECT_EQ(modeOf(target), 0644u);  // the requested mode, whatever the umask
    EXPECT_EQ(testkit::readFile(target), "");
    // The names home and tmp belong to the sandbox; the test itself adds config.json alone.
    EXPECT_EQ(entries(box.root()), (std::set<std::string>{"config.json", "home", "tmp"}));
}

TEST(WriteFileAtomic, FailuresKeepTheOldStateAndRemoveTheTemporaryFile) {
    testkit::Sandbox box;
    // The target is a folder: the rename fails after the temporary file was written.
    ASSERT_EQ(mkdir(box.path("dir.json").c_str(), 0755), 0);
    auto intoFolder = writeFileAtomic(box.path("dir.json"), "x");
    ASSERT_FALSE(intoFolder);
    EXPECT_NE(intoFolder.error().message().find("rename "), std::string::npos);
    EXPECT_NE(intoFolder.error().message().find(": is a directory"), std::string::npos);
    // The temporary file was ".tmp-" and a decimal number beside the target.
    const std::string message = intoFolder.error().message();
    // The message reads "rename <root>/.tmp-123 <root>/dir.json: is a directory"; cutting off the
    // known start and end leaves "123".
    const std::string before = "rename " + box.root() + "/.tmp-";
    const std::string after = " " + box.path("dir.json") + ": is a directory";
    // Fatal, because the length arithmetic below relies on both ends being there.
    ASSERT_TRUE(message.starts_with(before) && message.ends_with(after)) << message;
    const std::string number = message.substr(before.size(), message.size() - before.size() - after.size());
    EXPECT_FALSE(number.empty());
    EXPECT_TRUE(std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) << number;
    // The failed rename must also have cleaned up: no .tmp- entry is left.
    EXPECT_EQ(entries(box.root()), (std::set<std::string>{"dir.json", "home", "tmp"}));

    // A missing folder.
    auto missing = writeFileAtomic(box.path("no/such/file.json"), "x");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(isNotFound(missing.error()));

    // A folder that cannot be written (root ignores permission bits, so only check when it matters).
    if (geteuid() != 0) {
        ASSERT_EQ(mkdir(box.path("locked").c_str(), 0555), 0);
        auto locked = writeFileAtomic(box.path("locked/f.json"), "x");
        ASSERT_FALSE(locked);
        EXPECT_NE(locked.error().message().find(": permission denied"), std::string::npos);
        EXPECT_TRUE(entries(box.path("locked")).empty());
        chmod(box.path("locked").c_str(), 0755);
    }
}

TEST(Files, ReadCreateExclusiveAndAppend) {
    testkit::Sandbox box;
    const std::string path = box.path("lock");
    auto missing = readRegularFile(path, SIZE_MAX);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "open " + path + ": no such file or directory");
    EXPECT_TRUE(isNotFound(missing.error()));

    ASSERT_TRUE(createExclusive(path, "first"));
    EXPECT_EQ(modeOf(path), 0600u);
    auto again = createExclusive(path, "second");
    ASSERT_FALSE(again);
    EXPECT_TRUE(isAlreadyExists(again.error()));
    EXPECT_FALSE(isNotFound(again.error()));
    EXPECT_EQ(again.error().message(), "open " + path + ": file exists");
    EXPECT_EQ(testkit::readFile(path), "first");

    ASSERT_TRUE(appendFile(path, "\nmore"));
    ASSERT_TRUE(appendFile(box.path("new"), "created", 0644));
    EXPECT_EQ(testkit::readFile(path), "first\nmore");
    EXPECT_EQ(testkit::readFile(box.path("new")), "created");

    const std::string big(300000, 'x');  // more than one read buffer
    ASSERT_TRUE(writeFileAtomic(box.path("big"), big));
    EXPECT_EQ(*readRegularFile(box.path("big"), SIZE_MAX), big);
}

// Anything but a regular file within the cap fails at once, without waiting or reading it all.
TEST(Files, ReadRegularFileRefusesOtherKindsAndFilesAboveTheCap) {
    testkit::Sandbox box;
    box.writeFile("exact", std::string(1000, 'x'));
    box.writeFile("above", std::string(1001, 'x'));
    ASSERT_EQ(symlink(box.path("exact").c_str(), box.path("link").c_str()), 0);
    // The device never reaches an end of file, so reading until the end would not finish.
    ASSERT_EQ(symlink("/dev/zero", box.path("zero").c_str()), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here; a
    // helper that waited would hang the test.
    ASSERT_EQ(mkfifo(box.path("fifo").c_str(), 0600), 0);

    // The cap is inclusive: 1000 bytes pass with a cap of 1000, 1001 do not.
    EXPECT_EQ(readRegularFile(box.path("exact"), 1000).value(), std::string(1000, 'x'));
    // The kind is judged by the target of the link, so a link to a regular file is accepted while
    // the one to /dev/zero is refused.
    EXPECT_EQ(readRegularFile(box.path("link"), 1000).value(), std::string(1000, 'x'));
    const auto tooLarge = readRegularFile(box.path("above"), 1000);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().message(), "read " + box.path("above") + ": file too large (more than 1000 bytes)");
    for (const char* name : {"zero", "fifo", "tmp"}) {
        SCOPED_TRACE(name);
        const auto refused = readRegularFile(box.path(name), 1000);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "read " + box.path(name) + ": not a regular file");
        // A caller that treats a missing file as normal must not take a refusal for one.
        EXPECT_FALSE(isNotFound(refused.error()));
    }
    const auto missing = readRegularFile(box.path("missing"), 1000);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(isNotFound(missing.error()));
}

// A signal that ends the process in the middle of a write waits until the temporary file is
// renamed or removed: the folder holds the target only, with one of the contents whole. The writer
// has a second thread that blocks nothing, which the kernel may pick to take the signal.
TEST(WriteFileAtomic, ATerminationSignalNeverLeavesTheTemporaryFile) {
    testkit::Sandbox box;
    const std::string folder = box.path("state");
    const std::string target = folder + "/config.json";
    // Four MiB keep a write busy long enough to be interrupted midway, and the two different
    // letters make a mixed or shortened result visible.
    const std::string oldContent(4 << 20, 'o');
    const std::string newContent(4 << 20, 'n');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(writeFileAtomic(target, oldContent));
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT would dump one
            std::thread([] {
                for (;;) pause();
            }).detach();
            // The child never leaves this loop; it goes on replacing the file until the signal
            // ends it, so a temporary file keeps reappearing.
            for (;;) {
                (void)writeFileAtomic(target, newContent);
                (void)writeFileAtomic(target, oldContent);
            }
        }
        // Signal the writer while its temporary file is there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Two entries mean the target and a temporary file. The loop polls without sleeping, since
        // a pause could miss the short time in which both exist; the deadline keeps it from
        // spinning forever.
        while (entries(folder).size() < 2 && std::chrono::steady_clock::now() < deadline) {
        }
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Death by the signal shows that it was held back and then delivered, not swallowed or
        // turned into a normal exit.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        // The child has been reaped, so nothing changes the folder while it is listed.
        EXPECT_EQ(entries(folder), std::set<std::string>{"config.json"});
        const std::string content = testkit::readFile(target);
        EXPECT_TRUE(content == oldContent || content == newContent) << content.size() << " bytes";
    }
}

// A deferral made while the thread holds one already (an atomic write inside a longer deferred
// step) neither waits for itself nor lets the signal through before the outermost one ends.
TEST(TerminationDeferral, NestsOnOneThread) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            const TerminationDeferral outer;
            {
                const TerminationDeferral inner;
                raise(SIGTERM);
            }
            [[maybe_unused]] const ssize_t told = write(report[1], "x", 1);
        }
        _exit(0);  // not reached: the signal comes as the outer deferral goes
    }
    close(report[1]);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1000 && ended == 0; ++i) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the nested deferral waited for itself";
    }
    char byte = 0;
    EXPECT_EQ(read(report[0], &byte, 1), 1) << "the signal came before the outer deferral ended";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    close(report[0]);
}

TEST(MakeDirs, CreatesEveryMissingLevelAndAcceptsExistingFolders) {
    testkit::Sandbox box;
    const std::string deep = box.path("a/b/c");
    ASSERT_TRUE(makeDirs(deep));
    // Covers both a trailing slash and a path whose levels all exist already.
    ASSERT_TRUE(makeDirs(deep + "/"));
    EXPECT_TRUE(exists(deep));

    box.writeFile("file", "x");
    auto blocked = makeDirs(box.path("file/sub"));
    ASSERT_FALSE(blocked);
    // The error names the level that is in the way, not the whole path asked for.
    EXPECT_EQ(blocked.error().message(), "mkdir " + box.path("file") + ": not a directory");
}

TEST(TempFolders, LiveUnderTheGivenFolderAndGoAwayWithTheGuard) {
    testkit::Sandbox box;
    // The environment is not consulted: only the folder given counts.
    testkit::ScopedEnv tmpdir("TMPDIR", box.path("elsewhere"));
    std::string path;
    {
        // The folder is given with a trailing slash, which must not end up doubled in the path.
        auto dir = TempDir::create(box.tmp() + "/", "kestrova-cli-local-");
        ASSERT_TRUE(dir);
        path = dir->path();
        EXPECT_EQ(path.rfind(box.tmp() + "/kestrova-cli-local-", 0), 0u);
        EXPECT_EQ(modeOf(path), 0700u);
        // writeFile takes a path relative to the sandbox, so the root and its slash are cut off.
        // The nested file makes the folder non-empty, so the guard has to remove a whole tree.
        box.writeFile(path.substr(box.root().size() + 1) + "/inner/file", "x");
        // After the move the new guard answers for the folder; both guards end with this scope,
        // and the folder must be gone by then.
        TempDir moved(std::move(*dir));
        EXPECT_EQ(moved.path(), path);
    }
    EXPECT_FALSE(exists(path));
    // A slash in the prefix would point into another folder, so it is refused.
    EXPECT_FALSE(makeTempDir(box.tmp(), "bad/prefix"));
}

// The id of a process that has ended and been reaped.
pid_t deadProcessId() {
    const pid_t pid = fork();
    // _exit skips the exit handlers and buffered output the child copied from the test process.
    if (pid == 0) _exit(0);
    // Until it is reaped, an ended child remains as a zombie and its id still counts as an
    // existing process.
    waitpid(pid, nullptr, 0);
    return pid;
}

// Only entries named after an owner that is gone, with a free owner lock, are removed.
TEST(Leftovers, OnlyThoseOfDeadOwnersAreRemoved) {
    testkit::Sandbox box;
    const std::string dead = std::to_string(deadProcessId());
    const std::string folder = box.path("tmp");
    // Of these folders the first alone may go. The others have, in order, a held lock, a living
    // owner, an x before the number, no part after the number, and a different prefix.
    for (const std::string& name :
         {"kestrova-cli-local-" + dead + "-aaaaaa", "kestrova-cli-local-" + dead + "-locked",
          "kestrova-cli-local-" + std::to_string(getpid()) + "-live", "kestrova-cli-local-x" + dead + "-odd",
          "kestrova-cli-local-" + dead, "other-" + dead + "-x"}) {
        box.writeFile("tmp/" + name + "/inner", "x");
    }
    box.writeFile("tmp/kestrova-cli-local-" + dead + "-file", "x");
    box.writeFile("tmp/.kestrova-download-" + dead + "-1.part", "x");
    // A live owner this process cannot see (another PID namespace) still holds its lock.
    const int held = open(box.path("tmp/kestrova-cli-local-" + dead + "-locked").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    removeLeftoversOfDeadOwners(folder, "kestrova-cli-local-");
    removeLeftoversOfDeadOwners(folder, ".kestrova-download-");
    // Released after both sweeps; closing earlier would free the lock and leave the folder open to
    // removal.
    close(held);
    EXPECT_EQ(entries(folder), (std::set<std::string>{"kestrova-cli-local-" + dead + "-locked",
                                                      "kestrova-cli-local-" + std::to_string(getpid()) + "-live",
                                                      "kestrova-cli-local-x" + dead + "-odd",
                                                      "kestrova-cli-local-" + dead, "other-" + dead + "-x"}));
}

// A folder made by a process killed outright is the next sweep's.
TEST(Leftovers, TheTemporaryFolderOfAKilledOwnerIsSweptAfterItsDeath) {
    testkit::Sandbox box;
    // The pipe lets the owner report that its folder exists, so the parent does not look too
    // early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t owner = fork();
    if (owner == 0) {
        auto dir = TempDir::create(box.tmp(), "kestrova-cli-local-");
        [[maybe_unused]] const ssize_t told = write(ready[1], "x", dir ? 1 : 0);
        for (;;) pause();
    }
    char byte;
    // Blocks until the byte from the owner arrives.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(entries(box.tmp()).size(), 1u);
    // The name carries the id of its owner, which is what lets a later sweep tell whose folder it
    // is.
    EXPECT_TRUE(entries(box.tmp()).begin()->starts_with("kestrova-cli-local-" + std::to_string(owner) + "-"));
    removeLeftoversOfDeadOwners(box.tmp(), "kestrova-cli-local-");
    EXPECT_EQ(entries(box.tmp()).size(), 1u);  // its owner lives
    // SIGKILL cannot be caught, so the guard in the child gets no chance to remove the folder.
    kill(owner, SIGKILL);
    // Reaping comes before the second sweep, as a zombie would still look like a living owner.
    waitpid(owner, nullptr, 0);
    removeLeftoversOfDeadOwners(box.tmp(), "kestrova-cli-local-");
    EXPECT_EQ(entries(box.tmp()), std::set<std::string>{});
    close(ready[0]);
    close(ready[1]);
}

// The kernel ends a holder's lock with the holder: a killed holder leaves a free lock behind, a live
// one is waited for until the wait runs out.
TEST(FileLock, IsHeldExactlyAsLongAsItsHolderLives) {
    testkit::Sandbox box;
    const std::string path = box.tmp() + "/x.lock";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        auto lock = FileLock::tryAcquire(path);
        [[maybe_unused]] const ssize_t told = write(ready[1], "x", lock && *lock ? 1 : 0);
        for (;;) pause();
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    testkit::ManualClock clock;
    const TimePoint start = clock.now();
    auto waited = FileLock::acquire(path, clock, std::chrono::seconds(5), std::chrono::milliseconds(100));
    ASSERT_TRUE(waited);
    EXPECT_FALSE(waited->has_value());
    EXPECT_GE(clock.now() - start, std::chrono::seconds(5));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    auto free = FileLock::tryAcquire(path);
    ASSERT_TRUE(free);
    EXPECT_TRUE(free->has_value());
    EXPECT_FALSE(FileLock::tryAcquire(box.tmp() + "/missing/x.lock"));
    // A lock file that several users share is made readable by all (a read-only descriptor locks it).
    const mode_t umaskBefore = umask(022);
    const std::string shared = box.tmp() + "/shared.lock";
    EXPECT_TRUE(FileLock::tryAcquire(shared, 0644));
    umask(umaskBefore);
    struct stat st{};
    ASSERT_EQ(stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    close(ready[0]);
    close(ready[1]);
}

TEST(RemoveAll, NeverFollowsSymbolicLinks) {
    testkit::Sandbox box;
    box.writeFile("outside/keep.txt", "keep");
    box.writeFile("tree/a/b/file", "x");
    box.writeFile("tree/top", "y");
    // The links cover a folder linked from deep in the tree, a file linked from its top, and a
    // link passed as the argument itself. Following the first or the last would delete keep.txt.
    ASSERT_EQ(symlink(box.path("outside").c_str(), box.path("tree/a/link").c_str()), 0);
    ASSERT_EQ(symlink(box.path("outside/keep.txt").c_str(), box.path("tree/filelink").c_str()), 0);
    ASSERT_EQ(symlink(box.path("outside").c_str(), box.path("toplink").c_str()), 0);

    ASSERT_TRUE(removeAll(box.path("tree")));
    ASSERT_TRUE(removeAll(box.path("toplink")));  // the link goes, its target stays
    EXPECT_FALSE(exists(box.path("tree")));
    EXPECT_FALSE(exists(box.path("toplink")));
    EXPECT_EQ(testkit::readFile(box.path("outside/keep.txt")), "keep");

    // A path that is already gone counts as success, so callers need not check first.
    EXPECT_TRUE(removeAll(box.path("never-existed")));
    box.writeFile("single", "z");
    EXPECT_TRUE(removeAll(box.path("single")));
    EXPECT_FALSE(exists(box.path("single")));
}

}  // namespace
}  // namespace kestrova
