// SPDX-License-Identifier: GPL-3.0-or-later
/* Says "hello" on the serial line, then sends back every byte it receives.
 *
 * Chip: ATmega8 on its factory clock, the internal RC oscillator at 1 MHz.
 * Serial line: 9600 baud, 8 data bits, no parity, 1 stop bit, on TXD (PD1,
 * pin 3 of the DIP-28 package) and RXD (PD0, pin 2), through a level
 * shifter to the PC's serial port.
 */
#define F_CPU 1000000UL
#define BAUD 9600
#include <avr/io.h>
#include <util/setbaud.h>

static void send(char c) {
    while (!(UCSRA & (1 << UDRE))) {
    }
    UDR = c;
}

int main(void) {
#if USE_2X
    UCSRA = 1 << U2X;
#endif
    UBRRH = UBRRH_VALUE;
    UBRRL = UBRRL_VALUE;
    UCSRC = (1 << URSEL) | (1 << UCSZ1) | (1 << UCSZ0); /* 8 data bits, 1 stop bit */
    UCSRB = (1 << RXEN) | (1 << TXEN);
    for (const char* p = "hello\n"; *p != '\0'; ++p)
        send(*p);
    for (;;) {
        while (!(UCSRA & (1 << RXC))) {
        }
        send(UDR);
    }
}
