// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// Both tools replacing their outputs as users keep them: through links, with
// their own modes and owners, beside other hard links; progbind_emit's pair
// replaced together or not at all and left alone when unchanged; framegrid
// ended by a signal in the middle of a run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "programs.h"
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

// ---- Who may do what with a file --------------------------------------------

struct Principal {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// The users asked: the files' owners and groups in these tests, a user an ACL
// names (5001), members of those groups, and users the files know nothing of.
const Principal kPrincipals[] = {
    {65534, 65534, {}}, {5001, 5001, {}}, {5002, 5002, {}},      {1234, 1234, {}},
    {4321, 4321, {5678}}, {4322, 4322, {0}}, {4323, 4323, {65534}},
};

// "uid:rwx " for each principal, '-' where refused: the kernel's own answer,
// asked by a child with that user's credentials.
std::string access_map(const std::string &path)
{
    std::string all;
    for (const Principal &p : kPrincipals) {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid_t pid = fork();
        if (pid == 0) {
            char r[3] = {'?', '?', '?'};
            if (setgroups(p.groups.size(), p.groups.data()) == 0 && setresgid(p.gid, p.gid, p.gid) == 0 &&
                setresuid(p.uid, p.uid, p.uid) == 0) {
                r[0] = access(path.c_str(), R_OK) == 0 ? 'r' : '-';
                r[1] = access(path.c_str(), W_OK) == 0 ? 'w' : '-';
                r[2] = access(path.c_str(), X_OK) == 0 ? 'x' : '-';
            }
            _exit(write(fds[1], r, 3) == 3 ? 0 : 1);
        }
        close(fds[1]);
        char r[3] = {'?', '?', '?'};
        bool got = pid > 0 && read(fds[0], r, 3) == 3;
        close(fds[0]);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        if (!got)
            throw std::runtime_error("access of " + path);
        all += std::to_string(p.uid) + ":" + std::string(r, 3) + " ";
    }
    return all;
}

// The principals after grants something before did not, "" when none.
std::string widened(const std::string &before, const std::string &after)
{
    std::istringstream was(before), now(after);
    std::string more, x, y;
    while (was >> x && now >> y)
        for (size_t i = x.find(':') + 1; i < x.size() && i < y.size(); i++)
            if (x[i] == '-' && y[i] != '-') {
                more += y + " ";
                break;
            }
    return more;
}

std::string output_of(const std::vector<std::string> &argv)
{
    t::Run r = t::run(argv, "/");
    if (r.status != 0)
        throw std::runtime_error(argv[0] + " failed: " + r.err);
    return r.out;
}

// The ACL's entries as getfacl lists them, without the header naming the
// file and its owner.
std::string acl_of(const std::string &path) { return output_of({PBFG_GETFACL, "-c", "-n", path}); }

void set_acl(const std::string &path, const std::string &entries, bool default_acl = false)
{
    if (default_acl)
        output_of({PBFG_SETFACL, "-d", "--set", entries, path});
    else
        output_of({PBFG_SETFACL, "--set", entries, path});
}

std::string xattr_of(const std::string &path, const char *name)
{
    char buf[256];
    ssize_t n = lgetxattr(path.c_str(), name, buf, sizeof buf);
    return n < 0 ? std::string("(") + strerror(errno) + ")" : std::string(buf, (size_t)n);
}

// ---- The tools, each with what it writes -----------------------------------

struct Tool {
    const char *label;
    std::string exe;
    std::vector<std::string> args;
    std::vector<std::string> outputs;
    bool needs_frames;
    std::string slow_exe;   // the build that pauses before every step of a replacement
    std::string quick_exe;  // the build that waits a second at most
};

const Tool kProgbind{"Progbind", PROGBIND_EMIT, {}, {"shaders.gen.h", "shaders.gen.c"}, false, PROGBIND_EMIT_SLOW,
                     PROGBIND_EMIT_QUICK};
#ifdef FRAMEGRID
const Tool kFramegrid{"Framegrid", FRAMEGRID, {"2"}, {"sprite.png"}, true, FRAMEGRID_SLOW, FRAMEGRID_QUICK};
#endif

// The line an output the user may not write is refused with.
std::string refused(const Tool &tool, const std::string &reason)
{
    if (tool.needs_frames)
        return "Warning: Write_png: could not open sprite.png for writing: " + reason + "\n";
    return "progbind_emit: cannot write " + tool.outputs[0] + ": " + reason + "\n";
}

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
    std::map<std::string, std::string> link_before, access_before;
    for (auto &name : tool.outputs) {
        link_before[name] = link_text(work + "/" + name);
        if (rc.shape != Shape::New && rc.shape != Shape::Dangling)
            access_before[name] = access_map(target[name]);
    }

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
        if (access_before.count(name)) {
            EXPECT_EQ(widened(access_before[name], access_map(target[name])), "") << "access widened";
        }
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
    // Setuid and setgid bits stay only where the owner does.
    {"SetuidFileOfAnotherUserAsRoot", Shape::Plain, 04775, 1234, 5678, false, 04775, 1234, 5678},
    {"SetuidSetgidFileOfAnotherUser", Shape::Plain, 06775, 0, 65534, true, 0775, 65534, 65534},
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
    const char *exe;     // the build: plain, or one whose replacement of a file fails
    bool old_pair;       // an old header and source
    bool source_is_dir;  // shaders.gen.c is a directory
    bool through_links;  // both names are links into assets/
    bool sticky;         // a shared sticky directory, the source another user's
    bool source_unwritable_dir;  // the source is a link into a directory the user cannot write
    const char *message;
    bool header_current = false;  // the old header holds the new text: only the source changes
};

void PrintTo(const PairCase &c, std::ostream *os) { *os << c.label; }

class ProgbindPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(ProgbindPair, SecondReplacementFailingBringsTheOldHeaderBack)
{
    const PairCase &pc = GetParam();
    if ((pc.sticky || pc.source_unwritable_dir) && geteuid() != 0)
        GTEST_SKIP() << "needs root to give the header to uid 65534 and run the tool as that user";
    Scratch s;
    std::string work = s.path("work"), assets = s.path("assets");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(assets.c_str(), 0755), 0);
    std::string exe = t::copy_executable(pc.exe, s.dir);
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
    if (pc.source_unwritable_dir) {
        // The header's temporary is made before the source's fails.
        t::write_file(work + "/shaders.gen.h", "old header\n");
        t::write_file(assets + "/shaders.gen.c", "old source\n");
        ASSERT_EQ(chmod((assets + "/shaders.gen.c").c_str(), 0666), 0);
        make_link("../assets/shaders.gen.c", work + "/shaders.gen.c");
        ASSERT_EQ(chown((work + "/shaders.gen.h").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(work.c_str(), 0777), 0);
        ASSERT_EQ(chmod(assets.c_str(), 0555), 0);
    }
    std::map<std::string, ino_t> inode;
    for (auto &d : {work, assets})
        for (auto &name : t::list_dir(d))
            inode[d + "/" + name] = lstat_of(d + "/" + name).st_ino;

    t::RunOptions opts;
    opts.unprivileged = pc.sticky || pc.source_unwritable_dir;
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
        PairCase{"SourceIsADirectory", PROGBIND_EMIT, false, true, false, false, false,
                 "progbind_emit: cannot write shaders.gen.c: Is a directory\n"},
        PairCase{"SourceIsADirectoryHeaderCurrent", PROGBIND_EMIT, false, true, false, false, false,
                 "progbind_emit: cannot write shaders.gen.c: Is a directory\n", true},
        PairCase{"SourceOfAnotherUserInStickyDirectory", PROGBIND_EMIT, true, false, false, true, false,
                 "progbind_emit: cannot write shaders.gen.c: Operation not permitted\n"},
        PairCase{"SourceCannotBeCreated", PROGBIND_EMIT, false, false, false, false, true,
                 "progbind_emit: cannot create shaders.gen.c: Permission denied\n"},
        PairCase{"InjectedFailure", PROGBIND_EMIT_FAILING, true, false, false, false, false,
                 "progbind_emit: cannot replace shaders.gen.c: Input/output error\n"},
        PairCase{"InjectedFailureNoOldFiles", PROGBIND_EMIT_FAILING, false, false, false, false, false,
                 "progbind_emit: cannot replace shaders.gen.c: Input/output error\n"},
        PairCase{"InjectedFailureThroughLinks", PROGBIND_EMIT_FAILING, true, false, true, false, false,
                 "progbind_emit: cannot replace shaders.gen.c: Input/output error\n"},
        // The kept header goes too when the header itself cannot be replaced.
        PairCase{"HeaderReplacementFails", PROGBIND_EMIT_FAILING_HEADER, true, false, false, false, false,
                 "progbind_emit: cannot replace shaders.gen.h: Input/output error\n"}),
    [](const ::testing::TestParamInfo<PairCase> &i) { return std::string(i.param.label); });

