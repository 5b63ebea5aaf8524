// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// Both tools replacing their outputs as users keep them: through links, with
// their own modes and owners, beside other hard links; progbind_emit's pair
// replaced together or not at all and left alone when unchanged; framegrid
// ended by a signal in the middle of a run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child.h"
#ifdef FRAMEGRID
#include "frames.h"
#endif

namespace {

using t::Scratch;

struct stat lstat_of(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        throw std::runtime_error("lstat " + path + ": " + strerror(errno));
    return st;
}

std::string link_text(const std::string &path)
{
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "(not a link)" : std::string(buf, (size_t)n);
}

void make_link(const std::string &to, const std::string &at)
{
    if (symlink(to.c_str(), at.c_str()) != 0)
        throw std::runtime_error("symlink " + at);
}

void set_old_mtime(const std::string &path)
{
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat " + path);
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// ---- The tools, each with what it writes -----------------------------------

struct Tool {
    const char *label;
    std::string exe;
    std::vector<std::string> args;
    std::vector<std::string> outputs;
    bool needs_frames;
};

const Tool kProgbind{"Progbind", PROGBIND_EMIT, {}, {"shaders.gen.h", "shaders.gen.c"}, false};
#ifdef FRAMEGRID
const Tool kFramegrid{"Framegrid", FRAMEGRID, {"2"}, {"sprite.png"}, true};
#endif

// Frames 000.png to 003.png for framegrid 2.
std::vector<std::string> put_frames(const Tool &tool, const std::string &dir)
{
    std::vector<std::string> names;
#ifdef FRAMEGRID
    if (tool.needs_frames) {
        for (int k = 0; k < 4; k++) {
            char name[16];
            snprintf(name, sizeof name, "%03d.png", k);
            frames::write_frame(dir + "/" + name, frames::Kind::Rgba8, 4, 3, k);
            names.push_back(name);
        }
    }
#else
    (void)tool;
    (void)dir;
#endif
    return names;
}

// What a plain run in an empty directory writes: both tools are deterministic.
std::map<std::string, std::string> reference(const Tool &tool)
{
    Scratch s;
    put_frames(tool, s.dir);
    std::vector<std::string> argv = {tool.exe};
    argv.insert(argv.end(), tool.args.begin(), tool.args.end());
    t::Run r = t::run(argv, s.dir);
    if (r.status != 0)
        throw std::runtime_error("reference run failed: " + r.err);
    std::map<std::string, std::string> out;
    for (auto &name : tool.outputs)
        out[name] = t::read_file(s.path(name));
    return out;
}

// ---- Links, modes, owners and hard links ------------------------------------

enum class Shape { New, Plain, RelativeLink, AbsoluteLink, ChainOfTwo, Dangling, HardLinked };

struct ReplaceCase {
    const char *label;
    Shape shape;
    mode_t mode;  // of the old file
    uid_t uid;
    gid_t gid;
    bool unprivileged;  // the tool runs as uid/gid 65534
    mode_t want_mode;
    uid_t want_uid;
    gid_t want_gid;
};

struct ToolCase {
    const Tool *tool;
    ReplaceCase rc;
};

void PrintTo(const ToolCase &c, std::ostream *os) { *os << c.tool->label << c.rc.label; }

class ToolReplace : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolReplace, LinkStaysTargetGetsContentModeAndOwner)
{
    const Tool &tool = *GetParam().tool;
    const ReplaceCase &rc = GetParam().rc;
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the old files their owners";
    std::map<std::string, std::string> want = reference(tool);
    Scratch s;
    std::string work = s.path("work"), assets = s.path("assets"), links = s.path("links");
    for (auto &d : {work, assets, links})
        ASSERT_EQ(mkdir(d.c_str(), rc.unprivileged ? 0777 : 0755), 0);
    ASSERT_EQ(chmod(work.c_str(), rc.unprivileged ? 0777 : 0755), 0);
    ASSERT_EQ(chmod(assets.c_str(), rc.unprivileged ? 0777 : 0755), 0);
    std::string exe = t::copy_executable(tool.exe, s.dir);
    std::vector<std::string> want_work = put_frames(tool, work), want_assets, want_links;

