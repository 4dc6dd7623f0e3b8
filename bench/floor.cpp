// The floor a file check cannot go below: open, fstat, read whole and close
// each file of a list (one path a line on standard input), through a 1 MiB buffer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main() {
    static char buffer[1 << 20];
    std::string path;
    long files = 0;
    long long bytes = 0;
    while (std::getline(std::cin, path)) {
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) continue;
        struct stat info;
        fstat(fd, &info);
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes += n;
        close(fd);
        ++files;
    }
    std::fprintf(stderr, "%ld files, %lld bytes\n", files, bytes);
    return 0;
}
