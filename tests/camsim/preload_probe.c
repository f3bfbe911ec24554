/* A program that knows nothing of the driver library: run under LD_PRELOAD,
 * it makes a 2 x 2 opaque green overlay at (10, 20) on stream 4 of channel 0
 * and prints its kernel id. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

int main(void) {
    const int fd = open("/dev/cam0", O_RDWR);
    if (fd < 0) {
        perror("open");
        return 1;
    }
    uint8_t create[408] = {0};
    const uint16_t x = 10, y = 20, side = 2;
    const uint32_t one = 1, argb8888 = 6;
    /* Fields are copied in with memcpy because the byte array promises no alignment for wider
       types. */
    memcpy(create + 0, &x, 2);
    memcpy(create + 2, &y, 2);
    memcpy(create + 12, &one, 4);
    memcpy(create + 20, &one, 4);
    memcpy(create + 24, &argb8888, 4);
    memcpy(create + 300, &one, 4);
    memcpy(create + 310, &side, 2);
    memcpy(create + 312, &side, 2);
    if (ioctl(fd, 0xc1983601u, create) != 0) {
        perror("create");
        return 2;
    }
    uint32_t id;
    memcpy(&id, create + 380, 4);
    uint8_t get[216] = {0};
    memcpy(get, &id, 4);
    if (ioctl(fd, 0xc0d83603u, get) != 0) {
        perror("get buffer");
        return 3;
    }
    /* The first subbuffer's offset serves twice: as the mmap offset here and as the buffer's name
       in the submit below. */
    uint64_t offset;
    memcpy(&offset, get + 56 + 8, 8);
    /* Two rows of two four-byte pixels make 16 bytes with no padding, so the loop can treat them
       as one run of four. */
    uint32_t *pixels = mmap(NULL, 16, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)offset);
    if (pixels == MAP_FAILED) {
        perror("mmap");
        return 4;
    }
    for (int i = 0; i < 4; ++i) {
        pixels[i] = 0xff00ff00u;
    }
    /* The mapping is shared, so the pixels stay in the buffer after it is gone. */
    munmap(pixels, 16);
    uint8_t submit[128] = {0};
    memcpy(submit, &id, 4);
    memcpy(submit + 24, &one, 4);
    memcpy(submit + 32 + 8, &offset, 8);
    uint8_t map[36] = {0};
    const uint32_t stream = 4;
    memcpy(map, &stream, 4);
    memcpy(map + 4, &id, 4);
    /* The buffer is submitted before the overlay goes on the map, and a failed submit skips the
       map request. */
    if (ioctl(fd, 0x40803602u, submit) != 0 || ioctl(fd, 0x4024360eu, map) != 0) {
        perror("submit");
        return 5;
    }
    /* Standard output carries the id alone, since the caller parses it; errors go to standard
       error. */
    printf("%u\n", id);
    return close(fd) == 0 ? 0 : 6;
}
