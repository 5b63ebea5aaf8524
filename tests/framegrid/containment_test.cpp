// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// framegrid's contained image loader: a fault planted in the confined
// child (framegrid_seams) is refused as one line, not fatal, and what it
// tried did not happen; what a subverted child reports is checked; the
// child's limits, descriptors and filter as the system shows them while it
// runs, and its end with framegrid; a caller that ignores SIGCHLD; every
// committed regression case ends in one line or a sheet; and a frame is read
// as it was checked, even when it is swapped for a FIFO right after its
// checks.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "frames.h"

namespace {

using frames::Kind;
using frames::Pixels;
using t::Scratch;

const std::string kAt = "ERROR utils/framegrid/main\\.cpp:[0-9]+: ";

std::string frame_name(int k)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%03d.png", k);
    return buf;
}

// A frame the image loader reads (a BMP), so that it is decoded contained.
Pixels write_bmp(const std::string &path, int index)
{
    Pixels p = frames::write_frame(path, Kind::Rgb8, 5, 3, index);
    for (size_t i = 3; i < p.rgba.size(); i += 4)
        p.rgba[i] = 255;
    t::write_file(path, frames::encode_bmp(p, 24));
    return p;
}

// ---- A fault planted in the decoding step ---------------------------------

struct FaultCase {
    const char *label;
    const char *fault;    // FRAMEGRID_TEST_DECODE
    std::string reason;   // regular expression
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.label; }

class FramegridPlantedFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FramegridPlantedFault, IsRefusedNotFatal)
{
    const FaultCase &fc = GetParam();
    for (int second = 0; second < 2; second++) {
        SCOPED_TRACE(second ? "as 001.png" : "as 000.png");
        Scratch s;
        // A PNG first frame is read by libpng, outside the contained loader.
        if (second)
            frames::write_frame(s.path("000.png"), Kind::Rgb8, 5, 3, 0);
        std::string name = frame_name(second);
        write_bmp(s.path(name), second);
        std::vector<std::string> before = t::list_dir(s.dir);
        t::RunOptions opts;
        opts.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", std::string("FRAMEGRID_TEST_DECODE=") + fc.fault};
        opts.timeout_seconds = 60;  // a guard against hangs
        t::Run r = t::run({FRAMEGRID_SEAMS, second ? "2" : "1", "1"}, s.dir, opts);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::regex_match(r.err, std::regex(kAt + "Problem loading file '" + name + "': " + fc.reason + "\n")))
            << r.err;
        EXPECT_EQ(t::list_dir(s.dir), before);
    }
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer serves the planted allocation from space it reserved at
// start: only the watch on resident memory sees it. Its own handler takes
// the crash, and the filter ends it as it starts its report.
const char *const kHogReason = "the image loader went over its memory limit of 64 MiB";
const char *const kCrashReason = "the image loader made a system call it may not make";
#else
const char *const kHogReason = "Out of memory";
const char *const kCrashReason = "the image loader was killed by signal 11 \\(Segmentation fault\\)";
#endif

INSTANTIATE_TEST_SUITE_P(
    Faults, FramegridPlantedFault,
    ::testing::Values(
        FaultCase{"Crash", "crash", kCrashReason},
        FaultCase{"EndlessLoop", "loop", "the image loader reached its limit of 2 s of processor time"},
        FaultCase{"RunawayAllocation", "hog", kHogReason},
        // Waits without computing (on a full result pipe).
        FaultCase{"Stall", "stall", "the image loader took longer than 8 s"},
        // A subverted child's reports: 65536 x 65536 pixels (0 when counted
        // in 32 bits) with shared memory to match, shared memory a byte
        // short, a format framegrid never asked for.
        FaultCase{"SizePastTheLimit", "lie-size",
                  "the image loader answered with 65536 x 65536 pixels, outside a frame's limit of [0-9]+"},
        FaultCase{"SharedMemoryShort", "lie-memory",
                  "the image loader's shared memory holds 59 bytes, not the 60 of 5 x 3 pixels"},
        FaultCase{"FormatNotAskedFor", "lie-format",
                  "the image loader answered with a format not asked for \\(SDL_PIXELFORMAT_ARGB8888\\)"}),
    [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.label); });

