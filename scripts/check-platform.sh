#!/usr/bin/env bash
# Every operating-system header and call stays behind the platform layer:
# prints each include of an OS header (or of a backend's header), and each
# call of a well-known OS function, in a non-test source outside
# src/platform/ and outside the posix/ and win32/ backend folders, and fails
# when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

# POSIX, Linux and Windows headers that only a backend may include.
os_headers='unistd\.h|fcntl\.h|sys/[a-z_/]+\.h|arpa/[a-z_]+\.h|netinet/[a-z_]+\.h|netdb\.h'
os_headers+='|pthread\.h|dlfcn\.h|termios\.h|poll\.h|signal\.h|csignal|pty\.h|pwd\.h|grp\.h'
os_headers+='|dirent\.h|malloc\.h|spawn\.h|sched\.h|syslog\.h|ifaddrs\.h|net/[a-z_]+\.h'
os_headers+='|linux/[a-z_/]+\.h|windows\.h|winsock2\.h|ws2tcpip\.h|[a-z]+api\.h|io\.h|process\.h'
os_headers+='|direct\.h|shlobj\.h|bcrypt\.h|aclapi\.h|sddl\.h'
include_os="^[[:space:]]*#[[:space:]]*include[[:space:]]*<(${os_headers})>"
# A backend's own headers (descriptor owners, fd-taking socket functions).
include_backend='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+/)*(posix|win32)/[^"]*"'
include_backend+='|^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/unique_fd\.h"'
# OS functions: those whose names say so, and the short POSIX names when
# called in their global form (::open), which no standard function uses.
os_calls='(^|[^A-Za-z0-9_.>:])(::)?(pthread_[a-z_]+|inet_pton|inet_ntop|getrandom|gethostname'
os_calls+='|isatty|mallopt|malloc_trim|getpid|getppid|getuid|geteuid|fsync|fdatasync|flock|fstat'
os_calls+='|lstat|explicit_bzero|sigaction|sigprocmask|waitpid|pipe2|accept4|setsockopt|getsockopt'
os_calls+='|ioctl|tcsetattr|tcgetattr|dlopen|dlsym|getrlimit|setrlimit|openpty|execve|execvp'
os_calls+='|setenv|unsetenv|CreateFileW|CloseHandle|GetLastError)[[:space:]]*\('
os_calls+='|(^|[^A-Za-z0-9_])::(open|openat|close|read|write|pread|pwrite|stat|rename|unlink|kill'
os_calls+='|dup|dup2|socket|connect|bind|listen|poll|signal|mkdir|chmod|fchmod|access|fork'
os_calls+='|ftruncate|lseek|recv|send|sendmsg|shutdown)[[:space:]]*\('

files=()
while IFS= read -r -d '' f; do files+=("$f"); done < <(
  find src -type f \( -name '*.cc' -o -name '*.h' \) ! -name '*_test.cc' \
    ! -path 'src/platform/*' ! -path '*/posix/*' ! -path '*/win32/*' -print0 | sort -z)

# Lines that are comments only are not code.
hits=$(grep -nHE "${include_os}|${include_backend}|${os_calls}" "${files[@]}" |
  grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' || true)

if [ -n "$hits" ]; then
  echo "$hits"
  echo "check-platform: operating-system headers or calls outside src/platform and the" \
    "posix/ and win32/ folders" >&2
  exit 1
fi
echo "check-platform: no operating-system header or call outside the platform layer"
