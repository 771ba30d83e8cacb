/* The floor for a corpus scan: for each path on stdin, open the file, read its first 4 KiB,
 * find the entry point's file offset from the section table found there, read 300 bytes there,
 * and close. No analysis; prints one line per file so the output cost is alike too. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static uint32_t u32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t u16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }

int main(void) {
    char *line = NULL;
    size_t cap = 0;
    ssize_t n;
    unsigned char head[4096], window[300];
    unsigned long files = 0, bytes = 0;
    while ((n = getline(&line, &cap, stdin)) > 0) {
        if (line[n - 1] == '\n') line[--n] = 0;
        int fd = open(line, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t got = pread(fd, head, sizeof head, 0);
        uint32_t offset = 0;
        if (got >= 64 && head[0] == 'M' && head[1] == 'Z') {
            uint32_t nt = u32(head + 60);
            if (nt < 4096 - 248 && got >= (ssize_t)(nt + 248) && u32(head + nt) == 0x4550) {
                uint32_t entry = u32(head + nt + 40), table = nt + 24 + u16(head + nt + 20);
                uint16_t count = u16(head + nt + 6);
                offset = entry;
                for (uint16_t i = 0; i < count && table + 40u * (i + 1) <= (uint32_t)got; ++i) {
                    const unsigned char *s = head + table + 40u * i;
                    if (u32(s + 12) > entry) break;
                    offset = entry - u32(s + 12) + u32(s + 20);
                }
            }
        }
        ssize_t w = pread(fd, window, sizeof window, offset);
        close(fd);
        bytes += (unsigned long)(got > 0 ? got : 0) + (unsigned long)(w > 0 ? w : 0);
        printf("%s %08X %02X\n", line, offset, w > 0 ? window[0] : 0);
        ++files;
    }
    fprintf(stderr, "%lu files, %lu bytes\n", files, bytes);
    free(line);
    return 0;
}