// When even the old header cannot come back, the name it was kept under is
// its only copy: it stays, and both failures are reported.
TEST(ProgbindPair, RestoreFailingKeepsTheOldHeaderUnderItsOtherName)
{
    Scratch s;
    std::string work = s.path("work");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    t::write_file(work + "/shaders.gen.h", "old header\n");
    t::write_file(work + "/shaders.gen.c", "old source\n");
    ino_t old_header = lstat_of(work + "/shaders.gen.h").st_ino;
    t::Run r = t::run({PROGBIND_EMIT_FAILING_RESTORE}, work);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "progbind_emit: cannot replace shaders.gen.c: Input/output error\n"
                     "progbind_emit: cannot restore shaders.gen.h: Input/output error\n");
    std::vector<std::string> names = t::list_dir(work);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "shaders.gen.c");
    EXPECT_EQ(names[1], "shaders.gen.h");
    ASSERT_EQ(names[2].rfind("shaders.gen.h.", 0), 0u) << names[2];
    EXPECT_EQ(lstat_of(work + "/" + names[2]).st_ino, old_header);
    EXPECT_EQ(t::read_file(work + "/" + names[2]), "old header\n");
    EXPECT_EQ(t::read_file(work + "/shaders.gen.c"), "old source\n");
}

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

// ---- Running a tool the way these tests need ---------------------------------

struct Launch {
    std::string exe;
    std::vector<std::string> args;
    std::string dir;              // where it runs
    bool broken_stderr = false;   // standard error is a pipe nobody reads
    bool closed_std_fds = false;  // descriptors 0 to 2 closed
    bool unprivileged = false;    // uid/gid 65534, no groups
    long fsize_limit = -1;        // SIGXFSZ stays at its default action
    long nofile_limit = -1;
    bool no_leak_check = false;   // LeakSanitizer cannot run under a tracer
    std::vector<std::string> prefix;  // a command that runs the tool (strace, a mount namespace)
};

struct Started {
    pid_t pid = -1;
    int err_fd = -1;  // the read end of its standard error, when that is ours
};

Started start(const Launch &l)
{
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = getenv(name))
            env.push_back(std::string(name) + "=" + v +
                          (l.no_leak_check && strcmp(name, "ASAN_OPTIONS") == 0 ? ":detect_leaks=0" : ""));
    if (l.no_leak_check && getenv("ASAN_OPTIONS") == nullptr)
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<std::string> argv = l.prefix;
    argv.push_back(l.exe);
    argv.insert(argv.end(), l.args.begin(), l.args.end());
    std::vector<char *> cargv, cenv;
    for (auto &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (auto &e : env)
        cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    Started st;
    st.pid = fork();
    if (st.pid != 0) {
        close(err[1]);
        st.err_fd = err[0];
        if (l.broken_stderr || l.closed_std_fds || st.pid < 0) {
            close(err[0]);
            st.err_fd = -1;
        }
        return st;
    }
    // A quit must not leave a core file in the directory under test.
    struct rlimit no_core = {0, 0};
    if (chdir(l.dir.c_str()) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0)
        _exit(127);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(err[1], 2) < 0)
        _exit(127);
    int broken[2];
    if (l.broken_stderr && (pipe(broken) != 0 || dup2(broken[1], 2) < 0 || close(broken[0]) != 0 ||
                            close(broken[1]) != 0))
        _exit(127);
    if (l.closed_std_fds && (close(0) != 0 || close(1) != 0 || close(2) != 0))
        _exit(127);
    // Nothing the test runner left open reaches the tool (a descriptor limit counts them).
    if (close_range(3, ~0u, 0) != 0)
        _exit(127);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    if (l.fsize_limit >= 0) {
        struct rlimit rl = {(rlim_t)l.fsize_limit, (rlim_t)l.fsize_limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            _exit(127);
    }
    if (l.nofile_limit >= 0) {
        struct rlimit rl = {(rlim_t)l.nofile_limit, (rlim_t)l.nofile_limit};
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            _exit(127);
    }
    if (l.unprivileged &&
        (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
        _exit(127);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
}

struct Ended {
    bool exited = false;
    int status = -1;
    int sig = 0;
    std::string err;  // what it wrote on standard error
};

// Waits for the process; every millisecond or so calls poll(), which may act
// on it. A guard against hangs only: runs take seconds.
Ended wait_for(const Started &p, const std::function<void()> &poll = nullptr)
{
    Ended e;
    if (p.err_fd >= 0)
        fcntl(p.err_fd, F_SETFL, O_NONBLOCK);
    auto drain = [&] {
        char buf[4096];
        ssize_t n;
        while (p.err_fd >= 0 && (n = read(p.err_fd, buf, sizeof buf)) > 0)
            e.err.append(buf, (size_t)n);
    };
    time_t deadline = time(nullptr) + 300;
    int st = 0;
    pid_t got = 0;
    while ((got = waitpid(p.pid, &st, WNOHANG)) == 0 && time(nullptr) < deadline) {
        drain();
        if (poll)
            poll();
        usleep(1000);
    }
    if (got == 0) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, &st, 0);
        ADD_FAILURE() << "the tool did not end";
    }
    if (p.err_fd >= 0) {
        fcntl(p.err_fd, F_SETFL, 0);
        drain();
        close(p.err_fd);
    }
    e.exited = WIFEXITED(st);
    e.status = e.exited ? WEXITSTATUS(st) : -1;
    e.sig = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return e;
}

Ended run_once(const Launch &l, const std::function<void()> &poll = nullptr)
{
    Started p = start(l);
    if (p.pid < 0)
        throw std::runtime_error("fork");
    return wait_for(p, poll);
}

// What the process's descriptors lead to.
std::vector<std::string> open_files(pid_t pid)
{
    std::vector<std::string> to;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        to.push_back(link_text(e.path().string()));
    return to;
}

// A temporary of dir is open in process pid: unnamed ("dir/#inode (deleted)")
// or named after an output.
bool writing_temporary(pid_t pid, const std::string &dir, const std::vector<std::string> &outputs)
{
    for (auto &to : open_files(pid)) {
        if (to.rfind(dir + "/#", 0) == 0)
            return true;
        for (auto &name : outputs)
            if (to.rfind(dir + "/" + name + ".", 0) == 0)
                return true;
    }
    return false;
}

// Names in dir that look like a temporary or kept file of an output.
std::vector<std::string> strays(const std::string &dir, const Tool &tool)
{
    std::vector<std::string> found;
    for (auto &name : t::list_dir(dir))
        for (auto &out : tool.outputs)
            if (name.rfind(out + ".", 0) == 0)
                found.push_back(name);
    return found;
}

#ifdef FRAMEGRID

// ---- framegrid: a signal ends a long run at once -------------------------------

