// SPDX-License-Identifier: GPL-3.0-or-later
/* A small programmer for an AVR chip on the dapa cable, written as any outside
   program that drives a parallel port through the kernel's device would be:
   it claims /dev/parport0 with ppdev's ioctls, enables programming, shows the
   chip's device codes, erases it, writes the words given on the command line
   into program memory from word 0, a byte at a time as the classic parts
   (the AT90S family) take them, and reads them back. Every wait is a busy
   loop on gettimeofday.

     usage: dapa_client WORD...      (program memory words in hex: 940c 0034)

   The dapa cable; the port inverts STROBE and BUSY:
     pin 2  (D0)      data bit 0     MOSI
     pin 1  (STROBE)  control bit 0  SCK: a 1 in the register drives it low
     pin 16 (INIT)    control bit 2  RESET: low holds the chip in reset
     pin 11 (BUSY)    status bit 7   MISO: the bit reads 1 when it is low

   Tried on a simulated board with "wiring dapa", through the virtual port:
     parisp-vport board.sim -- dapa_client 940c 0034 cfff */
#include <errno.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#define SCK_LOW 0x01    /* control register: STROBE bit set, the SCK line low */
#define RESET_HIGH 0x04 /* control register: INIT bit set, RESET released */
#define MISO_LOW 0x80   /* status register: BUSY bit set, the MISO line low */

#define MAX_WORDS 256

/* The chip's times, with a margin: a chip erase, a byte of program memory. */
#define RESET_US 20000
#define ERASE_US 10000
#define WRITE_US 4000

static int port = -1;
static unsigned char control; /* what the control register holds */

static void fail(const char* what) {
    fprintf(stderr, "dapa_client: %s: %s\n", what, strerror(errno));
    exit(1);
}

static void write_control(unsigned char value) {
    control = value;
    if (ioctl(port, PPWCONTROL, &control) != 0)
        fail("PPWCONTROL");
}

static void set_sck(int high) { write_control(high ? control & ~SCK_LOW : control | SCK_LOW); }

static void set_mosi(int high) {
    unsigned char data = high ? 0x01 : 0x00;
    if (ioctl(port, PPWDATA, &data) != 0)
        fail("PPWDATA");
}

static int miso(void) {
    unsigned char status = 0;
    if (ioctl(port, PPRSTATUS, &status) != 0)
        fail("PPRSTATUS");
    return (status & MISO_LOW) ? 0 : 1;
}

/* Waits by reading the clock until the time has passed. */
static void wait_us(long us) {
    struct timeval start, now;
    gettimeofday(&start, NULL);
    do {
        gettimeofday(&now, NULL);
    } while ((now.tv_sec - start.tv_sec) * 1000000L + (now.tv_usec - start.tv_usec) < us);
}

/* One byte out and one in, most significant bit first: the chip takes MOSI
   on the rising edge of SCK and shifts its next bit out on the falling one. */
static unsigned char exchange(unsigned char out) {
    unsigned char in = 0;
    for (int bit = 7; bit >= 0; bit--) {
        set_mosi((out >> bit) & 1);
        set_sck(1);
        in = (unsigned char)((in << 1) | miso());
        set_sck(0);
    }
    return in;
}

/* A four-byte instruction; the chip's answer to the third byte in *third
   (if asked) and to the fourth returned. */
static unsigned char instruction(unsigned char a, unsigned char b, unsigned char c, unsigned char d,
                                 unsigned char* third) {
    exchange(a);
    exchange(b);
    unsigned char answer = exchange(c);
    if (third != NULL)
        *third = answer;
    return exchange(d);
}

/* SCK low, a pulse of RESET, then RESET held while the chip wakes up; then
   Programming Enable until the chip echoes its second byte. A chip out of
   step with the bytes gets one more SCK pulse after each failed try. */
static int enable_programming(void) {
    set_mosi(0);
    write_control(SCK_LOW | RESET_HIGH);
    write_control(SCK_LOW);
    wait_us(RESET_US);
    for (int attempt = 0; attempt < 32; attempt++) {
        unsigned char echo = 0;
        instruction(0xAC, 0x53, 0x00, 0x00, &echo);
        if (echo == 0x53)
            return 1;
        set_sck(1);
        set_sck(0);
    }
    return 0;
}

static unsigned read_word(unsigned address) {
    unsigned char high = (unsigned char)(address >> 8), low = (unsigned char)address;
    return instruction(0x20, high, low, 0x00, NULL) |
           (unsigned)instruction(0x28, high, low, 0x00, NULL) << 8;
}

static void write_word(unsigned address, unsigned word) {
    unsigned char high = (unsigned char)(address >> 8), low = (unsigned char)address;
    instruction(0x40, high, low, (unsigned char)word, NULL);
    wait_us(WRITE_US);
    instruction(0x48, high, low, (unsigned char)(word >> 8), NULL);
    wait_us(WRITE_US);
}

/* Erases the chip, writes the words from word 0 and reads them back: 0 when
   they all read back, 1 after a message. */
static int program(const unsigned* words, int count) {
    if (!enable_programming()) {
        fprintf(stderr, "dapa_client: the chip does not answer Programming Enable\n");
        return 1;
    }
    printf("Device codes: %02x %02x %02x\n", instruction(0x30, 0x00, 0x00, 0x00, NULL),
           instruction(0x30, 0x00, 0x01, 0x00, NULL), instruction(0x30, 0x00, 0x02, 0x00, NULL));

    instruction(0xAC, 0x80, 0x00, 0x00, NULL);
    wait_us(ERASE_US);
    printf("Chip erased\n");

    for (int i = 0; i < count; i++)
        write_word((unsigned)i, words[i]);
    printf("Wrote %d words of program memory from word 0\n", count);

    int status = 0;
    for (int i = 0; i < count; i++) {
        unsigned read = read_word((unsigned)i);
        if (read != words[i]) {
            fprintf(stderr, "dapa_client: word %d reads %04x, not %04x\n", i, read, words[i]);
            status = 1;
        }
    }
    if (status == 0)
        printf("Verified %d words\n", count);
    return status;
}

int main(int argc, char** argv) {
    unsigned words[MAX_WORDS];
    int count = argc - 1;
    if (count < 1 || count > MAX_WORDS) {
        fprintf(stderr, "usage: dapa_client WORD...   (1 to %d words in hex)\n", MAX_WORDS);
        return 1;
    }
    for (int i = 0; i < count; i++) {
        char* end;
        unsigned long word = strtoul(argv[i + 1], &end, 16);
        if (*argv[i + 1] == '\0' || *end != '\0' || word > 0xFFFF) {
            fprintf(stderr, "dapa_client: %s is not a word in hex\n", argv[i + 1]);
            return 1;
        }
        words[i] = (unsigned)word;
    }

    port = open("/dev/parport0", O_RDWR);
    if (port < 0)
        fail("/dev/parport0");
    if (ioctl(port, PPEXCL) != 0 || ioctl(port, PPCLAIM) != 0)
        fail("claiming /dev/parport0");
    int status = program(words, count);
    write_control(SCK_LOW | RESET_HIGH); /* RESET released: the chip runs */
    if (ioctl(port, PPRELEASE) != 0 || close(port) != 0)
        fail("releasing /dev/parport0");
    return status;
}
