/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* The confinement of the child that decodes one frame: its limits, its
 * descriptors and the system calls it may make. */
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

/* Builds the system call filter once, in the loader process, so that a
 * child only installs it. Returns 0, or -1 with SDL's error text set. */
int fg_build_filter(struct sock_fprog *filter);

/* Confines the calling child of the loader process `parent`: it dies with
 * the loader, dumps no core, has its processor time and address space
 * limited, holds the descriptors fg_child_frame_fd, fg_child_pixels_fd and
 * fg_child_result_fd (given as frame, pixels and result) and no other, and
 * from then on may only make the system calls `filter` allows (NULL only
 * under valgrind, where no filter can be installed). Returns 0,
 * or -1 with SDL's error text set (the result descriptor is then in place
 * when it could be set). */
int fg_confine_child(pid_t parent, int frame, int pixels, int result, const struct sock_fprog *filter);

/* Resident (or total) size of a process's memory, in bytes; -1 when unknown. */
long long fg_memory_of(pid_t pid, int resident);