// A frame of dir is open in process pid: the run is reading its frames.
bool reading_frame(pid_t pid, const std::string &dir)
{
    for (auto &to : open_files(pid))
        if (to.rfind(dir + "/", 0) == 0 && to.size() == dir.size() + 8 && to.compare(to.size() - 4, 4, ".png") == 0)
            return true;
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
    std::vector<std::string> before = {"000.png", "sprite.png"};
    for (int k = 1; k < 36; k++) {
        char name[16];
        snprintf(name, sizeof name, "%03d.png", k);
        t::write_file(work + "/" + name, frame);
        before.push_back(name);
    }
    t::write_file(work + "/sprite.png", "an older sheet");

    Launch l;
    l.exe = FRAMEGRID;
    l.dir = work;
    Started p = start(l);
    ASSERT_GT(p.pid, 0);
    pid_t pid = p.pid;
    bool sent = false;
    Ended e = wait_for(p, [&] {
        if (!sent && (ic.while_writing ? writing_temporary(pid, work, {"sprite.png"}) : reading_frame(pid, work))) {
            kill(pid, ic.sig);
            sent = true;
        }
    });
    ASSERT_TRUE(sent) << "the run ended before it could be interrupted";
    ASSERT_EQ(e.sig, ic.sig) << "exit status " << e.status << ": " << e.err;
    EXPECT_EQ(e.err, "");
    EXPECT_EQ(t::list_dir(work), sorted(before));
    EXPECT_EQ(t::read_file(work + "/sprite.png"), "an older sheet");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramegridInterrupt,
    ::testing::Values(InterruptCase{"InterruptWhileReading", SIGINT, false},
                      InterruptCase{"InterruptWhileWriting", SIGINT, true},
                      InterruptCase{"TerminateWhileWriting", SIGTERM, true},
                      InterruptCase{"HangUpWhileWriting", SIGHUP, true},
                      InterruptCase{"QuitWhileWriting", SIGQUIT, true},
                      // No handler runs: the unnamed temporary goes with the process.
                      InterruptCase{"KillWhileWriting", SIGKILL, true}),
    [](const ::testing::TestParamInfo<InterruptCase> &i) { return std::string(i.param.label); });

#endif

// ---- Shared directories, hostile users, signals and limits ----------------------
//
// One row per situation and tool. A "planted" link belongs to uid 65534 and
// lies in a sticky world-writable directory, as another user's link in /tmp.

void chown_link(const std::string &path, uid_t uid)
{
    if (lchown(path.c_str(), uid, uid) != 0)
        throw std::runtime_error("lchown " + path);
}

void make_dir(const std::string &path, mode_t mode, uid_t uid = 0)
{
    if (mkdir(path.c_str(), mode) != 0 || chown(path.c_str(), uid, uid) != 0 || chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("mkdir " + path);
}

Launch launch(const Tool &tool, const std::string &exe, const std::string &dir)
{
    Launch l;
    l.exe = exe;
    l.args = tool.args;
    l.dir = dir;
    return l;
}

// Old outputs in dir, each with content "old NAME", owned by uid, with mode.
void put_old(const Tool &tool, const std::string &dir, uid_t uid = 0, mode_t mode = 0644)
{
    for (auto &name : tool.outputs) {
        t::write_file(dir + "/" + name, "old " + name);
        if (chown((dir + "/" + name).c_str(), uid, uid) != 0 || chmod((dir + "/" + name).c_str(), mode) != 0)
            throw std::runtime_error("chown " + name);
    }
}

void expect_old(const Tool &tool, const std::string &dir)
{
    for (auto &name : tool.outputs)
        EXPECT_EQ(t::read_file(dir + "/" + name), "old " + name) << name;
}

void expect_new(const Tool &tool, const std::string &dir)
{
    std::map<std::string, std::string> want = reference(tool);
    for (auto &name : tool.outputs)
        EXPECT_TRUE(t::read_file(dir + "/" + name) == want[name]) << name << " is not the new output";
}

// Links in shared (1777, owned by dir_owner) lead to files in a private
// directory; the links belong to link_owner.
void link_through_shared(const Tool &tool, uid_t dir_owner, uid_t link_owner, bool followed, mode_t mode = 01777)
{
    Scratch s;
    std::string shared = s.path("shared"), priv = s.path("private");
    make_dir(shared, mode, dir_owner);
    make_dir(priv, 0700);
    std::vector<std::string> names = put_frames(tool, shared);
    for (auto &name : tool.outputs) {
        t::write_file(priv + "/" + name, "secret");
        ASSERT_EQ(chmod((priv + "/" + name).c_str(), 0600), 0);
        make_link(priv + "/" + name, shared + "/" + name);
        chown_link(shared + "/" + name, link_owner);
        names.push_back(name);
    }
    Ended e = run_once(launch(tool, tool.exe, shared));
    if (followed) {
        EXPECT_EQ(e.status, 0) << e.err;
        expect_new(tool, priv);
    } else {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.err, refused(tool, "Permission denied"));
        for (auto &name : tool.outputs) {
            EXPECT_EQ(t::read_file(priv + "/" + name), "secret");
            EXPECT_EQ(lstat_of(priv + "/" + name).st_mode & 07777, 0600u);
        }
    }
    for (auto &name : tool.outputs)
        EXPECT_EQ(link_text(shared + "/" + name), priv + "/" + name);
    EXPECT_EQ(t::list_dir(shared), sorted(names));
    EXPECT_EQ(t::list_dir(priv), sorted(tool.outputs));
}

void planted_link(const Tool &tool) { link_through_shared(tool, 0, 65534, false); }
// Without the sticky bit the rule does not apply: the link is followed, as
// the kernel follows it.
void other_users_link_without_sticky_bit(const Tool &tool) { link_through_shared(tool, 0, 65534, true, 0777); }
void link_of_the_user(const Tool &tool) { link_through_shared(tool, 1234, 0, true); }
void link_of_the_directory_owner(const Tool &tool) { link_through_shared(tool, 1234, 1234, true); }

// The user's own link leads to a planted one: the chain stops there.
void planted_link_in_a_chain(const Tool &tool)
{
    Scratch s;
    std::string shared = s.path("shared"), priv = s.path("private");
    make_dir(shared, 01777);
    make_dir(priv, 0700);
    put_frames(tool, shared);
    for (auto &name : tool.outputs) {
        t::write_file(priv + "/" + name, "secret");
        make_link("hop-" + name, shared + "/" + name);
        make_link(priv + "/" + name, shared + "/hop-" + name);
        chown_link(shared + "/hop-" + name, 65534);
    }
    Ended e = run_once(launch(tool, tool.exe, shared));
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, refused(tool, "Permission denied"));
    for (auto &name : tool.outputs)
        EXPECT_EQ(t::read_file(priv + "/" + name), "secret");
    EXPECT_EQ(t::list_dir(priv), sorted(tool.outputs));
    EXPECT_EQ(strays(shared, tool), std::vector<std::string>{});
}