// ---- What a subverted child tries does not happen --------------------------

struct EscapeCase {
    const char *label;
    const char *fault;  // FRAMEGRID_TEST_DECODE
};

void PrintTo(const EscapeCase &c, std::ostream *os) { *os << c.label; }

class FramegridPlantedEscape : public ::testing::TestWithParam<EscapeCase> {};

// The child opens a file, writes to every descriptor it might have (the
// caller's among them), connects to a listening socket, executes a shell
// that would write a file, or maps memory it could run code from: the
// filter ends it at its first attempt, and nothing of it is found.
TEST_P(FramegridPlantedEscape, IsRefusedAndLeavesNoTrace)
{
    Scratch s;
    write_bmp(s.path("000.png"), 0);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string where = s.path("listener");
    ASSERT_LT(where.size(), sizeof addr.sun_path);
    strcpy(addr.sun_path, where.c_str());
    ASSERT_EQ(bind(listener, (struct sockaddr *)&addr, sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // Left open to framegrid, as a careless caller would.
    int inherited = open(s.path("inherited").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(inherited, 0);
    std::vector<std::string> before = t::list_dir(s.dir);

    t::RunOptions opts;
    opts.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", std::string("FRAMEGRID_TEST_DECODE=") + GetParam().fault};
    opts.timeout_seconds = 60;  // a guard against hangs
    t::Run r = t::run({FRAMEGRID_SEAMS, "1", "1"}, s.dir, opts);
    close(inherited);
    int accepted = accept(listener, nullptr, nullptr);
    int accept_errno = errno;
    if (accepted >= 0)
        close(accepted);
    close(listener);

    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(kAt + "Problem loading file '000\\.png': the image loader made a system call it may not make\n")))
        << r.err;
    EXPECT_EQ(t::list_dir(s.dir), before);
    EXPECT_EQ(t::read_file(s.path("inherited")), "");
    EXPECT_LT(accepted, 0) << "the child connected";
    EXPECT_EQ(accept_errno, EAGAIN);
}

INSTANTIATE_TEST_SUITE_P(Escapes, FramegridPlantedEscape,
                         ::testing::Values(EscapeCase{"OpenAFile", "open"}, EscapeCase{"WriteADescriptor", "write"},
                                           EscapeCase{"ConnectASocket", "connect"},
                                           EscapeCase{"ExecuteAProgram", "exec"},
                                           EscapeCase{"MapExecutableMemory", "map-exec"}),
                         [](const ::testing::TestParamInfo<EscapeCase> &i) { return std::string(i.param.label); });

// ---- The confinement as the system shows it --------------------------------

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A line's value from /proc/PID/status, "" when absent.
std::string status_field(pid_t pid, const std::string &name)
{
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            size_t v = line.find_first_not_of(" \t", name.size() + 1);
            return v == std::string::npos ? "" : line.substr(v);
        }
    return "";
}

// Soft and hard values of a limit in /proc/PID/limits ("unlimited" as -1).
std::pair<long long, long long> limit_of(pid_t pid, const std::string &name)
{
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, name.size(), name) == 0) {
            std::istringstream f(line.substr(name.size()));
            std::string soft, hard;
            f >> soft >> hard;
            auto value = [](const std::string &v) { return v == "unlimited" ? -1LL : std::stoll(v); };
            return {value(soft), value(hard)};
        }
    return {-2, -2};
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return found;
    for (struct dirent *e; (e = readdir(d)) != nullptr;) {
        pid_t pid = (pid_t)atoi(e->d_name);
        if (pid > 0 && status_field(pid, "PPid") == std::to_string(parent))
            found.push_back(pid);
    }
    closedir(d);
    return found;
}

