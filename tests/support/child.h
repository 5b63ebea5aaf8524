/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
// Helpers shared by the tests: scratch directories, files, and running a
// tool as a child process with its own working directory and limits.
#pragma once

#include <string>
#include <vector>

namespace t {

struct Run {
    int status = -1;   // exit status, or -1 when the child did not exit
    int signal = 0;    // terminating signal, if any
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    long fsize_limit = -1;       // RLIMIT_FSIZE in bytes; SIGXFSZ is ignored
    bool unprivileged = false;   // run as uid/gid 65534 with no groups
    long as_limit = -1;          // RLIMIT_AS in bytes: the most address space the child may map
    int timeout_seconds = 120;
    std::vector<std::string> env;  // full environment; empty means a minimal one
};

// A new directory under $TMPDIR (or /tmp), mode 0755 so an unprivileged
// child can enter it. Removed by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string &path);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
bool exists(const std::string &path);
// groff's ASCII output with its overstriking (bold, underline) taken out;
// -P-c keeps groff 1.23 to overstriking instead of terminal escapes.
std::string strip_overstrikes(const std::string &out);
// Names in a directory, sorted.
std::vector<std::string> list_dir(const std::string &path);

Run run(const std::vector<std::string> &argv, const std::string &cwd,
        const RunOptions &opts = RunOptions());

// A scratch directory that lives as long as the object.
struct Scratch {
    std::string dir = make_temp_dir();
    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() { remove_tree(dir); }
    std::string path(const std::string &name) const { return dir + "/" + name; }
};

// A copy of an executable inside dir, reachable by any user.
std::string copy_executable(const std::string &from, const std::string &dir);

}  // namespace t