// The outputs are links through shared/d, a directory link that another
// user keeps pointing at their own directory and at root's, back and forth.
// Whichever directory a run lands in, it stays there: root's files stay
// root's, the other user's stay theirs.
void racing_directory_swap(const Tool &tool)
{
    Scratch s;
    std::string shared = s.path("shared"), mine = s.path("shared/mine"), priv = s.path("private"),
                work = s.path("work");
    make_dir(shared, 01777);
    make_dir(mine, 0755, 65534);
    make_dir(priv, 0755);
    make_dir(work, 0755);
    put_frames(tool, work);
    put_old(tool, priv, 0, 0644);
    put_old(tool, mine, 65534, 0644);
    for (auto &name : tool.outputs)
        make_link("../shared/d/" + name, work + "/" + name);
    make_link("mine", shared + "/d");
    chown_link(shared + "/d", 65534);

    pid_t swapper = fork();
    if (swapper == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(1);
        std::string next = shared + "/d.next", d = shared + "/d";
        for (unsigned i = 0;; i++) {
            unlink(next.c_str());
            if (symlink(i % 2 ? "mine" : priv.c_str(), next.c_str()) != 0 || rename(next.c_str(), d.c_str()) != 0)
                _exit(2);
            usleep(200);
        }
    }
    ASSERT_GT(swapper, 0);
    std::map<std::string, std::string> want = reference(tool);
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        Ended e = run_once(launch(tool, tool.slow_exe, work));
        EXPECT_EQ(e.status, 0) << e.err;
        for (auto &name : tool.outputs) {
            EXPECT_EQ(lstat_of(priv + "/" + name).st_uid, 0u) << "root's " << name << " was given away";
            EXPECT_EQ(lstat_of(mine + "/" + name).st_uid, 65534u);
            std::string now = t::read_file(priv + "/" + name);
            EXPECT_TRUE(now == "old " + name || now == want[name]) << name;
        }
        EXPECT_EQ(strays(priv, tool), std::vector<std::string>{});
        EXPECT_EQ(strays(mine, tool), std::vector<std::string>{});
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
}

// An output that is a device stays that device and takes the bytes.
void device_node(const Tool &tool)
{
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0755);
    std::vector<std::string> names = put_frames(tool, work);
    if (mknod((work + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "needs to make device nodes (mknod: " << strerror(errno) << ")";
    names.push_back("null");
    for (auto &name : tool.outputs) {
        make_link("null", work + "/" + name);
        names.push_back(name);
    }
    Ended e = run_once(launch(tool, tool.exe, work));
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "");
    struct stat st = lstat_of(work + "/null");
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_EQ(t::list_dir(work), sorted(names));
}

// An output that is a FIFO: its reader gets exactly the output.
void fifo(const Tool &tool)
{
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0755);
    put_frames(tool, work);
    std::map<std::string, std::string> got;
    std::vector<pid_t> readers;
    for (auto &name : tool.outputs) {
        std::string path = work + "/" + name;
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        got[name] = s.path("read-" + name);
        pid_t pid = fork();
        if (pid == 0) {
            int in = open(path.c_str(), O_RDONLY);
            int out = open(got[name].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            char buf[65536];
            ssize_t n;
            while (in >= 0 && out >= 0 && (n = read(in, buf, sizeof buf)) > 0)
                if (write(out, buf, (size_t)n) != n)
                    _exit(1);
            _exit(in >= 0 && out >= 0 ? 0 : 1);
        }
        readers.push_back(pid);
    }
    Ended e = run_once(launch(tool, tool.exe, work));
    // A reader the tool never opened would wait for ever: end it, through
    // the FIFO if it is still there, else by force.
    for (auto &name : tool.outputs) {
        int fd = open((work + "/" + name).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
    }
    time_t deadline = time(nullptr) + 10;
    for (pid_t pid : readers) {
        while (waitpid(pid, nullptr, WNOHANG) == 0) {
            if (time(nullptr) > deadline) {
                ADD_FAILURE() << "a reader of a FIFO was never given an end";
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                break;
            }
            usleep(1000);
        }
    }
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "");
    std::map<std::string, std::string> want = reference(tool);
    for (auto &name : tool.outputs) {
        EXPECT_TRUE(S_ISFIFO(lstat_of(work + "/" + name).st_mode));
        EXPECT_TRUE(t::read_file(got[name]) == want[name]) << name;
    }
}

// A signal while the new output is written: the old one stays, nothing else.
void signal_while_writing(const Tool &tool, int sig)
{
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0755);
    std::vector<std::string> names = put_frames(tool, work);
    put_old(tool, work);
    names.insert(names.end(), tool.outputs.begin(), tool.outputs.end());
    Started p = start(launch(tool, tool.slow_exe, work));
    ASSERT_GT(p.pid, 0);
    pid_t pid = p.pid;
    bool sent = false;
    Ended e = wait_for(p, [&] {
        if (!sent && writing_temporary(pid, work, tool.outputs)) {
            kill(pid, sig);
            sent = true;
        }
    });
    ASSERT_TRUE(sent) << "no temporary was seen";
    EXPECT_EQ(e.sig, sig);
    EXPECT_EQ(e.err, "");
    expect_old(tool, work);
    if (sig == SIGKILL && !tool.needs_frames) {
        // The killed run's lock stays; the next run finds its maker gone,
        // removes it and goes on without waiting.
        std::vector<std::string> with_lock = names;
        with_lock.push_back("shaders.gen.lock");
        EXPECT_EQ(t::list_dir(work), sorted(with_lock));
        Ended again = run_once(launch(tool, tool.exe, work));
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.err, "");
        expect_new(tool, work);
    }
    EXPECT_EQ(t::list_dir(work), sorted(names));
}

void quit_while_writing(const Tool &tool) { signal_while_writing(tool, SIGQUIT); }
void kill_while_writing(const Tool &tool) { signal_while_writing(tool, SIGKILL); }

// SIGQUIT after the header is in place waits until the source is too.
void quit_between_renames(const Tool &tool)
{
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0755);
    put_old(tool, work);
    std::string new_header = reference(tool)["shaders.gen.h"];
    Started p = start(launch(tool, tool.slow_exe, work));
    ASSERT_GT(p.pid, 0);
    pid_t pid = p.pid;
    bool sent = false;
    Ended e = wait_for(p, [&] {
        if (!sent && t::read_file(work + "/shaders.gen.h") == new_header) {
            kill(pid, SIGQUIT);
            sent = true;
        }
    });
    ASSERT_TRUE(sent) << "the new header was never seen";
    EXPECT_EQ(e.sig, SIGQUIT);
    expect_new(tool, work);
    EXPECT_EQ(t::list_dir(work), sorted(tool.outputs));
}

// A failing write (file size limit, closed error stream): status 1, the old
// outputs, nothing else.
void failing_write(const Tool &tool, const std::string &exe, bool broken_stderr, long fsize_limit,
                   const std::string &message)
{
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0755);
    std::vector<std::string> names = put_frames(tool, work);
    put_old(tool, work);
    names.insert(names.end(), tool.outputs.begin(), tool.outputs.end());
    std::map<std::string, ino_t> inode;
    for (auto &name : tool.outputs)
        inode[name] = lstat_of(work + "/" + name).st_ino;
    Launch l = launch(tool, exe, work);
    l.fsize_limit = fsize_limit;
    l.broken_stderr = broken_stderr;
    Ended e = run_once(l);
    EXPECT_TRUE(e.exited) << "ended by signal " << e.sig;
    EXPECT_EQ(e.status, 1);
    if (!broken_stderr) {
        std::string err = e.err;
        EXPECT_TRUE(std::regex_match(err, std::regex(message))) << err;
    }
    expect_old(tool, work);
    for (auto &name : tool.outputs)
        EXPECT_EQ(lstat_of(work + "/" + name).st_ino, inode[name]) << name;
    EXPECT_EQ(t::list_dir(work), sorted(names));
}

// 20 bytes: less than any output's first write.
void file_size_limit(const Tool &tool)
{
    failing_write(tool, tool.exe, false, 20,
                  tool.needs_frames ? "Warning: Write_png: could not close sprite.png: File too large\n"
                                    : "progbind_emit: cannot write shaders.gen.h: File too large\n");
}

// Replacing the source fails and the message cannot be printed; the old
// header still comes back. framegrid fails on the file size limit instead.
void closed_error_pipe(const Tool &tool)
{
    if (tool.needs_frames)
        failing_write(tool, tool.exe, true, 20, "");
    else
        failing_write(tool, PROGBIND_EMIT_FAILING, true, -1, "");
}