    // Where each output's content lives, and the links that lead there.
    std::map<std::string, std::string> target;
    for (auto &name : tool.outputs) {
        std::string at = work + "/" + name;
        want_work.push_back(name);
        switch (rc.shape) {
        case Shape::New: case Shape::Plain: case Shape::HardLinked: target[name] = at; break;
        case Shape::RelativeLink: case Shape::Dangling:
            make_link("../assets/" + name, at);
            target[name] = assets + "/" + name;
            break;
        case Shape::AbsoluteLink:
            make_link(assets + "/" + name, at);
            target[name] = assets + "/" + name;
            break;
        case Shape::ChainOfTwo:
            make_link("../links/" + name, at);
            make_link("../assets/" + name, links + "/" + name);
            want_links.push_back(name);
            target[name] = assets + "/" + name;
            break;
        }
        if (target[name] != at || rc.shape == Shape::HardLinked)
            want_assets.push_back(name);
        if (rc.shape == Shape::New || rc.shape == Shape::Dangling)
            continue;
        t::write_file(target[name], "old " + name);
        ASSERT_EQ(chown(target[name].c_str(), rc.uid, rc.gid), 0);
        ASSERT_EQ(chmod(target[name].c_str(), rc.mode), 0);
        if (rc.shape == Shape::HardLinked) {
            ASSERT_EQ(link(at.c_str(), (assets + "/" + name).c_str()), 0);
        }
    }
    std::map<std::string, std::string> link_before;
    for (auto &name : tool.outputs)
        link_before[name] = link_text(work + "/" + name);

    t::RunOptions opts;
    opts.unprivileged = rc.unprivileged;
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), tool.args.begin(), tool.args.end());
    mode_t mask = umask(022);
    t::Run r = t::run(argv, work, opts);
    umask(mask);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    for (auto &name : tool.outputs) {
        SCOPED_TRACE(name);
        EXPECT_EQ(link_text(work + "/" + name), link_before[name]);
        struct stat st = lstat_of(target[name]);
        ASSERT_TRUE(S_ISREG(st.st_mode));
        EXPECT_TRUE(t::read_file(target[name]) == want[name]) << "wrong content";
        EXPECT_EQ(st.st_mode & 07777, rc.want_mode) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(st.st_uid, rc.want_uid);
        EXPECT_EQ(st.st_gid, rc.want_gid);
        if (rc.shape == Shape::HardLinked) {
            // Only the name is replaced: the other link keeps the old file.
            EXPECT_EQ(t::read_file(assets + "/" + name), "old " + name);
            EXPECT_EQ(lstat_of(assets + "/" + name).st_nlink, 1u);
            EXPECT_EQ(st.st_nlink, 1u);
        }
    }
    // No temporary anywhere.
    EXPECT_EQ(t::list_dir(work), sorted(want_work));
    EXPECT_EQ(t::list_dir(assets), sorted(want_assets));
    EXPECT_EQ(t::list_dir(links), sorted(want_links));
}

const ReplaceCase kReplaceCases[] = {
    {"NewFile", Shape::New, 0, 0, 0, false, 0644, 0, 0},
    {"RelativeLinkIntoAnotherDirectory", Shape::RelativeLink, 0644, 0, 0, false, 0644, 0, 0},
    {"AbsoluteLink", Shape::AbsoluteLink, 0644, 0, 0, false, 0644, 0, 0},
    {"ChainOfTwoLinks", Shape::ChainOfTwo, 0640, 0, 0, false, 0640, 0, 0},
    {"DanglingLink", Shape::Dangling, 0, 0, 0, false, 0644, 0, 0},
    {"Mode0600", Shape::Plain, 0600, 0, 0, false, 0600, 0, 0},
    {"Mode0640", Shape::Plain, 0640, 0, 0, false, 0640, 0, 0},
    {"Mode0664", Shape::Plain, 0664, 0, 0, false, 0664, 0, 0},
    {"OtherOwnerAndGroupAsRoot", Shape::Plain, 0640, 1234, 5678, false, 0640, 1234, 5678},
    {"OtherOwnerBehindALinkAsRoot", Shape::RelativeLink, 0600, 1234, 5678, false, 0600, 1234, 5678},
    // An unprivileged writer cannot give the file away: it becomes the
    // writer's, keeping its group (the writer's too) and its mode.
    {"GroupWritableFileOfAnotherUser", Shape::Plain, 0664, 0, 65534, true, 0664, 65534, 65534},
    {"GroupWritableFileOfAnotherUserBehindALink", Shape::RelativeLink, 0660, 0, 65534, true, 0660, 65534, 65534},
    {"HardLinkedFile", Shape::HardLinked, 0644, 0, 0, false, 0644, 0, 0},
};

