// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// The shared replacement of output files, called in-process: link
// resolution, the temporary's mode and owner, the kept old file, and the
// signal handler (in forked children, which end by the signal).
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    char target[sw_path_max], tmp[sw_path_max];
    FILE *f = sw_open(name.c_str(), "wb", target, tmp);
    if (f == nullptr)
        return std::string("open: ") + strerror(errno);
    if (fwrite(data.data(), 1, data.size(), f) != data.size())
        return "fwrite";
    if (sw_close(f, tmp) != 0)
        return std::string("close: ") + strerror(errno);
    if (sw_commit(tmp, target) != 0)
        return std::string("commit: ") + strerror(errno);
    return "ok";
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

TEST_P(SafeWriteResolve, FollowsEveryLinkTextually)
{
    const ResolveCase &rc = GetParam();
    Scratch s;
    for (const char *d : {"work", "assets", "links"})
        ASSERT_EQ(mkdir(s.path(d).c_str(), 0755), 0);
    auto expand = [&](const std::string &p) { return p.rfind("@/", 0) == 0 ? s.dir + p.substr(1) : p; };
    for (auto &l : rc.links)
        make_link(expand(l.second), s.path(l.first));
    char target[sw_path_max];
    ASSERT_EQ(sw_resolve(s.path(rc.name).c_str(), target), 0) << strerror(errno);
    EXPECT_EQ(std::string(target), expand(rc.want));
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
    ASSERT_EQ(chdir(s.dir.c_str()), 0);
    make_link("elsewhere/sheet", "out");
    char target[sw_path_max];
    ASSERT_EQ(sw_resolve("out", target), 0);
    EXPECT_STREQ(target, "elsewhere/sheet");
    ASSERT_EQ(chdir("/"), 0);
}

TEST(SafeWriteResolve, LoopIsRefusedAndNothingIsCreated)
{
    Scratch s;
    make_link("b", s.path("a"));
    make_link("a", s.path("b"));
    char target[sw_path_max];
    EXPECT_EQ(sw_resolve(s.path("a").c_str(), target), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(replace(s.path("a"), "x"), "open: Too many levels of symbolic links");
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
    for (mode_t mode : {0600, 0640, 0664, 0444, 02755}) {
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
    // A directory in the way: the rename fails.
    ASSERT_EQ(mkdir(s.path("out").c_str(), 0755), 0);
    EXPECT_EQ(replace(s.path("out"), "new"), "commit: Is a directory");
    // A link into a directory that does not exist: nothing can be created.
    make_link("nowhere/sheet", s.path("link"));
    EXPECT_EQ(replace(s.path("link"), "new"), "open: No such file or directory");
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"link", "out"}));

    // Discarding after the rename touches nothing, even a file of that name.
    char target[sw_path_max], tmp[sw_path_max];
    FILE *f = sw_open(s.path("file").c_str(), "wb", target, tmp);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(sw_close(f, tmp), 0);
    ASSERT_EQ(sw_commit(tmp, target), 0);
    t::write_file(tmp, "someone else's");
    sw_discard(tmp);
    EXPECT_TRUE(t::exists(tmp));
}

// ---- Comparing and keeping the old file ---------------------------------------

TEST(SafeWriteSame, OnlyARegularFileWithExactlyTheseBytes)
{
    Scratch s;
    std::string big(100000, 'a');
    t::write_file(s.path("tmp"), big);
    t::write_file(s.path("same"), big);
    t::write_file(s.path("last_byte"), big.substr(0, big.size() - 1) + "b");
    t::write_file(s.path("shorter"), big.substr(1));
    ASSERT_EQ(mkdir(s.path("dir").c_str(), 0755), 0);
    make_link("same", s.path("link"));
    EXPECT_EQ(sw_same(s.path("tmp").c_str(), s.path("same").c_str()), 1);
    EXPECT_EQ(sw_same(s.path("tmp").c_str(), s.path("link").c_str()), 1);
    EXPECT_EQ(sw_same(s.path("tmp").c_str(), s.path("last_byte").c_str()), 0);
    EXPECT_EQ(sw_same(s.path("tmp").c_str(), s.path("shorter").c_str()), 0);
    EXPECT_EQ(sw_same(s.path("tmp").c_str(), s.path("dir").c_str()), 0);
    EXPECT_EQ(sw_same(s.path("tmp").c_str(), s.path("missing").c_str()), 0);
}

