/* A PELTIS power supply for the tests, served by libmodbus itself on the
 * master side of a pseudo-terminal: the system under test opens the slave
 * side as its serial port. Prints "PTY <slave path>" first, then after every
 * request that changed a holding register "STATE out=<201> u=<210> i=<208>
 * f=<212>" (the floats as written, low word first).
 *
 * Usage: modbus_peer [ignore-n-requests [after-serving-k [slave]]]: the n
 * requests that follow the first k served go unanswered; slave is the
 * address it answers as (16, the PELTIS address, when not given).
 * Register map (protocol addresses): 100 frame address, 101.. the model text
 * (two characters a register, high byte first), 151-152 the serial number,
 * 201 the output control word, 208-217 current, voltage, frequency set and
 * measured values. The measured voltage and current follow the set ones
 * while the output is on (201 == 1).
 */
#include <errno.h>
#include <modbus/modbus.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static float get_float(const uint16_t* regs) {
    uint32_t bits = (uint32_t)regs[0] | ((uint32_t)regs[1] << 16);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

static void set_float(uint16_t* regs, float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    regs[0] = (uint16_t)(bits & 0xFFFF);
    regs[1] = (uint16_t)(bits >> 16);
}

int main(int argc, char** argv) {
    int ignore = argc > 1 ? atoi(argv[1]) : 0;
    int serveFirst = argc > 2 ? atoi(argv[2]) : 0;
    int slaveId = argc > 3 ? atoi(argv[3]) : 16;
    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, NULL, NULL) != 0) return 1;
    struct termios t;
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);

    modbus_t* ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    modbus_mapping_t* map = modbus_mapping_new(0, 0, 300, 0);
    if (!ctx || !map) return 1;
    modbus_set_slave(ctx, slaveId);
    modbus_set_socket(ctx, master);

    uint16_t* r = map->tab_registers;
    r[100] = 7;
    const char model[] = "PELTIS PSU-60";
    for (size_t i = 0; i < sizeof model - 1; i += 2)
        r[101 + i / 2] = (uint16_t)(((unsigned char)model[i] << 8) | (unsigned char)model[i + 1]);
    r[151] = 0x3039; /* 12345 */
    r[152] = 0;
    printf("PTY %s\n", name);
    fflush(stdout);

    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        int n = modbus_receive(ctx, query);
        if (n == -1 && errno != EMBBADCRC && errno != ETIMEDOUT) {
            if (errno == EIO) { usleep(10000); continue; } /* the port is not open yet */
            continue;
        }
        if (n <= 0) continue;
        if (serveFirst > 0) {
            --serveFirst;
        } else if (ignore > 0) {
            --ignore;
            continue;
        }
        uint16_t before[300];
        memcpy(before, r, sizeof before);
        modbus_reply(ctx, query, n, map);
        const int on = r[201] == 1;
        set_float(&r[216], on ? get_float(&r[210]) : 0.0f);
        set_float(&r[214], on ? get_float(&r[208]) : 0.0f);
        if (memcmp(before, r, sizeof before) != 0) {
            printf("STATE out=%u u=%.3f i=%.3f f=%.3f\n", r[201], get_float(&r[210]), get_float(&r[208]),
                   get_float(&r[212]));
            fflush(stdout);
        }
    }
}