// The user's own read-only outputs are refused, as opening them would be.
void read_only_outputs_of_the_user(const Tool &tool)
{
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0777);
    std::vector<std::string> names = put_frames(tool, work);
    put_old(tool, work, 65534, 0444);
    names.insert(names.end(), tool.outputs.begin(), tool.outputs.end());
    Launch l = launch(tool, t::copy_executable(tool.exe, s.dir), work);
    l.unprivileged = true;
    Ended e = run_once(l);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, refused(tool, "Permission denied"));
    expect_old(tool, work);
    EXPECT_EQ(t::list_dir(work), sorted(names));
}

// Each output's data reaches the disk before its name does: under strace,
// every rename that puts an output in place follows an fsync of its own.
void synced_before_renamed(const Tool &tool)
{
    NEED_PROGRAM(PBFG_STRACE);
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0755);
    put_frames(tool, work);
    put_old(tool, work);
    Launch l = launch(tool, tool.exe, work);
    l.prefix = {PBFG_STRACE, "-f", "-qq", "-o", s.path("trace"), "-e",
                "trace=fsync,fdatasync,rename,renameat,renameat2"};
    l.no_leak_check = true;
    Ended e = run_once(l);
    ASSERT_EQ(e.status, 0) << e.err;
    expect_new(tool, work);
    int syncs = 0, renames = 0;
    std::istringstream trace(t::read_file(s.path("trace")));
    for (std::string line; std::getline(trace, line);) {
        if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos)
            syncs++;
        for (auto &name : tool.outputs)
            if (line.find("rename") != std::string::npos && line.find("\"" + name + "\")") != std::string::npos) {
                renames++;
                EXPECT_GE(syncs, renames) << "renamed before its data was synced: " << line;
            }
    }
    EXPECT_EQ(renames, (int)tool.outputs.size());
}

// Started with descriptors 0 to 2 closed, the tool holds /dev/null there,
// and the files it opens get other numbers.
void closed_standard_descriptors(const Tool &tool)
{
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0755);
    put_frames(tool, work);
    Launch l = launch(tool, tool.slow_exe, work);
    l.closed_std_fds = true;
    Started p = start(l);
    ASSERT_GT(p.pid, 0);
    pid_t pid = p.pid;
    std::vector<std::string> std_fds;
    Ended e = wait_for(p, [&] {
        std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd/";
        if (std_fds.empty() && writing_temporary(pid, work, tool.outputs))
            for (const char *fd : {"0", "1", "2"})
                std_fds.push_back(link_text(fd_dir + fd));
    });
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(std_fds, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
    expect_new(tool, work);
}

// A current pair needs nothing: no writable directory, no second descriptor.
void current_pair(const Tool &tool, bool read_only_mount)
{
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0755);
    ASSERT_EQ(run_once(launch(tool, tool.exe, work)).status, 0);
    for (auto &name : tool.outputs)
        set_old_mtime(work + "/" + name);
    std::map<std::string, struct stat> before;
    for (auto &name : tool.outputs)
        before[name] = lstat_of(work + "/" + name);
    Launch l = launch(tool, tool.exe, work);
    if (read_only_mount) {
        l.prefix = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                    "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" \"$0\" && cd \"$0\" && exec \"$@\"",
                    work};
        Launch probe = l;
        probe.exe = "/bin/true";
        probe.args.clear();
        Ended tried = run_once(probe);
        if (tried.status != 0)
            GTEST_SKIP() << "needs a mount namespace (unshare -m): " << tried.err;
    } else {
        l.nofile_limit = 4;
    }
    Ended e = run_once(l);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "");
    for (auto &name : tool.outputs) {
        struct stat st = lstat_of(work + "/" + name);
        EXPECT_EQ(st.st_ino, before[name].st_ino) << name;
        EXPECT_EQ(st.st_mtim.tv_sec, before[name].st_mtim.tv_sec) << name;
    }
    EXPECT_EQ(t::list_dir(work), sorted(tool.outputs));
}

void current_pair_on_read_only_mount(const Tool &tool) { current_pair(tool, true); }
void current_pair_under_descriptor_limit(const Tool &tool) { current_pair(tool, false); }

// Generators of two tables run in one directory at once, round after round,
// the second started a little later each round. The second one's build
// pauses far less, so that without taking turns its whole run would fit
// between the first one's two renames, leaving its header with the other's
// source.
// With links, the two runs start in two directories whose outputs lead to
// one pair: the turn is taken where the outputs are.
void two_tables(const Tool &tool, bool through_links)
{
    std::map<std::string, std::string> a = reference(tool);
    Tool edge = tool;
    edge.exe = PROGBIND_EMIT_EDGE;
    std::map<std::string, std::string> b = reference(edge);
    Scratch s;
    std::string work = s.path("work"), one = s.path("one"), two = s.path("two");
    make_dir(work, 0755);
    if (through_links) {
        make_dir(one, 0755);
        make_dir(two, 0755);
        for (auto &name : tool.outputs) {
            make_link("../work/" + name, one + "/" + name);
            make_link(work + "/" + name, two + "/" + name);
        }
    }
    for (int round = 0; round < 16; round++) {
        SCOPED_TRACE(round);
        for (auto &name : tool.outputs)
            unlink((work + "/" + name).c_str());
        Started first = start(launch(tool, PROGBIND_EMIT_SLOW, through_links ? one : work));
        usleep((useconds_t)round * 25000);
        Started second = start(launch(tool, PROGBIND_EMIT_EDGE_SLOW, through_links ? two : work));
        EXPECT_EQ(wait_for(first).status, 0);
        Ended e = wait_for(second);
        EXPECT_EQ(e.status, 0);
        std::map<std::string, std::string> now;
        for (auto &name : tool.outputs)
            now[name] = t::read_file(work + "/" + name);
        EXPECT_TRUE(now == a || now == b) << "a mismatched pair";
        EXPECT_EQ(t::list_dir(work), sorted(tool.outputs));
    }
}

void two_tables_at_once(const Tool &tool) { two_tables(tool, false); }
void two_tables_through_links_from_two_directories(const Tool &tool) { two_tables(tool, true); }

#ifdef FRAMEGRID
// Another user's link planted as a frame in root's sticky directory leads
// to root's private image: refused, as the kernel's protected-symlink rule
// refuses it, and no sheet is made that would show the image. Without the
// sticky bit the link is followed.
void planted_frame_link(const Tool &tool, mode_t mode, bool followed)
{
    Scratch s;
    std::string shared = s.path("shared"), priv = s.path("private");
    make_dir(shared, mode);
    make_dir(priv, 0700);
    std::vector<std::string> names = put_frames(tool, shared);
    ASSERT_EQ(rename((shared + "/000.png").c_str(), (priv + "/secret.png").c_str()), 0);
    ASSERT_EQ(chmod((priv + "/secret.png").c_str(), 0600), 0);
    make_link(priv + "/secret.png", shared + "/000.png");
    chown_link(shared + "/000.png", 65534);
    Ended e = run_once(launch(tool, tool.exe, shared));
    if (followed) {
        EXPECT_EQ(e.status, 0) << e.err;
        names.push_back("sprite.png");
    } else {
        EXPECT_EQ(e.status, 1);
        EXPECT_TRUE(std::regex_match(e.err, std::regex("ERROR [^ ]*: Problem loading file '000.png': Permission denied\n")))
            << e.err;
    }
    EXPECT_EQ(t::list_dir(shared), sorted(names));
}

void planted_frame_link_is_refused(const Tool &tool) { planted_frame_link(tool, 01777, false); }
void frame_link_without_sticky_bit(const Tool &tool) { planted_frame_link(tool, 0777, true); }
#endif


// ---- ACLs and extended attributes ------------------------------------------------

