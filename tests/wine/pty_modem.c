/* For the tests only, loaded with LD_PRELOAD into the programs they start
 * on pseudo-terminals, which have no modem lines: Wine's WaitCommEvent asks
 * the line for its modem status (TIOCMGET) before it waits, and fails at
 * once; ser2net sets DTR and RTS for RFC 2217 (TIOCMBIS, TIOCMBIC) and,
 * refused, never confirms the setting to its client. On a
 * pseudo-terminal's far end (majors 136 to 143) this answers TIOCMGET with
 * the lines a connected device raises, and takes TIOCMSET, TIOCMBIS and
 * TIOCMBIC as done. Every other call goes to the C library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

static int IsPseudoTerminal(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*next)(int, unsigned long, ...);
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (!next) next = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    switch (request) {
        case TIOCMGET:
            if (!IsPseudoTerminal(fd)) break;
            *(int*)argument = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
            return 0;
        case TIOCMSET:
        case TIOCMBIS:
        case TIOCMBIC:
            if (IsPseudoTerminal(fd)) return 0;
            break;
    }
    return next(fd, request, argument);
}
