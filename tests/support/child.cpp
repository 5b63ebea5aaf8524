// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
#include "child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace t {

std::string make_temp_dir()
{
    // An empty TMPDIR counts as unset: taken literally it would put the template at
    // "/pbfg.XXXXXX", in the root directory.
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/pbfg.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // null byte.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
    // mkdtemp makes the directory with mode 0700, which would shut out a child running as another
    // user.
    if (chmod(buf.data(), 0755) != 0)
        throw std::runtime_error("chmod: " + std::string(strerror(errno)));
    return buf.data();
}

void remove_tree(const std::string &path)
{
    // The iterator enters a directory only when it is advanced, so the chmod in the loop body
    // comes before that directory's entries are read.
    std::error_code ec;
    // A test may leave a directory without write permission behind.
    for (auto &e : fs::recursive_directory_iterator(path, ec))
        if (e.is_directory(ec))
            chmod(e.path().c_str(), 0755);
    // With ec, a failed removal is not thrown, which matters because the destructor of Scratch
    // calls this.
    fs::remove_all(path, ec);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    // An empty file sets the failbit of ss here, since nothing is inserted; the result is still
    // the empty string.
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    // Closing flushes what is still buffered, so an error at that point also shows in the check
    // below.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string &path)
{
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string strip_overstrikes(const std::string &out)
{
    std::string text;
    // A character followed by a backspace is dropped together with it, and what was printed over
    // it stays: "N\bNA" becomes "NA", and "_\bx" becomes "x".
    for (size_t i = 0; i < out.size(); i++) {
        if (i + 1 < out.size() && out[i + 1] == '\b')
            i++;
        else
            text += out[i];
    }
    return text;
}

std::vector<std::string> list_dir(const std::string &path)
{
    std::vector<std::string> names;
    for (auto &e : fs::directory_iterator(path))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string copy_executable(const std::string &from, const std::string &dir)
{
    std::string to = dir + "/" + fs::path(from).filename().string();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    chmod(to.c_str(), 0755);
    return to;
}

// For the forked child only. Once descriptor 2 is the pipe, the message ends up in the parent's
// Run::err. _exit skips the exit handlers and stream buffers inherited from the parent.
static void child_fail(const char *what)
{
    dprintf(2, "test harness: %s: %s\n", what, strerror(errno));
    _exit(127);
}

Run run(const std::vector<std::string> &argv, const std::string &cwd, const RunOptions &opts)
{
    int out_pipe[2], err_pipe[2];
    // The copies made by dup2 lose the close-on-exec flag, so the tool keeps descriptors 1 and 2
    // but none of the original pipe ends.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<std::string> env = opts.env;
    if (env.empty())
        env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C"};
    // A sanitizer build's settings reach the tools it runs.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = getenv(name))
            env.push_back(std::string(name) + "=" + v);
    // These arrays only point into argv and env, so neither may change between here and execve.
    std::vector<char *> cargv, cenv;
    for (auto &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (auto &e : env)
        cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        if (chdir(cwd.c_str()) != 0)
            child_fail("chdir");
        if (opts.fsize_limit >= 0) {
            // An ignored signal stays ignored across execve, so a write past the limit fails with
            // EFBIG instead of ending the tool.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {(rlim_t)opts.fsize_limit, (rlim_t)opts.fsize_limit};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
                child_fail("setrlimit");
        }
        if (opts.as_limit >= 0) {
            struct rlimit rl = {(rlim_t)opts.as_limit, (rlim_t)opts.as_limit};
            if (setrlimit(RLIMIT_AS, &rl) != 0)
                child_fail("setrlimit");
        }
        if (opts.unprivileged) {
            // The user ID goes last: once root is given up, the groups could no longer be changed.
            if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0)
                child_fail("drop privileges");
        }
        // execve does not search PATH, and a relative argv[0] is resolved from cwd, because chdir
        // has already happened.
        execve(cargv[0], cargv.data(), cenv.data());
        child_fail("execve");
    }
    // While the parent held a write end, read would never report end of file and the loop below
    // would run until the deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);

    Run r;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    time_t deadline = time(nullptr) + opts.timeout_seconds;
    while (open_fds > 0) {
        int left = (int)(deadline - time(nullptr));
        if (left <= 0) {
            kill(pid, SIGKILL);
            r.timed_out = true;
            break;
        }
        int n = poll(fds, 2, left * 1000);
        if (n < 0 && errno == EINTR)
            continue;
        // Both pipes are served in one loop, so a tool that fills one while the other is idle does
        // not block. After a poll timeout both revents are 0, and the next round checks the
        // deadline.
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, (size_t)got);
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe is left out while the
                // other is still read.
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    // Only a timeout leaves descriptors open here.
    for (auto &p : fds)
        if (p.fd >= 0)
            close(p.fd);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        r.signal = WTERMSIG(st);
    return r;
}

}  // namespace t