// An ACL that gives a named user what the owning group does not have.
const char kAcl[] = "u::rw-,u:5001:rw-,u:65534:rw-,g::---,g:5678:r--,m::rw-,o::---";

// Outputs with an ACL and a user attribute, owned by owner (mode 0660 for
// the group class, as the ACL's mask): a run keeps both, and nobody may do
// with the new file anything they could not do with the old one.
void acl_kept(const Tool &tool, uid_t owner, bool unprivileged)
{
    NEED_PROGRAM(PBFG_SETFACL);
    NEED_PROGRAM(PBFG_GETFACL);
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, unprivileged ? 0777 : 0755);
    std::vector<std::string> names = put_frames(tool, work);
    put_old(tool, work, owner, 0660);
    std::map<std::string, std::string> acl, access;
    for (auto &name : tool.outputs) {
        std::string path = work + "/" + name;
        ASSERT_EQ(chown(path.c_str(), owner, owner == 1234 ? 5678 : owner), 0);
        set_acl(path, kAcl);
        ASSERT_EQ(lsetxattr(path.c_str(), "user.origin", "kept", 4, 0), 0) << strerror(errno);
        acl[name] = acl_of(path);
        access[name] = access_map(path);
        names.push_back(name);
    }
    Launch l = launch(tool, unprivileged ? t::copy_executable(tool.exe, s.dir) : tool.exe, work);
    l.unprivileged = unprivileged;
    Ended e = run_once(l);
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.err, "");
    expect_new(tool, work);
    for (auto &name : tool.outputs) {
        SCOPED_TRACE(name);
        std::string path = work + "/" + name;
        EXPECT_EQ(widened(access[name], access_map(path)), "") << "access widened";
        EXPECT_EQ(xattr_of(path, "user.origin"), "kept");
        if (owner == 1234)
            continue;  // given to the writer, whose group has no more than the others had
        EXPECT_EQ(acl_of(path), acl[name]);
        EXPECT_EQ(access_map(path), access[name]);
        EXPECT_EQ(lstat_of(path).st_uid, owner);
    }
    EXPECT_EQ(t::list_dir(work), sorted(names));
}

void acl_kept_as_root(const Tool &tool) { acl_kept(tool, 0, false); }
void acl_kept_as_user(const Tool &tool) { acl_kept(tool, 65534, true); }
// Another user's file the ACL lets the writer write: it becomes the
// writer's, and the writer's group gets no more than the others had.
void acl_of_another_users_file_never_wider(const Tool &tool) { acl_kept(tool, 1234, true); }

// Creates path as open(O_CREAT, 0666) does, as uid (and gid) with the
// current umask: the kernel's own answer to what a new file gets.
void create_as(const std::string &path, uid_t uid)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(1);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        _exit(fd >= 0 && close(fd) == 0 ? 0 : 2);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
        throw std::runtime_error("create " + path);
}

// New outputs in a directory with a default ACL get exactly what
// open(O_CREAT, 0666) gives there: the default ACL, whose mask the umask
// does not touch.
void acl_inherited(const Tool &tool, bool unprivileged)
{
    NEED_PROGRAM(PBFG_SETFACL);
    NEED_PROGRAM(PBFG_GETFACL);
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0777);
    std::vector<std::string> names = put_frames(tool, work);
    std::string exe = unprivileged ? t::copy_executable(tool.exe, s.dir) : tool.exe;
    set_acl(work, "u::rwx,g::---,o::---,u:5001:rw-", true);
    uid_t uid = unprivileged ? 65534 : 0;
    Launch l = launch(tool, exe, work);
    l.unprivileged = unprivileged;
    mode_t mask = umask(022);
    create_as(work + "/reference", uid);
    Ended e = run_once(l);
    umask(mask);
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.err, "");
    names.push_back("reference");
    std::string want_acl = acl_of(work + "/reference"), want_access = access_map(work + "/reference");
    for (auto &name : tool.outputs) {
        SCOPED_TRACE(name);
        std::string path = work + "/" + name;
        EXPECT_EQ(acl_of(path), want_acl);
        EXPECT_EQ(access_map(path), want_access);
        EXPECT_EQ(lstat_of(path).st_mode & 07777, lstat_of(work + "/reference").st_mode & 07777);
        names.push_back(name);
    }
    EXPECT_EQ(t::list_dir(work), sorted(names));
}

void acl_inherited_as_root(const Tool &tool) { acl_inherited(tool, false); }
void acl_inherited_as_user(const Tool &tool) { acl_inherited(tool, true); }

// New outputs get 0666 less the umask, whatever the umask.
void new_outputs_under_any_umask(const Tool &tool)
{
    for (mode_t mask : {002, 077, 0}) {
        SCOPED_TRACE(mask);
        Scratch s;
        std::string work = s.path("work");
        make_dir(work, 0755);
        put_frames(tool, work);
        mode_t old = umask(mask);
        Ended e = run_once(launch(tool, tool.exe, work));
        umask(old);
        ASSERT_EQ(e.status, 0) << e.err;
        for (auto &name : tool.outputs)
            EXPECT_EQ(lstat_of(work + "/" + name).st_mode & 07777, 0666u & ~mask) << name;
    }
}

// ---- Other users' files in shared directories -------------------------------------

// In root's sticky world-writable directory, another user (1234) has put a
// FIFO or a 0666 file at every output's name. As the kernel's protected-FIFO
// and -regular rules refuse open(O_CREAT) there, the run is refused, for
// root too: nothing is written, nothing is left, nothing waits.
void other_users_output_in_sticky_directory(const Tool &tool, bool fifo, bool unprivileged)
{
    Scratch s;
    std::string shared = s.path("shared");
    make_dir(shared, 01777);
    std::vector<std::string> names = put_frames(tool, shared);
    for (auto &name : tool.outputs) {
        std::string path = shared + "/" + name;
        if (fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        else
            t::write_file(path, "planted");
        ASSERT_EQ(chown(path.c_str(), 1234, 1234), 0);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        names.push_back(name);
    }
    Launch l = launch(tool, unprivileged ? t::copy_executable(tool.exe, s.dir) : tool.exe, shared);
    l.unprivileged = unprivileged;
    Ended e = run_once(l);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, refused(tool, "Permission denied"));
    for (auto &name : tool.outputs) {
        struct stat st = lstat_of(shared + "/" + name);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        if (!fifo) {
            EXPECT_EQ(t::read_file(shared + "/" + name), "planted");
        }
    }
    EXPECT_EQ(t::list_dir(shared), sorted(names));
}

void other_users_fifo_as_root(const Tool &tool) { other_users_output_in_sticky_directory(tool, true, false); }
void other_users_file_as_root(const Tool &tool) { other_users_output_in_sticky_directory(tool, false, false); }
void other_users_fifo_as_user(const Tool &tool) { other_users_output_in_sticky_directory(tool, true, true); }
void other_users_file_as_user(const Tool &tool) { other_users_output_in_sticky_directory(tool, false, true); }

// The directory owner's 0666 outputs in a sticky directory: the rename could
// not replace them, so an ordinary user is refused before making anything
// (a kept header linked to them could not be removed either).
void directory_owners_outputs_as_user(const Tool &tool)
{
    Scratch s;
    std::string shared = s.path("shared");
    make_dir(shared, 01777);
    std::vector<std::string> names = put_frames(tool, shared);
    put_old(tool, shared, 0, 0666);
    names.insert(names.end(), tool.outputs.begin(), tool.outputs.end());
    Launch l = launch(tool, t::copy_executable(tool.exe, s.dir), shared);
    l.unprivileged = true;
    for (int run = 0; run < 2; run++) {
        Ended e = run_once(l);
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.err, refused(tool, "Operation not permitted"));
    }
    expect_old(tool, shared);
    EXPECT_EQ(t::list_dir(shared), sorted(names));
}

