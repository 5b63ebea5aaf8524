// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// The shared replacement of output files, called in-process: link
// resolution, the temporary's mode and owner, the kept old file, and the
// signal handler (in forked children, which end by the signal). Built twice:
// with unnamed temporaries where the file system has them, and with named
// ones only.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "child.h"
#include "safe_write.h"

namespace {

using t::Scratch;

struct stat stat_of(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        throw std::runtime_error("lstat " + path);
    return st;
}

void make_link(const std::string &to, const std::string &at)
{
    if (symlink(to.c_str(), at.c_str()) != 0)
        throw std::runtime_error("symlink " + at);
}

// Writes data through the whole sequence and returns what the calls said.
std::string replace(const std::string &name, const std::string &data)
{
    Sw_out out;
    if (sw_begin(name.c_str(), &out) != 0)
        return std::string("begin: ") + strerror(errno);
    std::string result = "ok";
    if (sw_check(&out) != 0)
        result = std::string("check: ") + strerror(errno);
    else if (sw_open(&out) != 0)
        result = std::string("open: ") + strerror(errno);
    else if (fwrite(data.data(), 1, data.size(), out.f) != data.size())
        result = "fwrite";
    else if (sw_finish(&out) != 0)
        result = std::string("finish: ") + strerror(errno);
    else if (sw_commit(&out) != 0)
        result = std::string("commit: ") + strerror(errno);
    sw_end(&out);
    return result;
}

// The directory and name an output resolves to, as "inode of dir/name".
std::string resolved(const std::string &name)
{
    Sw_out out;
    if (sw_begin(name.c_str(), &out) != 0)
        return std::string("begin: ") + strerror(errno);
    struct stat st;
    std::string r = fstatat(out.dir, ".", &st, 0) == 0 ? std::to_string(st.st_ino) + "/" + out.name : "fstatat";
    sw_end(&out);
    return r;
}

std::string inode_path(const std::string &dir, const std::string &name)
{
    return std::to_string(stat_of(dir).st_ino) + "/" + name;
}

// Runs body in a forked child; returns the wait status.
int in_child(const std::function<int()> &body)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return st;
}

// ---- Resolution -------------------------------------------------------------

struct ResolveCase {
    const char *label;
    std::vector<std::pair<std::string, std::string>> links;  // at (in the scratch dir) -> contents
    std::string name;                                         // relative to the scratch dir
    std::string want;                                         // "@/" stands for the scratch dir
};

void PrintTo(const ResolveCase &c, std::ostream *os) { *os << c.label; }

class SafeWriteResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(SafeWriteResolve, FollowsEveryLinkFromItsOwnDirectory)
{
    const ResolveCase &rc = GetParam();
    Scratch s;
    for (const char *d : {"work", "assets", "links"})
        ASSERT_EQ(mkdir(s.path(d).c_str(), 0755), 0);
    auto expand = [&](const std::string &p) { return p.rfind("@/", 0) == 0 ? s.dir + p.substr(1) : p; };
    for (auto &l : rc.links)
        make_link(expand(l.second), s.path(l.first));
    std::string want = expand(rc.want);
    size_t slash = want.rfind('/');
    EXPECT_EQ(resolved(s.path(rc.name)), inode_path(want.substr(0, slash), want.substr(slash + 1)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeWriteResolve,
    ::testing::Values(
        ResolveCase{"PlainFile", {}, "work/out", "@/work/out"},
        ResolveCase{"RelativeLinkIntoAnotherDirectory", {{"work/out", "../assets/sheet"}}, "work/out",
                    "@/work/../assets/sheet"},
        ResolveCase{"AbsoluteLink", {{"work/out", "@/assets/sheet"}}, "work/out", "@/assets/sheet"},
        ResolveCase{"BareRelativeLink", {{"work/out", "sheet"}}, "work/out", "@/work/sheet"},
        ResolveCase{"ChainRelativeToEachLinksDirectory",
                    {{"work/out", "../links/one"}, {"links/one", "../assets/sheet"}}, "work/out",
                    "@/work/../links/../assets/sheet"},
        ResolveCase{"ChainAbsoluteThenRelative", {{"work/out", "@/links/one"}, {"links/one", "sheet"}},
                    "work/out", "@/links/sheet"},
        ResolveCase{"DanglingLinkNamesItsTarget", {{"work/out", "../assets/missing"}}, "work/out",
                    "@/work/../assets/missing"}),
    [](const ::testing::TestParamInfo<ResolveCase> &i) { return std::string(i.param.label); });

TEST(SafeWriteResolve, RelativeNameWithoutDirectory)
{
    Scratch s;
    ASSERT_EQ(mkdir(s.path("elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(chdir(s.dir.c_str()), 0);
    make_link("elsewhere/sheet", "out");
    t::write_file("plain", "");
    EXPECT_EQ(resolved("out"), inode_path(s.path("elsewhere"), "sheet"));
    // A plain name in the current directory holds no descriptor at all.
    Sw_out out;
    ASSERT_EQ(sw_begin("plain", &out), 0);
    EXPECT_EQ(out.dir, AT_FDCWD);
    EXPECT_STREQ(out.name, "plain");
    sw_end(&out);
    ASSERT_EQ(chdir("/"), 0);
}

TEST(SafeWriteResolve, LoopIsRefusedAndNothingIsCreated)
{
    Scratch s;
    make_link("b", s.path("a"));
    make_link("a", s.path("b"));
    EXPECT_EQ(resolved(s.path("a")), "begin: Too many levels of symbolic links");
    EXPECT_EQ(replace(s.path("a"), "x"), "begin: Too many levels of symbolic links");
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"a", "b"}));
}

// ---- Replacing: links stay, the target gets mode, owner and content ---------

TEST(SafeWriteReplace, ThroughAChainOfLinksIntoAnotherDirectory)
{
    Scratch s;
    for (const char *d : {"work", "assets", "links"})
        ASSERT_EQ(mkdir(s.path(d).c_str(), 0755), 0);
    t::write_file(s.path("assets/sheet"), "old");
    ASSERT_EQ(chmod(s.path("assets/sheet").c_str(), 0640), 0);
    make_link("../links/one", s.path("work/out"));
    make_link(s.path("assets/sheet"), s.path("links/one"));
    ASSERT_EQ(replace(s.path("work/out"), "new"), "ok");
    EXPECT_TRUE(S_ISLNK(stat_of(s.path("work/out")).st_mode));
    EXPECT_TRUE(S_ISLNK(stat_of(s.path("links/one")).st_mode));
    EXPECT_EQ(t::read_file(s.path("assets/sheet")), "new");
    EXPECT_EQ(stat_of(s.path("assets/sheet")).st_mode & 07777, 0640u);
    EXPECT_EQ(t::list_dir(s.path("assets")), (std::vector<std::string>{"sheet"}));
    EXPECT_EQ(t::list_dir(s.path("work")), (std::vector<std::string>{"out"}));
}

TEST(SafeWriteReplace, ModeOwnerAndGroupAreKeptAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    Scratch s;
    for (mode_t mode : {0600, 0640, 0664, 0444, 02755, 04775}) {
        std::string path = s.path("out");
        t::write_file(path, "old");
        ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_EQ(replace(path, "new"), "ok");
        struct stat st = stat_of(path);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
        EXPECT_EQ(t::read_file(path), "new");
        EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"out"}));
    }
}

TEST(SafeWriteReplace, NewFileGetsTheUmasksMode)
{
    Scratch s;
    mode_t old = umask(027);
    std::string result = replace(s.path("out"), "new");
    umask(old);
    ASSERT_EQ(result, "ok");
    EXPECT_EQ(stat_of(s.path("out")).st_mode & 07777, 0640u);
}

TEST(SafeWriteReplace, OnlyTheNameIsReplacedNotOtherHardLinks)
{
    Scratch s;
    t::write_file(s.path("out"), "old");
    ASSERT_EQ(link(s.path("out").c_str(), s.path("other").c_str()), 0);
    ASSERT_EQ(replace(s.path("out"), "new"), "ok");
    EXPECT_EQ(t::read_file(s.path("out")), "new");
    EXPECT_EQ(t::read_file(s.path("other")), "old");
    EXPECT_EQ(stat_of(s.path("other")).st_nlink, 1u);
}

