// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary bytes as a frame of framegrid, once as the
// first frame and once as the second after a good first frame, so loading,
// the size check, the composite and the export all see them. The image
// loader runs contained, as in the tool: what the fuzzer finds is a fault
// of framegrid's own code, or a frame the containment lets through.
#define FRAMEGRID_NO_MAIN
#include "../utils/framegrid/main.cpp"

#include <cstdint>
#include <string>

#include <dirent.h>
#include <signal.h>

#include "frames.h"

static int fz_write(const char *name, const uint8_t *data, size_t size)
{
   FILE *f = fopen(name, "wb");
   if (f == NULL)
      return -1;
   size_t put = fwrite(data, 1, size, f);
   return (fclose(f) == 0 && put == size) ? 0 : -1;
}

static std::string fz_good;
static int fz_home = -1;  // the fuzzer's own directory, where it keeps its files
static int fz_work = -1;  // the scratch directory the frames are written to
static char fz_dir[64];

// Removes a scratch directory and the files in it (it holds no directories).
static void fz_remove(const char *dir)
{
   DIR *d = opendir(dir);
   if (d == NULL)
      return;
   for (struct dirent *e; (e = readdir(d)) != NULL;)
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
         unlinkat(dirfd(d), e->d_name, 0);
   closedir(d);
   rmdir(dir);
}

static void fz_cleanup(void) { fz_remove(fz_dir); }

// A scratch directory is named after its process. One left by a process
// that no longer runs (a crash ends a fuzzer without its exit handlers) is
// removed by the next fuzzer that starts.
static void fz_sweep(const char *parent)
{
   DIR *d = opendir(parent);
   if (d == NULL)
      return;
   for (struct dirent *e; (e = readdir(d)) != NULL;) {
      int pid = 0;
      char path[512];
      if (sscanf(e->d_name, "framegrid_fuzz.%d", &pid) == 1 && pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) {
         snprintf(path, sizeof path, "%s/%s", parent, e->d_name);
         fz_remove(path);
      }
   }
   closedir(d);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   /* tmpfs, where there is one: every successful run syncs its sheet. */
   const char *parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
   fz_sweep(parent);
   snprintf(fz_dir, sizeof fz_dir, "%s/framegrid_fuzz.%d", parent, (int)getpid());
   fz_remove(fz_dir);
   if (mkdir(fz_dir, 0700) != 0 || atexit(fz_cleanup) != 0)
      abort();
   fz_home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   fz_work = open(fz_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (fz_home < 0 || fz_work < 0 || fchdir(fz_work) != 0)
      abort();
   frames::write_frame("good.png", frames::Kind::Rgba8, 5, 3, 0);
   FILE *f = fopen("good.png", "rb");
   char buf[4096];
   size_t n;
   while (f != NULL && (n = fread(buf, 1, sizeof buf, f)) > 0)
      fz_good.append(buf, n);
   if (f == NULL || fclose(f) != 0 || fz_good.empty() || fchdir(fz_home) != 0)
      abort();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   char prog[] = "framegrid";
   char one[] = "1";
   char two[] = "2";
   char *first[] = {prog, one, NULL};
   char *second[] = {prog, two, one, NULL};

   if (fchdir(fz_work) != 0 || fz_write("000.png", data, size) != 0)
      abort();
   framegrid_main(2, first);

   if (fz_write("000.png", (const uint8_t *)fz_good.data(), fz_good.size()) != 0 ||
       fz_write("001.png", data, size) != 0)
      abort();
   framegrid_main(3, second);
   remove("sprite.png");
   if (fchdir(fz_home) != 0)
      abort();
   return 0;
}