// A FIFO the user may not write: refused as opening it would be.
void fifo_the_user_may_not_write(const Tool &tool)
{
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0777);
    std::vector<std::string> names = put_frames(tool, work);
    for (auto &name : tool.outputs) {
        ASSERT_EQ(mkfifo((work + "/" + name).c_str(), 0644), 0);
        names.push_back(name);
    }
    Launch l = launch(tool, t::copy_executable(tool.exe, s.dir), work);
    l.unprivileged = true;
    Ended e = run_once(l);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, refused(tool, "Permission denied"));
    EXPECT_EQ(t::list_dir(work), sorted(names));
}

// A FIFO nobody reads: the run waits its bound (a second in this build)
// for a reader, then gives up; it never waits for ever.
void fifo_without_reader(const Tool &tool)
{
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0755);
    std::vector<std::string> names = put_frames(tool, work);
    for (auto &name : tool.outputs) {
        ASSERT_EQ(mkfifo((work + "/" + name).c_str(), 0644), 0);
        names.push_back(name);
    }
    Ended e = run_once(launch(tool, tool.quick_exe, work));
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, refused(tool, "No such device or address"));
    EXPECT_EQ(t::list_dir(work), sorted(names));
}

// A directory the user may write and search but not read.
void write_and_search_only_directory(const Tool &tool)
{
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0755);
    put_frames(tool, work);
    ASSERT_EQ(chown(work.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(work.c_str(), 0300), 0);
    Launch l = launch(tool, t::copy_executable(tool.exe, s.dir), work);
    l.unprivileged = true;
    Ended e = run_once(l);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "");
    expect_new(tool, work);
}

// ---- Owner and mode from the file replaced --------------------------------------

// Exchanges each output with planted-<output> as uid 65534 would; the
// directory is world-writable, so it may.
void exchange_outputs(const Tool &tool, const std::string &work)
{
    for (auto &name : tool.outputs)
        if (renameat2(AT_FDCWD, (work + "/" + name).c_str(), AT_FDCWD, (work + "/planted-" + name).c_str(),
                      RENAME_EXCHANGE) != 0)
            throw std::runtime_error("renameat2 " + name);
}

// In a world-writable directory that is not sticky, another user swaps
// root's 0600 outputs for their own 0666 files once root's run is writing
// its temporaries (after it has checked root's files), and swaps them back
// (or not) once the new files are being named, before they are renamed into
// place. Swapped back, the new files take owner and mode from root's files,
// not from the planted ones; left swapped, the run is refused, and both
// users' files stay as they are.
void double_swap(const Tool &tool, bool swap_back)
{
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0777);
    std::vector<std::string> names = put_frames(tool, work);
    put_old(tool, work, 0, 0600);
    for (auto &name : tool.outputs) {
        t::write_file(work + "/planted-" + name, "planted");
        ASSERT_EQ(chown((work + "/planted-" + name).c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod((work + "/planted-" + name).c_str(), 0666), 0);
        names.push_back(name);
        names.push_back("planted-" + name);
    }
    Started p = start(launch(tool, tool.slow_exe, work));
    ASSERT_GT(p.pid, 0);
    pid_t pid = p.pid;
    int swaps = 0;
    // Temporaries open: progbind_emit writes its two one after the other,
    // taking each one's owner and mode once it is written.
    auto open_temporaries = [&] {
        int n = 0;
        for (auto &to : open_files(pid))
            n += to.rfind(work + "/#", 0) == 0;
        return n;
    };
    Ended e = wait_for(p, [&] {
        if (swaps == 0 && writing_temporary(pid, work, tool.outputs)) {
            exchange_outputs(tool, work);
            swaps = 1;
        } else if (swaps == 1 && swap_back &&
                   (tool.outputs.size() > 1 ? open_temporaries() > 1 : !strays(work, tool).empty())) {
            exchange_outputs(tool, work);
            swaps = 2;
        }
    });
    ASSERT_EQ(swaps, swap_back ? 2 : 1) << "the run was not seen at its steps";
    std::map<std::string, std::string> want = reference(tool);
    if (swap_back) {
        EXPECT_EQ(e.status, 0) << e.err;
        for (auto &name : tool.outputs) {
            struct stat st = lstat_of(work + "/" + name);
            EXPECT_TRUE(t::read_file(work + "/" + name) == want[name]) << name;
            EXPECT_EQ(st.st_uid, 0u) << name << ": given to the planter";
            EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
            EXPECT_EQ(t::read_file(work + "/planted-" + name), "planted");
        }
    } else {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.err, tool.needs_frames
                             ? "Warning: Write_png: could not move sprite.png into place: Device or resource busy\n"
                             : "progbind_emit: cannot replace shaders.gen.h: Device or resource busy\n");
        for (auto &name : tool.outputs) {
            EXPECT_EQ(t::read_file(work + "/" + name), "planted");
            EXPECT_EQ(t::read_file(work + "/planted-" + name), "old " + name);
        }
    }
    EXPECT_EQ(t::list_dir(work), sorted(names));
}

void double_swap_back(const Tool &tool) { double_swap(tool, true); }
void swap_left_in_place(const Tool &tool) { double_swap(tool, false); }

// ---- Append-only files and directories ---------------------------------------------

// Sets or clears a file's flags as chattr does; false where the file system
// has none.
bool set_flags(const std::string &path, int flags, bool on)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int now = 0;
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
    if (ok) {
        now = on ? now | flags : now & ~flags;
        ok = ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
    }
    if (fd >= 0)
        close(fd);
    return ok;
}

// Clears the append-only flag again however the test ends, so that the
// scratch directory can go.
struct AppendOnly {
    std::vector<std::string> paths;
    ~AppendOnly()
    {
        for (auto &p : paths)
            set_flags(p, FS_APPEND_FL, false);
    }
};

// An append-only directory (or output): nothing in it could be removed or
// renamed, so the run is refused before it makes anything.
void append_only(const Tool &tool, bool directory, bool old_outputs)
{
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0755);
    std::vector<std::string> names = put_frames(tool, work);
    if (old_outputs) {
        put_old(tool, work);
        names.insert(names.end(), tool.outputs.begin(), tool.outputs.end());
    }
    AppendOnly flagged;
    for (auto &path : directory ? std::vector<std::string>{work} : std::vector<std::string>{work + "/" + tool.outputs[0]}) {
        if (!set_flags(path, FS_APPEND_FL, true))
            GTEST_SKIP() << "the file system has no append-only flag: " << strerror(errno);
        flagged.paths.push_back(path);
    }
    Ended e = run_once(launch(tool, tool.exe, work));
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, refused(tool, "Operation not permitted"));
    if (old_outputs)
        expect_old(tool, work);
    EXPECT_EQ(t::list_dir(work), sorted(names));
}

void append_only_directory(const Tool &tool) { append_only(tool, true, true); }
void append_only_directory_new_outputs(const Tool &tool) { append_only(tool, true, false); }
void append_only_output(const Tool &tool) { append_only(tool, false, true); }

// ---- Reasons -----------------------------------------------------------------------

// A full disk: the outputs are links into a small tmpfs, filled, mounted in
// the run's own mount namespace.
void full_disk(const Tool &tool)
{
    Scratch s;
    std::string work = s.path("work"), full = s.path("full");
    make_dir(work, 0755);
    make_dir(full, 0755);
    std::vector<std::string> names = put_frames(tool, work);
    for (auto &name : tool.outputs) {
        make_link(full + "/" + name, work + "/" + name);
        names.push_back(name);
    }
    Launch l = launch(tool, tool.exe, work);
    l.prefix = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                "mount -t tmpfs -o size=64k tmpfs \"$0\" && { head -c 1048576 /dev/zero >\"$0/fill\"; true; } 2>/dev/null"
                " && exec \"$@\"",
                full};
    Launch probe = l;
    probe.exe = "/bin/true";
    probe.args.clear();
    if (run_once(probe).status != 0)
        GTEST_SKIP() << "needs a mount namespace (unshare -m) and tmpfs";
    Ended e = run_once(l);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, tool.needs_frames ? "Warning: Write_png: could not close sprite.png: No space left on device\n"
                                       : "progbind_emit: cannot write shaders.gen.h: No space left on device\n");
    EXPECT_EQ(t::list_dir(work), sorted(names));
    EXPECT_EQ(t::list_dir(full), std::vector<std::string>{});
}

