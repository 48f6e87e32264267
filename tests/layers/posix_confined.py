#!/usr/bin/env python3
"""Only src/platform makes operating-system calls.

Fails when a source or header of the library or the programs outside
src/platform includes a POSIX header, or calls one of the POSIX functions
that reach C++ code through standard headers (<ctime>, <cstdlib>, <cstring>,
<cstdio>).  The platform's os_thread.h, os_file.h and os_process.h wrap
what the layers above use.

Not banned: the C and C++ standard libraries (std::getenv, std::strerror,
errno and its E... values, std::thread, std::mutex, <climits>), <getopt.h>
(argument parsing inside the C library, no system call) and the
compression libraries zlib and zstd.

    posix_confined.py SOURCE_DIR
"""
import pathlib
import re
import sys

# The headers of POSIX and Linux system interfaces.
BANNED_HEADER = re.compile(
    r'^\s*#\s*include\s*<(unistd\.h|fcntl\.h|pthread\.h|semaphore\.h|signal\.h|csignal|'
    r'dirent\.h|pwd\.h|grp\.h|poll\.h|sched\.h|termios\.h|spawn\.h|dlfcn\.h|netdb\.h|'
    r'libgen\.h|glob\.h|fnmatch\.h|syslog\.h|mqueue\.h|aio\.h|utime\.h|'
    r'(sys|arpa|netinet|linux)/[a-z0-9_/]+\.h)>')
# POSIX calls, which C++ code may see without a POSIX header of its own:
# through the standard headers (<ctime>, <cstdlib>, <cstdio>), or because
# the C++ library's <thread> and <mutex> include <pthread.h>.
BANNED_CALL = re.compile(
    r'(?<![\w.>:])(::)?(clock_gettime|clock_nanosleep|localtime_r|gmtime_r|ctime_r|asctime_r|'
    r'rand_r|setenv|unsetenv|putenv|strerror_r|fileno|fdopen|popen|pclose|mkstemp|'
    r'mkdtemp|realpath|pthread_[a-z_]+|sem_(init|destroy|wait|trywait|timedwait|post|open|close)|'
    r'sched_yield|isatty|sigaction|sigemptyset|sigaddset|sigprocmask|getpid|geteuid|getuid|'
    r'gethostid|getpwuid_r|getrandom|usleep|nanosleep|openat|fstatat|faccessat|unlinkat|'
    r'renameat2?|fchmod|fchown|fsync|fdatasync|sync_file_range|readlink|umask|fdopendir|'
    r'opendir|readdir|closedir)\s*\('
    # The calls whose names are common words, when written as the system's.
    r'|(?<![\w:])::(open|close|read|write|stat|lstat|fstat|mkdir|rename|unlink|dup|dup2|fcntl|'
    r'kill|poll|access|lseek|ftruncate|pipe|fork|waitpid)\s*\(')

# Justified exceptions: (path relative to the source folder, what, why).
EXCEPTIONS = [
]

SCANNED = ('src', 'include')
SUFFIXES = ('.cpp', '.h')


def code_of(line):
    """The line without a // comment (string literals are left alone)."""
    cut = line.find('//')
    return line if cut < 0 else line[:cut]


def main():
    root = pathlib.Path(sys.argv[1])
    allowed = {(path, what) for path, what, _ in EXCEPTIONS}
    found = []
    for top in SCANNED:
        for path in sorted((root / top).rglob('*')):
            rel = path.relative_to(root).as_posix()
            if path.suffix not in SUFFIXES or rel.startswith('src/platform/'):
                continue
            for number, line in enumerate(path.read_text(encoding='utf-8').splitlines(), 1):
                header = BANNED_HEADER.match(line)
                if header and (rel, header.group(1)) not in allowed:
                    found.append(f'{rel}:{number}: includes <{header.group(1)}>')
                for call in BANNED_CALL.finditer(code_of(line)):
                    name = call.group(2) or call.group(4)
                    if (rel, name) not in allowed:
                        found.append(f'{rel}:{number}: calls {name}')
    for line in found:
        print(line)
    if found:
        print('operating-system calls belong in src/platform (korvex/os_*.h); '
              'add the call there, or a justified exception to tests/layers/posix_confined.py')
        return 1
    print('no operating-system call outside src/platform')
    return 0


if __name__ == '__main__':
    sys.exit(main())