TEST(SafeWriteReplace, FailuresLeaveNoTemporary)
{
    Scratch s;
    // A directory in the way: refused as opening it would be.
    ASSERT_EQ(mkdir(s.path("out").c_str(), 0755), 0);
    EXPECT_EQ(replace(s.path("out"), "new"), "check: Is a directory");
    // A link into a directory that does not exist: nothing can be created.
    make_link("nowhere/sheet", s.path("link"));
    EXPECT_EQ(replace(s.path("link"), "new"), "begin: No such file or directory");
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"link", "out"}));

    // A write beyond the file size limit fails with its error.
    t::write_file(s.path("big"), "old");
    int st = in_child([&] {
        sw_catch_signals();
        struct rlimit rl = {100, 100};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            return 10;
        // Small enough to wait in the stream's buffer until it is flushed.
        return replace(s.path("big"), std::string(1000, 'x')) == "finish: File too large" ? 0 : 11;
    });
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(t::read_file(s.path("big")), "old");
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"big", "link", "out"}));

    // Discarding after the rename touches nothing.
    Sw_out out;
    ASSERT_EQ(sw_begin(s.path("file").c_str(), &out), 0);
    ASSERT_EQ(sw_open(&out), 0);
    ASSERT_EQ(sw_finish(&out), 0);
    ASSERT_EQ(sw_commit(&out), 0);
    sw_end(&out);
    EXPECT_TRUE(t::exists(s.path("file")));
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"big", "file", "link", "out"}));
}

// Every committed temporary is forgotten by the signal handler: more
// replacements in a row than it has room for all succeed.
TEST(SafeWriteReplace, ManyReplacementsInARow)
{
    Scratch s;
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(replace(s.path("out"), "round " + std::to_string(i)), "ok") << i;
    EXPECT_EQ(t::read_file(s.path("out")), "round 39");
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"out"}));
}

// A FIFO looked up, then swapped for a regular file before it is opened:
// the regular file is neither written into directly nor replaced.
TEST(SafeWriteReplace, RegularFileSwappedInForAFifoIsRefused)
{
    Scratch s;
    std::string path = s.path("out");
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    Sw_out out;
    ASSERT_EQ(sw_begin(path.c_str(), &out), 0);
    ASSERT_EQ(sw_check(&out), 0);
    t::write_file(s.path("victim"), "kept as it is");
    ASSERT_EQ(rename(s.path("victim").c_str(), path.c_str()), 0);
    EXPECT_EQ(sw_open(&out), -1);
    EXPECT_EQ(errno, EBUSY);
    sw_end(&out);
    EXPECT_EQ(t::read_file(path), "kept as it is");
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"out"}));
}

#ifdef SAFE_WRITE_TEST_PREDICTABLE_NAMES
// Named temporaries are made only where nothing is: a file another user
// put at the very name a temporary is about to get (this build makes the
// same names in every process) is neither written into nor replaced.
TEST(SafeWriteReplace, NamedTemporaryNeverOpensWhatIsThere)
{
    Scratch s;
    std::string path = s.path("out");
    std::string first;
    // The name the first temporary of a process gets.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int st = in_child([&] {
        Sw_out out;
        if (sw_begin(path.c_str(), &out) != 0 || sw_open(&out) != 0)
            return 10;
        std::string name = out.tmp;
        sw_end(&out);
        return write(fds[1], name.data(), name.size()) == (ssize_t)name.size() ? 0 : 11;
    });
    close(fds[1]);
    char buf[256];
    ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    ASSERT_GT(n, 0);
    first.assign(buf, (size_t)n);
    ASSERT_EQ(first.rfind("out.", 0), 0u) << first;
    t::write_file(s.path("victim"), "victim");
    ASSERT_EQ(link(s.path("victim").c_str(), s.path(first).c_str()), 0);
    st = in_child([&] { return replace(path, "new") == "ok" ? 0 : 12; });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(t::read_file(s.path("victim")), "victim");
    EXPECT_EQ(t::read_file(s.path(first)), "victim");
    EXPECT_EQ(t::read_file(path), "new");
    std::vector<std::string> want = {"out", first, "victim"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(t::list_dir(s.dir), want);
}
#endif

// ---- Comparing and keeping the old file ---------------------------------------

int same(const std::string &name, const std::string &data)
{
    Sw_out out;
    if (sw_begin(name.c_str(), &out) != 0)
        return -1;
    int r = sw_same(&out, data.data(), data.size());
    sw_end(&out);
    return r;
}