TEST(SafeWriteKeep, HardLinkBringsTheVeryFileBack)
{
    Scratch s;
    std::string out = s.path("out");
    t::write_file(out, "old");
    ino_t ino = stat_of(out).st_ino;
    char backup[sw_path_max];
    ASSERT_EQ(sw_keep(out.c_str(), backup), 0);
    EXPECT_EQ(stat_of(backup).st_ino, ino);
    ASSERT_EQ(replace(out, "new"), "ok");
    ASSERT_EQ(sw_restore(backup, out.c_str()), 0);
    EXPECT_EQ(stat_of(out).st_ino, ino);
    EXPECT_EQ(t::read_file(out), "old");
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"out"}));

    // Kept but not needed: discarding leaves only the file.
    ASSERT_EQ(sw_keep(out.c_str(), backup), 0);
    sw_discard(backup);
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"out"}));
}

TEST(SafeWriteKeep, NoOldFileMeansRestoreRemovesTheNewOne)
{
    Scratch s;
    std::string out = s.path("out");
    char backup[sw_path_max];
    ASSERT_EQ(sw_keep(out.c_str(), backup), 0);
    EXPECT_STREQ(backup, "");
    ASSERT_EQ(replace(out, "new"), "ok");
    ASSERT_EQ(sw_restore(backup, out.c_str()), 0);
    EXPECT_TRUE(t::list_dir(s.dir).empty());
}

// With protected hard links, a user may not link a file it does not own and
// cannot write: the old file is kept as a copy.
TEST(SafeWriteKeep, CopyWhereNoHardLinkMayBeMade)
{
    if (geteuid() != 0 || t::read_file("/proc/sys/fs/protected_hardlinks") != "1\n")
        GTEST_SKIP() << "needs root and protected hard links";
    Scratch s;
    std::string out = s.path("out");
    t::write_file(out, "old content");
    ASSERT_EQ(chmod(out.c_str(), 0644), 0);
    ASSERT_EQ(chmod(s.dir.c_str(), 0777), 0);
    int st = in_child([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            return 10;
        char backup[sw_path_max];
        if (sw_keep(out.c_str(), backup) != 0 || backup[0] == '\0')
            return 11;
        if (stat_of(backup).st_ino == stat_of(out).st_ino)
            return 12;
        if (t::read_file(backup) != "old content" || (stat_of(backup).st_mode & 0777) != 0644)
            return 13;
        // The directory is writable: the copy goes back over the name.
        return sw_restore(backup, out.c_str()) == 0 ? 0 : 14;
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(t::read_file(out), "old content");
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
        sw_catch_signals();
        char target[sw_path_max], tmp[sw_path_max], tmp2[sw_path_max], backup[sw_path_max];
        t::write_file(s.path("kept"), "old");
        if (sw_open(s.path("a").c_str(), "wb", target, tmp) == nullptr ||
            sw_open(s.path("b").c_str(), "wb", target, tmp2) == nullptr ||
            sw_keep(s.path("kept").c_str(), backup) != 0)
            return 10;
        if (t::list_dir(s.dir).size() != 4)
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
                                           SignalCase{"HangUp", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase> &i) { return std::string(i.param.label); });

TEST(SafeWriteSignal, HeldSignalWaitsForTheRelease)
{
    Scratch s;
    int st = in_child([&] {
        sw_catch_signals();
        char target[sw_path_max], tmp[sw_path_max];
        FILE *f = sw_open(s.path("out").c_str(), "wb", target, tmp);
        if (f == nullptr || sw_close(f, tmp) != 0)
            return 10;
        sw_hold_signals(1);
        sw_hold_signals(1);
        kill(getpid(), SIGTERM);
        sw_hold_signals(0);  // still held once
        if (sw_commit(tmp, target) != 0)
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