std::vector<ToolCase> tool_cases()
{
    std::vector<ToolCase> v;
    for (const Tool *tool : {
             &kProgbind,
#ifdef FRAMEGRID
             &kFramegrid,
#endif
         })
        for (const ReplaceCase &rc : kReplaceCases)
            v.push_back({tool, rc});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolReplace, ::testing::ValuesIn(tool_cases()),
                         [](const ::testing::TestParamInfo<ToolCase> &i) {
                             return std::string(i.param.tool->label) + i.param.rc.label;
                         });

// ---- progbind_emit: the pair together or not at all --------------------------

struct PairCase {
    const char *label;
    bool injected;       // the test build whose replacement of shaders.gen.c fails
    bool old_pair;       // an old header and source
    bool source_is_dir;  // shaders.gen.c is a directory
    bool through_links;  // both names are links into assets/
    bool sticky;         // a shared sticky directory, the source another user's
    const char *message;
    bool header_current = false;  // the old header holds the new text: only the source changes
};

void PrintTo(const PairCase &c, std::ostream *os) { *os << c.label; }

class ProgbindPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(ProgbindPair, SecondReplacementFailingBringsTheOldHeaderBack)
{
    const PairCase &pc = GetParam();
    if (pc.sticky && geteuid() != 0)
        GTEST_SKIP() << "needs root to give the header to uid 65534";
    Scratch s;
    std::string work = s.path("work"), assets = s.path("assets");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(assets.c_str(), 0755), 0);
    std::string exe = t::copy_executable(pc.injected ? PROGBIND_EMIT_FAILING : PROGBIND_EMIT, s.dir);
    std::string home = pc.through_links ? assets : work;
    if (pc.through_links) {
        make_link("../assets/shaders.gen.h", work + "/shaders.gen.h");
        make_link(assets + "/shaders.gen.c", work + "/shaders.gen.c");
    }
    if (pc.old_pair) {
        t::write_file(home + "/shaders.gen.h", "old header\n");
        t::write_file(home + "/shaders.gen.c", "old source\n");
    }
    if (pc.source_is_dir) {
        t::write_file(home + "/shaders.gen.h", "old header\n");
        ASSERT_EQ(mkdir((home + "/shaders.gen.c").c_str(), 0755), 0);
        t::write_file(home + "/shaders.gen.c/kept", "inside");
    }
    const std::string old_header =
        pc.header_current ? t::read_file(std::string(PROGBIND_TESTS_DIR) + "/expected/shaders.gen.h") : "old header\n";
    if (pc.header_current)
        t::write_file(home + "/shaders.gen.h", old_header);
    if (pc.sticky) {
        ASSERT_EQ(chown((home + "/shaders.gen.h").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod((home + "/shaders.gen.c").c_str(), 0666), 0);
        ASSERT_EQ(chmod(work.c_str(), 01777), 0);
    }
    std::map<std::string, ino_t> inode;
    for (auto &d : {work, assets})
        for (auto &name : t::list_dir(d))
            inode[d + "/" + name] = lstat_of(d + "/" + name).st_ino;

    t::RunOptions opts;
    opts.unprivileged = pc.sticky;
    t::Run r = t::run({exe}, work, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, pc.message);

    // Every name is back as the very file it was, and nothing else is there.
    std::map<std::string, ino_t> after;
    for (auto &d : {work, assets})
        for (auto &name : t::list_dir(d))
            after[d + "/" + name] = lstat_of(d + "/" + name).st_ino;
    EXPECT_EQ(after, inode);
    if (pc.old_pair || pc.source_is_dir) {
        EXPECT_EQ(t::read_file(home + "/shaders.gen.h"), old_header);
    }
    if (pc.old_pair) {
        EXPECT_EQ(t::read_file(home + "/shaders.gen.c"), "old source\n");
    }
    if (pc.source_is_dir) {
        EXPECT_EQ(t::list_dir(home + "/shaders.gen.c"), std::vector<std::string>{"kept"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgbindPair,
    ::testing::Values(
        PairCase{"SourceIsADirectory", false, false, true, false, false,
                 "progbind_emit: cannot replace shaders.gen.c: Is a directory\n"},
        PairCase{"SourceIsADirectoryHeaderCurrent", false, false, true, false, false,
                 "progbind_emit: cannot replace shaders.gen.c: Is a directory\n", true},
        PairCase{"SourceOfAnotherUserInStickyDirectory", false, true, false, false, true,
                 "progbind_emit: cannot replace shaders.gen.c: Operation not permitted\n"},
        PairCase{"InjectedFailure", true, true, false, false, false,
                 "progbind_emit: cannot replace shaders.gen.c: Input/output error\n"},
        PairCase{"InjectedFailureNoOldFiles", true, false, false, false, false,
                 "progbind_emit: cannot replace shaders.gen.c: Input/output error\n"},
        PairCase{"InjectedFailureThroughLinks", true, true, false, true, false,
                 "progbind_emit: cannot replace shaders.gen.c: Input/output error\n"}),
    [](const ::testing::TestParamInfo<PairCase> &i) { return std::string(i.param.label); });

// ---- progbind_emit: an unchanged file is not touched --------------------------

enum class Old { Same, Stale, Missing };

struct UnchangedCase {
    const char *label;
    Old header;
    Old source;
};

void PrintTo(const UnchangedCase &c, std::ostream *os) { *os << c.label; }

class ProgbindUnchanged : public ::testing::TestWithParam<UnchangedCase> {};

TEST_P(ProgbindUnchanged, SameBytesKeepTheirInodeAndTime)
{
    const UnchangedCase &uc = GetParam();
    std::map<std::string, std::string> want = reference(kProgbind);
    Scratch s;
    std::map<std::string, Old> old = {{"shaders.gen.h", uc.header}, {"shaders.gen.c", uc.source}};
    std::map<std::string, struct stat> before;
    for (auto &[name, state] : old) {
        if (state == Old::Missing)
            continue;
        t::write_file(s.path(name), state == Old::Same ? want[name] : "stale\n");
        set_old_mtime(s.path(name));
        before[name] = lstat_of(s.path(name));
    }
    t::Run r = t::run({kProgbind.exe}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (auto &[name, state] : old) {
        SCOPED_TRACE(name);
        struct stat st = lstat_of(s.path(name));
        EXPECT_TRUE(t::read_file(s.path(name)) == want[name]);
        if (state == Old::Same) {
            EXPECT_EQ(st.st_ino, before[name].st_ino);
            EXPECT_EQ(st.st_mtim.tv_sec, before[name].st_mtim.tv_sec);
        } else if (state == Old::Stale) {
            EXPECT_NE(st.st_mtim.tv_sec, before[name].st_mtim.tv_sec);
        }
    }
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"shaders.gen.c", "shaders.gen.h"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgbindUnchanged,
                         ::testing::Values(UnchangedCase{"BothSame", Old::Same, Old::Same},
                                           UnchangedCase{"HeaderSameSourceStale", Old::Same, Old::Stale},
                                           UnchangedCase{"HeaderStaleSourceSame", Old::Stale, Old::Same},
                                           UnchangedCase{"HeaderSameSourceMissing", Old::Same, Old::Missing}),
                         [](const ::testing::TestParamInfo<UnchangedCase> &i) { return std::string(i.param.label); });

TEST(ProgbindUnchanged, SameBytesBehindALinkLeaveLinkAndTargetAlone)
{
    Scratch s;
    ASSERT_EQ(mkdir(s.path("work").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(s.path("assets").c_str(), 0755), 0);
    for (const char *name : {"shaders.gen.h", "shaders.gen.c"})
        make_link(std::string("../assets/") + name, s.path("work/") + name);
    ASSERT_EQ(t::run({kProgbind.exe}, s.path("work")).status, 0);
    std::map<std::string, struct stat> before;
    for (const char *name : {"shaders.gen.h", "shaders.gen.c"}) {
        set_old_mtime(s.path("assets/") + name);
        before[name] = lstat_of(s.path("assets/") + name);
    }
    t::Run r = t::run({kProgbind.exe}, s.path("work"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"shaders.gen.h", "shaders.gen.c"}) {
        EXPECT_EQ(link_text(s.path("work/") + name), std::string("../assets/") + name);
        struct stat st = lstat_of(s.path("assets/") + name);
        EXPECT_EQ(st.st_ino, before[name].st_ino);
        EXPECT_EQ(st.st_mtim.tv_sec, before[name].st_mtim.tv_sec);
    }
    EXPECT_EQ(t::list_dir(s.path("assets")), (std::vector<std::string>{"shaders.gen.c", "shaders.gen.h"}));
}

// ---- framegrid: a signal ends a long run at once -------------------------------

#ifdef FRAMEGRID

// Starts framegrid in dir, its standard error going to err_file.
pid_t start_framegrid(const std::vector<std::string> &args, const std::string &dir, const std::string &err_file)
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = getenv(name))
            env.push_back(std::string(name) + "=" + v);
    std::vector<char *> cargv, cenv;
    std::string exe = FRAMEGRID;
    cargv.push_back(&exe[0]);
    std::vector<std::string> a = args;
    for (auto &s : a)
        cargv.push_back(&s[0]);
    cargv.push_back(nullptr);
    for (auto &e : env)
        cenv.push_back(&e[0]);
    cenv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    return pid;
}

bool has_temporary(const std::string &dir)
{
    for (auto &name : t::list_dir(dir))
        if (name.rfind("sprite.png.", 0) == 0)
            return true;
    return false;
}

// A frame of dir is open in process pid: the run is reading its frames.
bool reading_frame(pid_t pid, const std::string &dir)
{
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(fds, ec)) {
        std::string to = link_text(e.path().string());
        if (to.rfind(dir + "/", 0) == 0 && to.size() == dir.size() + 8 && to.compare(to.size() - 4, 4, ".png") == 0)
            return true;
    }
    return false;
}

struct InterruptCase {
    const char *label;
    int sig;
    bool while_writing;  // else while the frames are read
};

void PrintTo(const InterruptCase &c, std::ostream *os) { *os << c.label; }

class FramegridInterrupt : public ::testing::TestWithParam<InterruptCase> {};

// 36 frames of 1536 x 1536 make a sheet of 324 MiB: seconds of reading,
// then seconds of compressing.
TEST_P(FramegridInterrupt, EndsBySignalLeavingTheOldSheet)
{
    const InterruptCase &ic = GetParam();
    Scratch s;
    std::string work = s.path("work");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    frames::write_frame(work + "/000.png", frames::Kind::Rgba8, 1536, 1536, 0);
    std::string frame = t::read_file(work + "/000.png");
    for (int k = 1; k < 36; k++) {
        char name[16];
        snprintf(name, sizeof name, "/%03d.png", k);
        t::write_file(work + name, frame);
    }
    t::write_file(work + "/sprite.png", "an older sheet");

    pid_t pid = start_framegrid({}, work, s.path("stderr"));
    ASSERT_GT(pid, 0);
    // A guard against hangs only: the run itself takes seconds.
    time_t deadline = time(nullptr) + 300;
    int st = 0;
    bool sent = false, ended = false;
    while (!ended && time(nullptr) < deadline) {
        if (!sent && (ic.while_writing ? has_temporary(work) : reading_frame(pid, work))) {
            ASSERT_EQ(kill(pid, ic.sig), 0);
            sent = true;
        }
        pid_t got = waitpid(pid, &st, WNOHANG);
        ASSERT_GE(got, 0);
        ended = got == pid;
        if (!ended)
            usleep(2000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        FAIL() << "framegrid did not end";
    }
    ASSERT_TRUE(sent) << "the run ended before it could be interrupted";
    ASSERT_TRUE(WIFSIGNALED(st)) << "exit status " << WEXITSTATUS(st) << ": " << t::read_file(s.path("stderr"));
    EXPECT_EQ(WTERMSIG(st), ic.sig);
    EXPECT_EQ(t::read_file(s.path("stderr")), "");
    EXPECT_FALSE(has_temporary(work));
    EXPECT_EQ(t::read_file(work + "/sprite.png"), "an older sheet");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramegridInterrupt,
    ::testing::Values(InterruptCase{"InterruptWhileReading", SIGINT, false},
                      InterruptCase{"InterruptWhileWriting", SIGINT, true},
                      InterruptCase{"TerminateWhileWriting", SIGTERM, true},
                      InterruptCase{"HangUpWhileWriting", SIGHUP, true}),
    [](const ::testing::TestParamInfo<InterruptCase> &i) { return std::string(i.param.label); });

#endif

}  // namespace