TEST(SafeWriteSame, OnlyARegularFileWithExactlyTheseBytes)
{
    Scratch s;
    std::string big(100000, 'a');
    t::write_file(s.path("same"), big);
    t::write_file(s.path("last_byte"), big.substr(0, big.size() - 1) + "b");
    t::write_file(s.path("shorter"), big.substr(1));
    t::write_file(s.path("longer"), big + "a");
    ASSERT_EQ(mkdir(s.path("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0644), 0);
    make_link("same", s.path("link"));
    EXPECT_EQ(same(s.path("same"), big), 1);
    EXPECT_EQ(same(s.path("link"), big), 1);
    EXPECT_EQ(same(s.path("last_byte"), big), 0);
    EXPECT_EQ(same(s.path("shorter"), big), 0);
    EXPECT_EQ(same(s.path("longer"), big), 0);
    EXPECT_EQ(same(s.path("dir"), big), 0);
    EXPECT_EQ(same(s.path("fifo"), ""), 0);  // not opened: no writer, no hang
    EXPECT_EQ(same(s.path("missing"), big), 0);
}

// Writes data through out, already begun, and puts it in place.
std::string write_through(Sw_out &out, const std::string &data)
{
    if (sw_open(&out) != 0)
        return std::string("open: ") + strerror(errno);
    if (fwrite(data.data(), 1, data.size(), out.f) != data.size())
        return "fwrite";
    if (sw_finish(&out) != 0)
        return std::string("finish: ") + strerror(errno);
    if (sw_commit(&out) != 0)
        return std::string("commit: ") + strerror(errno);
    return "ok";
}

TEST(SafeWriteKeep, HardLinkBringsTheVeryFileBack)
{
    Scratch s;
    std::string path = s.path("out");
    t::write_file(path, "old");
    ino_t ino = stat_of(path).st_ino;
    Sw_out out;
    ASSERT_EQ(sw_begin(path.c_str(), &out), 0);
    char backup[sw_path_max];
    ASSERT_EQ(sw_keep(&out, backup), 0);
    EXPECT_EQ(stat_of(s.path(backup)).st_ino, ino);
    ASSERT_EQ(write_through(out, "new"), "ok");
    ASSERT_EQ(sw_restore(&out, backup), 0);
    EXPECT_EQ(stat_of(path).st_ino, ino);
    EXPECT_EQ(t::read_file(path), "old");
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"out"}));

    // Kept but not needed: dropping it leaves only the file.
    ASSERT_EQ(sw_keep(&out, backup), 0);
    sw_drop(&out, backup);
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"out"}));
    sw_end(&out);
}

// Another file put at the name after the new one went in is not this
// run's to replace: restoring is refused, and the kept file stays.
TEST(SafeWriteKeep, RestoreLeavesAFileSwappedInAlone)
{
    Scratch s;
    std::string path = s.path("out");
    t::write_file(path, "old");
    Sw_out out;
    ASSERT_EQ(sw_begin(path.c_str(), &out), 0);
    char backup[sw_path_max];
    ASSERT_EQ(sw_keep(&out, backup), 0);
    ASSERT_EQ(write_through(out, "new"), "ok");
    t::write_file(s.path("other"), "someone else's");
    ASSERT_EQ(rename(s.path("other").c_str(), path.c_str()), 0);
    EXPECT_EQ(sw_restore(&out, backup), -1);
    EXPECT_EQ(errno, EBUSY);
    sw_end(&out);
    EXPECT_EQ(t::read_file(path), "someone else's");
    EXPECT_EQ(t::read_file(s.path(backup)), "old");
}

TEST(SafeWriteKeep, NoOldFileMeansRestoreRemovesTheNewOne)
{
    Scratch s;
    std::string path = s.path("out");
    Sw_out out;
    ASSERT_EQ(sw_begin(path.c_str(), &out), 0);
    char backup[sw_path_max];
    ASSERT_EQ(sw_keep(&out, backup), 0);
    EXPECT_STREQ(backup, "");
    ASSERT_EQ(write_through(out, "new"), "ok");
    ASSERT_EQ(sw_restore(&out, backup), 0);
    sw_end(&out);
    EXPECT_TRUE(t::list_dir(s.dir).empty());
}