// Descriptor number -> what it refers to.
std::map<int, std::string> descriptors_of(pid_t pid)
{
    std::map<int, std::string> fds;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string &name : t::list_dir(dir)) {
        char target[512];
        ssize_t n = readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
        fds[atoi(name.c_str())] = n > 0 ? std::string(target, (size_t)n) : "?";
    }
    return fds;
}

// Processor time used so far, in clock ticks.
long cpu_ticks(pid_t pid)
{
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream in(stat.substr(end + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; i++) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

// Alive and not yet a zombie.
bool running(pid_t pid)
{
    std::string state = status_field(pid, "State");
    return !state.empty() && state[0] != 'Z' && state[0] != 'X';
}

// While the third frame's child spins (confined, past its set-up), the
// system shows: the child holds its three descriptors and no other (not
// the caller's), runs with no_new_privs and a filter, dumps no core, has
// its processor time limited and its address space limited relative to
// what it had mapped; the loader holds its streams (on /dev/null), its
// connection and the child's pipe; framegrid keeps no mapping or
// descriptor of the two frames decoded before, and its own address space
// is capped at the machine's memory. Killing framegrid then ends the loader
// and the child at once, before any limit of theirs would.
TEST(FramegridConfinement, HoldsWhileTheChildRunsAndEndsWithFramegrid)
{
    Scratch s;
    for (int k = 0; k < 3; k++)
        write_bmp(s.path(frame_name(k)), k);
    int inherited = open(s.path("inherited").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(inherited, 0);
    std::string dir = s.dir;
    std::vector<std::string> env_s = {"PATH=/usr/bin:/bin", "LC_ALL=C", "FRAMEGRID_TEST_DECODE=loop",
                                      "FRAMEGRID_TEST_DECODE_FROM=2"};
    std::vector<char *> envp;
    for (std::string &e : env_s)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string prog = FRAMEGRID_SEAMS, three = "3", one = "1";
    char *argv[] = {&prog[0], &three[0], &one[0], nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The working directory: the frames are read from it.
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(here, 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    pid_t fg = -1;
    int spawned = posix_spawn(&fg, prog.c_str(), &fa, nullptr, argv, envp.data());
    EXPECT_EQ(fchdir(here), 0);
    close(here);
    close(inherited);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(spawned, 0);

    // The loader, then the third frame's child: the one that has spun for a
    // quarter of a second of processor time (a guard of 60 s).
    pid_t loader = -1, child = -1;
    for (int i = 0; i < 6000 && child < 0; i++) {
        std::vector<pid_t> l = children_of(fg);
        if (l.size() == 1) {
            loader = l[0];
            std::vector<pid_t> c = children_of(loader);
            if (c.size() == 1 && cpu_ticks(c[0]) >= sysconf(_SC_CLK_TCK) / 4)
                child = c[0];
        }
        if (child < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (child < 0) {
        kill(fg, SIGKILL);
        waitpid(fg, nullptr, 0);
        FAIL() << "no spinning child appeared";
    }

    std::map<int, std::string> child_fds = descriptors_of(child);
    std::map<int, std::string> loader_fds = descriptors_of(loader);
    std::map<int, std::string> fg_fds = descriptors_of(fg);
    std::string fg_maps = slurp("/proc/" + std::to_string(fg) + "/maps");
    std::string seccomp = status_field(child, "Seccomp");
    std::string no_new_privs = status_field(child, "NoNewPrivs");
    std::string vm_size = status_field(child, "VmSize");
    auto core = limit_of(child, "Max core file size");
    auto cpu = limit_of(child, "Max cpu time");
    auto as = limit_of(child, "Max address space");
    auto fg_as = limit_of(fg, "Max address space");

    kill(fg, SIGKILL);
    ASSERT_EQ(waitpid(fg, nullptr, 0), fg);
    bool ended = false;
    // Within a second: the child has at least 1.75 s of processor time left.
    for (int i = 0; i < 100 && !ended; i++) {
        ended = !running(loader) && !running(child);
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "the loader or its child outlived framegrid";

    std::set<int> child_set;
    for (auto &kv : child_fds)
        child_set.insert(kv.first);
    EXPECT_EQ(child_set, (std::set<int>{3, 4, 5}));
    EXPECT_EQ(child_fds[4].rfind("/memfd:framegrid-frame", 0), 0u) << child_fds[4];
    EXPECT_EQ(child_fds[5].rfind("pipe:", 0), 0u) << child_fds[5];
    // Its streams, its connection, and the child's pipe and pidfd.
    int pipes = 0, pidfds = 0;
    for (auto &kv : loader_fds) {
        pipes += kv.second.rfind("pipe:", 0) == 0;
        pidfds += kv.second == "anon_inode:[pidfd]";
    }
    EXPECT_EQ(loader_fds.size(), 6u) << ::testing::PrintToString(loader_fds);
    EXPECT_EQ(pipes, 1);
    EXPECT_EQ(pidfds, 1);
    EXPECT_EQ(loader_fds[3].rfind("socket:", 0), 0u) << loader_fds[3];
    for (int fd = 0; fd < 3; fd++)
        EXPECT_EQ(loader_fds[fd], "/dev/null") << fd;
    EXPECT_EQ(seccomp, "2");
    EXPECT_EQ(no_new_privs, "1");
    EXPECT_EQ(core, std::make_pair(0LL, 0LL));
    EXPECT_EQ(cpu, std::make_pair(2LL, 3LL));
    // Relative to what the child had mapped: 64 MiB more (its size may have
    // moved by a few pages since).
    long long vm = std::stoll(vm_size) * 1024;
    EXPECT_NEAR((double)as.first, (double)(vm + (64LL << 20)), (double)(8LL << 20));
    int memfds = 0;
    for (auto &kv : fg_fds)
        memfds += kv.second.rfind("/memfd:framegrid-frame", 0) == 0;
    EXPECT_EQ(memfds, 1) << "framegrid holds the memory of frames it has placed";
    EXPECT_EQ(fg_maps.find("framegrid-frame"), std::string::npos) << "framegrid maps frames it has placed";
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(fg_as.first, (long long)sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE));
#else
    (void)fg_as;
#endif
}

// ---- A caller that ignores SIGCHLD ----------------------------------------

// Ignoring SIGCHLD is inherited across exec, and would have the system reap
// the loader's children before it could wait for them.
TEST(FramegridCaller, IgnoringSigchldStillLoadsFrames)
{
    Scratch s;
    Pixels a = write_bmp(s.path("000.png"), 0);
    Pixels b = write_bmp(s.path("001.png"), 1);
    // bash, unlike dash, leaves an ignored SIGCHLD ignored across exec.
    t::Run r = t::run({"/bin/bash", "-c", std::string("trap '' CHLD; exec ") + FRAMEGRID + " 2 1"}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    frames::Decoded d = frames::decode(s.path("sprite.png"));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.pixels.w, 10);
    ASSERT_EQ(d.pixels.h, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 10; x++) {
            const Pixels &p = x < 5 ? a : b;
            EXPECT_TRUE(std::equal(p.at(x % 5, y), p.at(x % 5, y) + 3, d.pixels.at(x, y))) << x << "," << y;
        }
}

// ---- Every committed regression case --------------------------------------

std::vector<std::string> regression_cases()
{
    std::vector<std::string> cases;
    for (const std::string &name : t::list_dir(REGRESSIONS_DIR))
        if (name.size() < 8 || name.compare(name.size() - 8, 8, ".license") != 0)
            cases.push_back(name);
    return cases;
}

// Each input that ever took framegrid or its loader down, as the first frame
// and behind a sound one: the run ends by itself with a sheet, or with one
// error line and no sheet.
TEST(FramegridRegressions, EveryCaseEndsInOneLineOrASheet)
{
    std::vector<std::string> cases = regression_cases();
    if (cases.empty())
        GTEST_SKIP() << "needs the regression cases in " << REGRESSIONS_DIR;
    for (const std::string &name : cases) {
        std::string data = t::read_file(std::string(REGRESSIONS_DIR) + "/" + name);
        for (int second = 0; second < 2; second++) {
            SCOPED_TRACE(name + (second ? " as 001.png" : " as 000.png"));
            Scratch s;
            if (second)
                frames::write_frame(s.path("000.png"), Kind::Rgba8, 5, 3, 0);
            t::write_file(s.path(frame_name(second)), data);
            t::RunOptions opts;
            opts.timeout_seconds = 300;  // a guard against hangs
            t::Run r = t::run({FRAMEGRID, second ? "2" : "1", "1"}, s.dir, opts);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.out, "");
            if (r.status == 0) {
                EXPECT_EQ(r.err, "");
                EXPECT_TRUE(t::exists(s.path("sprite.png")));
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_TRUE(std::regex_match(r.err, std::regex(kAt + "[^\n]*\n"))) << r.err;
                EXPECT_FALSE(t::exists(s.path("sprite.png")));
            }
        }
    }
}

// ---- One open file for the checks and the decoding ------------------------

struct SwapCase {
    const char *label;
    bool png;  // read by libpng, or by the contained loader
};

void PrintTo(const SwapCase &c, std::ostream *os) { *os << c.label; }

class FramegridSwappedFrame : public ::testing::TestWithParam<SwapCase> {};

// The seam renames a FIFO over the frame right after its checks: decoding
// reads the file that was checked, and the run neither waits for a writer
// nor reads anything else.
TEST_P(FramegridSwappedFrame, IsReadAsItWasChecked)
{
    Scratch s;
    Pixels p = GetParam().png ? frames::write_frame(s.path("000.png"), Kind::Rgb8, 5, 3, 0)
                              : write_bmp(s.path("000.png"), 0);
    ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0644), 0);
    t::RunOptions opts;
    opts.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "FRAMEGRID_TEST_SWAP=fifo"};
    opts.timeout_seconds = 60;  // the old reopening blocked here for good
    t::Run r = t::run({FRAMEGRID_SEAMS, "1"}, s.dir, opts);
    EXPECT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    struct stat st;
    ASSERT_EQ(stat(s.path("000.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the seam did not swap the frame";
    frames::Decoded d = frames::decode(s.path("sprite.png"));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.pixels.w, p.w);
    ASSERT_EQ(d.pixels.h, p.h);
    for (size_t i = 0; i < p.rgba.size(); i += 4)
        EXPECT_TRUE(std::equal(p.rgba.begin() + i, p.rgba.begin() + i + 3, d.pixels.rgba.begin() + i))
            << "pixel " << i / 4;
}

INSTANTIATE_TEST_SUITE_P(Formats, FramegridSwappedFrame,
                         ::testing::Values(SwapCase{"Png", true}, SwapCase{"Bmp", false}),
                         [](const ::testing::TestParamInfo<SwapCase> &i) { return std::string(i.param.label); });

// Every read of the second frame fails as on a failing disk (the seam):
// the run says so, rather than calling the frame unsupported, and writes no
// sheet.
TEST_P(FramegridSwappedFrame, ReadErrorIsReportedAsSuch)
{
    Scratch s;
    if (GetParam().png) {
        frames::write_frame(s.path("000.png"), Kind::Rgb8, 5, 3, 0);
        frames::write_frame(s.path("001.png"), Kind::Rgb8, 5, 3, 1);
    } else {
        write_bmp(s.path("000.png"), 0);
        write_bmp(s.path("001.png"), 1);
    }
    t::RunOptions opts;
    opts.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "FRAMEGRID_TEST_EIO=001.png"};
    t::Run r = t::run({FRAMEGRID_SEAMS, "2", "1"}, s.dir, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("ERROR [^ ]*: Problem loading file '001.png': Input/output error\n")))
        << r.err;
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"000.png", "001.png"}));
}

}  // namespace
