// SPDX-License-Identifier: GPL-3.0-or-later
// A ppdev client for bench_vport: claims /dev/parport0, enables programming
// over the parisp cable and sends read instructions bit by bit, three data
// writes and a status read per bit, as the program's exchange does.
//   bench_vport_client [INSTRUCTIONS]   (default 200000)
// With --clock-waits it writes program memory a byte at a time instead and
// waits 4 ms after each write by reading the clock until the time has
// passed, as programmers that have nothing but the clock do.
//   bench_vport_client --clock-waits [WRITES]   (default 8192: 4096 words)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

static int port = -1;

static void data(unsigned char value) { ioctl(port, PPWDATA, &value); }

static unsigned char exchange(unsigned char out) {
    unsigned char in = 0;
    for (int bit = 7; bit >= 0; --bit) {
        unsigned char v = ((out >> bit) & 1) ? 0x04 : 0x00;
        unsigned char status = 0;
        data(v);
        data(v | 0x02);
        ioctl(port, PPRSTATUS, &status);
        in = static_cast<unsigned char>((in << 1) | ((status & 0x10) ? 1 : 0));
        data(v);
    }
    return in;
}

static void wait_by_reading_the_clock(long us) {
    timeval start, now;
    gettimeofday(&start, nullptr);
    do {
        gettimeofday(&now, nullptr);
    } while ((now.tv_sec - start.tv_sec) * 1000000L + (now.tv_usec - start.tv_usec) < us);
}

int main(int argc, char** argv) {
    bool clock_waits = argc > 1 && strcmp(argv[1], "--clock-waits") == 0;
    if (clock_waits) {
        argc--;
        argv++;
    }
    long instructions = argc > 1 ? strtol(argv[1], nullptr, 10) : clock_waits ? 8192 : 200000;
    port = open("/dev/parport0", O_RDWR);
    if (port < 0 || ioctl(port, PPEXCL) != 0 || ioctl(port, PPCLAIM) != 0) {
        perror("/dev/parport0");
        return 1;
    }
    data(0x01);
    data(0x00);
    usleep(20000); // RESET held long enough for the chip to listen
    unsigned char echo[4] = {exchange(0xAC), exchange(0x53), exchange(0x00), exchange(0x00)};
    if (echo[2] != 0x53) {
        fprintf(stderr, "the chip did not answer Programming Enable\n");
        return 1;
    }
    for (long i = 0; clock_waits && i < instructions; ++i) {
        long word = i / 2;
        exchange((i & 1) ? 0x48 : 0x40);
        exchange(static_cast<unsigned char>((word >> 8) & 0x0F));
        exchange(static_cast<unsigned char>(word & 0xFF));
        exchange(static_cast<unsigned char>(i * 37));
        wait_by_reading_the_clock(4000);
    }
    for (long i = 0; !clock_waits && i < instructions; ++i) {
        exchange(0x20);
        exchange(static_cast<unsigned char>((i >> 8) & 0x0F));
        exchange(static_cast<unsigned char>(i & 0xFF));
        exchange(0x00);
    }
    ioctl(port, PPRELEASE);
    return close(port) == 0 ? 0 : 1;
}
