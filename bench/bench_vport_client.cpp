// SPDX-License-Identifier: GPL-3.0-or-later
// A ppdev client for bench_vport: claims /dev/parport0, enables programming
// over the parisp cable and sends read instructions bit by bit, three data
// writes and a status read per bit, as the program's exchange does.
//   bench_vport_client [INSTRUCTIONS]   (default 200000)
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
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

int main(int argc, char** argv) {
    long instructions = argc > 1 ? strtol(argv[1], nullptr, 10) : 200000;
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
    for (long i = 0; i < instructions; ++i) {
        exchange(0x20);
        exchange(static_cast<unsigned char>((i >> 8) & 0x0F));
        exchange(static_cast<unsigned char>(i & 0xFF));
        exchange(0x00);
    }
    ioctl(port, PPRELEASE);
    return close(port) == 0 ? 0 : 1;
}
