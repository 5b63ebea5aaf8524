// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary bytes as a frame of framegrid, once as the
// first frame and once as the second after a good first frame, so loading,
// the size check, the composite and the export all see them.
#define FRAMEGRID_NO_MAIN
#include "../utils/framegrid/main.cpp"

#include <cstdint>
#include <string>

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

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   /* tmpfs, where there is one: every successful run syncs its sheet. */
   char shm[] = "/dev/shm/framegrid_fuzz.XXXXXX";
   char tmp[] = "/tmp/framegrid_fuzz.XXXXXX";
   const char *dir = mkdtemp(shm) != NULL ? shm : mkdtemp(tmp);
   fz_home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   fz_work = dir != NULL ? open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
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
