/* without_futex_waitv: runs a program as on a kernel older than 5.16, where futex_waitv
 * does not exist: a seccomp filter answers ENOSYS to that one system call. The filter is
 * inherited by everything the program starts (the server a client starts, say).
 *
 * Usage: without_futex_waitv PROGRAM [ARGUMENT...]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define FILTERED_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define FILTERED_ARCH AUDIT_ARCH_AARCH64
#elif defined(__i386__)
#define FILTERED_ARCH AUDIT_ARCH_I386
#else
#error "no seccomp architecture known for this machine"
#endif

#ifndef __NR_futex_waitv
#define __NR_futex_waitv 449 /* the same number on every architecture */
#endif

static int refuse_futex_waitv(void) {
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FILTERED_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_futex_waitv, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {(unsigned short)(sizeof code / sizeof code[0]), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 0;
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: without_futex_waitv PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    if (!refuse_futex_waitv()) {
        fprintf(stderr, "without_futex_waitv: the filter was refused: %s\n", strerror(errno));
        return 2;
    }
    /* No futexes at all: a kernel with the call answers EINVAL. */
    if (syscall(__NR_futex_waitv, NULL, 0, 0, NULL, 0) != -1 || errno != ENOSYS) {
        fprintf(stderr, "without_futex_waitv: futex_waitv still answers\n");
        return 2;
    }
    execvp(argv[1], argv + 1);
    fprintf(stderr, "without_futex_waitv: cannot run %s: %s\n", argv[1], strerror(errno));
    return 127;
}