// With protected hard links, a user may not link a file it does not own and
// cannot write: the old file is kept as a copy.
TEST(SafeWriteKeep, CopyWhereNoHardLinkMayBeMade)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    if (t::read_file("/proc/sys/fs/protected_hardlinks") != "1\n")
        GTEST_SKIP() << "needs protected hard links (fs.protected_hardlinks = 1)";
    Scratch s;
    std::string path = s.path("out");
    t::write_file(path, "old content");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(chmod(s.dir.c_str(), 0777), 0);
    int st = in_child([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            return 10;
        Sw_out out;
        char backup[sw_path_max];
        if (sw_begin(path.c_str(), &out) != 0 || sw_keep(&out, backup) != 0 || backup[0] == '\0')
            return 11;
        if (stat_of(s.path(backup)).st_ino == stat_of(path).st_ino)
            return 12;
        if (t::read_file(s.path(backup)) != "old content" || (stat_of(s.path(backup)).st_mode & 0777) != 0644)
            return 13;
        // The directory is writable: the new file goes in, and the copy
        // goes back over it.
        if (write_through(out, "new") != "ok" || t::read_file(path) != "new")
            return 14;
        return sw_restore(&out, backup) == 0 ? 0 : 15;
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(t::read_file(path), "old content");
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"out"}));
}

// ---- Signals -------------------------------------------------------------------

struct SignalCase {
    const char *label;
    int sig;
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.label; }

class SafeWriteSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SafeWriteSignal, RemovesTemporariesAndEndsByTheSignal)
{
    Scratch s;
    int sig = GetParam().sig;
    int st = in_child([&] {
        struct rlimit no_core = {0, 0};
        if (setrlimit(RLIMIT_CORE, &no_core) != 0)
            return 9;
        sw_catch_signals();
        static Sw_out a, b, kept;
        char backup[sw_path_max];
        t::write_file(s.path("kept"), "old");
        if (sw_begin(s.path("a").c_str(), &a) != 0 || sw_open(&a) != 0 ||
            sw_begin(s.path("b").c_str(), &b) != 0 || sw_open(&b) != 0 ||
            sw_begin(s.path("kept").c_str(), &kept) != 0 || sw_keep(&kept, backup) != 0)
            return 10;
        // Named temporaries are visible; unnamed ones are not.
        if (t::list_dir(s.dir).size() != (a.unnamed ? 2u : 4u))
            return 11;
        kill(getpid(), sig);
        return 12;
    });
    ASSERT_TRUE(WIFSIGNALED(st)) << "exit status " << WEXITSTATUS(st);
    EXPECT_EQ(WTERMSIG(st), sig);
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"kept"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, SafeWriteSignal,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT}, SignalCase{"Terminate", SIGTERM},
                                           SignalCase{"HangUp", SIGHUP}, SignalCase{"Quit", SIGQUIT}),
                         [](const ::testing::TestParamInfo<SignalCase> &i) { return std::string(i.param.label); });

TEST(SafeWriteSignal, HeldSignalWaitsForTheRelease)
{
    Scratch s;
    int st = in_child([&] {
        sw_catch_signals();
        static Sw_out out;
        if (sw_begin(s.path("out").c_str(), &out) != 0 || sw_open(&out) != 0 || sw_finish(&out) != 0)
            return 10;
        sw_hold_signals(1);
        sw_hold_signals(1);
        kill(getpid(), SIGTERM);
        sw_hold_signals(0);  // still held once
        if (sw_commit(&out) != 0)
            return 11;
        sw_hold_signals(0);
        return 12;
    });
    ASSERT_TRUE(WIFSIGNALED(st)) << "exit status " << WEXITSTATUS(st);
    EXPECT_EQ(WTERMSIG(st), SIGTERM);
    // The signal came after the rename: the file is complete and in place.
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"out"}));
}

TEST(SafeWriteSignal, IgnoredOrHandledSignalsAreLeftAlone)
{
    int st = in_child([] {
        signal(SIGHUP, SIG_IGN);
        static volatile sig_atomic_t seen = 0;
        signal(SIGINT, [](int) { seen = 1; });
        sw_catch_signals();
        kill(getpid(), SIGHUP);
        kill(getpid(), SIGINT);
        return seen == 1 ? 0 : 10;
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