// ---- Taking turns --------------------------------------------------------------------

// Anyone who can read the directory can hold a flock on it: that holds up
// no writer.
void directory_locked_by_a_reader(const Tool &tool)
{
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0755);
    put_frames(tool, work);
    put_old(tool, work);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t reader = fork();
    if (reader == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(1);
        int fd = open(work.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1)
            _exit(2);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the reader could not lock the directory";
    close(ready[0]);
    Ended e = run_once(launch(tool, tool.quick_exe, work));
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "");
    expect_new(tool, work);
}

// Another run holds the turn (its lock file, held with flock, as a running
// progbind_emit holds it): the run says at once that it waits, and gives up
// after its bound (a second in this build) with a clear error, leaving the
// other run's lock and the old files as they were.
void turn_held_by_another_run(const Tool &tool)
{
    Scratch s;
    std::string work = s.path("work");
    make_dir(work, 0755);
    put_old(tool, work);
    std::string lock = work + "/shaders.gen.lock";
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    Started p = start(launch(tool, tool.quick_exe, work));
    ASSERT_GT(p.pid, 0);
    // What it said while it was still running, then everything.
    const std::string waiting = "progbind_emit: waiting for another progbind_emit to finish with shaders.gen.h\n";
    std::string err;
    bool said_while_running = false;
    fcntl(p.err_fd, F_SETFL, O_NONBLOCK);
    int st = 0;
    time_t deadline = time(nullptr) + 60;
    while (waitpid(p.pid, &st, WNOHANG) == 0 && time(nullptr) < deadline) {
        char buf[4096];
        ssize_t n;
        while ((n = read(p.err_fd, buf, sizeof buf)) > 0)
            err.append(buf, (size_t)n);
        said_while_running = said_while_running || err == waiting;
        usleep(1000);
    }
    fcntl(p.err_fd, F_SETFL, 0);
    char buf[4096];
    for (ssize_t n; (n = read(p.err_fd, buf, sizeof buf)) > 0;)
        err.append(buf, (size_t)n);
    close(p.err_fd);
    close(fd);
    EXPECT_TRUE(said_while_running) << "the run did not say at once that it waits";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
    EXPECT_EQ(err, waiting + "progbind_emit: cannot lock shaders.gen.h: another progbind_emit held shaders.gen.lock for 1 s\n");
    expect_old(tool, work);
    EXPECT_EQ(t::list_dir(work), sorted({"shaders.gen.c", "shaders.gen.h", "shaders.gen.lock"}));
}

struct HostileCase {
    const char *label;
    const Tool *tool;
    void (*situation)(const Tool &);
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.tool->label << c.label; }

class ToolHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(ToolHostile, NothingIsGivenAwayLostOrLeftBehind)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (other users' files and links)";
    GetParam().situation(*GetParam().tool);
}

std::vector<HostileCase> hostile_cases()
{
    enum Which { Progbind, Both, Framegrid };
    struct Situation {
        const char *label;
        void (*situation)(const Tool &);
        Which tools;
    };
    static const Situation situations[] = {
        {"PlantedLinkIsRefused", planted_link, Both},
        {"LinkOfTheUserIsFollowed", link_of_the_user, Both},
        {"LinkOfTheDirectoryOwnerIsFollowed", link_of_the_directory_owner, Both},
        {"PlantedLinkInAChainIsRefused", planted_link_in_a_chain, Both},
        {"RacingDirectorySwapGivesNothingAway", racing_directory_swap, Both},
        {"DeviceNodeStaysADevice", device_node, Both},
        {"FifoGetsTheOutput", fifo, Both},
        {"QuitWhileWriting", quit_while_writing, Both},
        {"KillWhileWriting", kill_while_writing, Both},
        {"QuitBetweenRenames", quit_between_renames, Progbind},
        {"FileSizeLimit", file_size_limit, Both},
        {"ClosedErrorPipe", closed_error_pipe, Both},
        {"ReadOnlyOutputsOfTheUser", read_only_outputs_of_the_user, Both},
        {"SyncedBeforeRenamed", synced_before_renamed, Both},
        {"ClosedStandardDescriptors", closed_standard_descriptors, Both},
        {"CurrentPairOnReadOnlyMount", current_pair_on_read_only_mount, Progbind},
        {"CurrentPairUnderDescriptorLimit", current_pair_under_descriptor_limit, Progbind},
        {"TwoTablesAtOnce", two_tables_at_once, Progbind},
        {"TwoTablesThroughLinksFromTwoDirectories", two_tables_through_links_from_two_directories, Progbind},
        {"OtherUsersLinkWithoutStickyBitIsFollowed", other_users_link_without_sticky_bit, Both},
        {"AclKeptAsRoot", acl_kept_as_root, Both},
        {"AclKeptAsUser", acl_kept_as_user, Both},
        {"AclOfAnotherUsersFileNeverWider", acl_of_another_users_file_never_wider, Both},
        {"AclInheritedAsRoot", acl_inherited_as_root, Both},
        {"AclInheritedAsUser", acl_inherited_as_user, Both},
        {"NewOutputsUnderAnyUmask", new_outputs_under_any_umask, Both},
        {"OtherUsersFifoInStickyDirectoryAsRoot", other_users_fifo_as_root, Both},
        {"OtherUsersFileInStickyDirectoryAsRoot", other_users_file_as_root, Both},
        {"OtherUsersFifoInStickyDirectoryAsUser", other_users_fifo_as_user, Both},
        {"OtherUsersFileInStickyDirectoryAsUser", other_users_file_as_user, Both},
        {"DirectoryOwnersOutputsInStickyDirectoryAsUser", directory_owners_outputs_as_user, Both},
        {"FifoTheUserMayNotWrite", fifo_the_user_may_not_write, Both},
        {"FifoWithoutReaderIsGivenUp", fifo_without_reader, Both},
        {"WriteAndSearchOnlyDirectory", write_and_search_only_directory, Both},
        {"DoubleSwapGivesNothingAway", double_swap_back, Both},
        {"SwappedOutputIsNotReplaced", swap_left_in_place, Both},
        {"AppendOnlyDirectory", append_only_directory, Both},
        {"AppendOnlyDirectoryNewOutputs", append_only_directory_new_outputs, Both},
        {"AppendOnlyOutput", append_only_output, Both},
        {"FullDisk", full_disk, Both},
        {"DirectoryLockedByAReader", directory_locked_by_a_reader, Both},
        {"TurnHeldByAnotherRun", turn_held_by_another_run, Progbind},
#ifdef FRAMEGRID
        {"PlantedFrameLinkIsRefused", planted_frame_link_is_refused, Framegrid},
        {"FrameLinkWithoutStickyBitIsFollowed", frame_link_without_sticky_bit, Framegrid},
#endif
    };
    std::vector<HostileCase> v;
    for (const Situation &sit : situations) {
        if (sit.tools != Framegrid)
            v.push_back({sit.label, &kProgbind, sit.situation});
#ifdef FRAMEGRID
        if (sit.tools != Progbind)
            v.push_back({sit.label, &kFramegrid, sit.situation});
#endif
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolHostile, ::testing::ValuesIn(hostile_cases()),
                         [](const ::testing::TestParamInfo<HostileCase> &i) {
                             return std::string(i.param.tool->label) + i.param.label;
                         });


}  // namespace
