#!/usr/bin/env python3
"""Writes the Windows-1251 "instruments.cfg" fixtures of the hardware tests."""
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

FIXTURES = {
    # Every section and key form of a good configuration.
    "full.cfg": r"""; a tester with every kind of section
[COMMON]
VALUE_DIGITS = 5
SKIP_CHECK_FW = 1
NEW_STEP_NAMES = 1
PARAZIT_C = 2e-12
MAX_RIZ_CHAINS = 12
EXT_HV_VOLT = 500
EXT_HV_VOLT_DC = 700
CHK6483_CONFIG = 1
CHK6483_IS = 1
CHK6483_IS_MODE = 2
CHK6483_RELAYS = 1
STATE_INSTR = LEDS
STATE_LINE = 3
STATE_PASS = 2
MAX_R_RANGE = 1e6
MIN_R_IDC = 0.001
PRIZ_I_ENA = 0
MAX_PRIZ_XIDC = 5

[POPUP]
AFIND = 1
OBR = 1

[METROLOGY]
FILE = first.dll
FILE2 = second.dll
FILE3 = third.dll

[POSPRINTER]
NAME = Чековый принтер

[OPTSTEPS]
TAG1 = testr
ENA1 = 1
TAG2 = testr
ENA2 = 0
TAG3 = testkz

[VXICONFIG]
MF1_LA = 0x10
MF1_INTF = 1
MF2_LA = 20

[XCOMM]
USE_XCOMM = 1
XCOMM_LCR = 3
XCOMM_DOOR_MSG = Закройте\nдверь \"А\"

[MODE6483]
R = 1
RIZ = 0
LS = 0

[DEFAULT]
R_APER = 20
RIZ_APER = 0.5
C_APER = 1.0001
PNP_I = 5
RIZ_RIZE = 1
RIZ_RISE = 2
PRIZ_FALADD = 0.3

[INSTR1]
TYPENAME = VQ6483VXI
MODEL = VQ6483VXI
NODRIVER = 1
IS_UseChans = 3
SubBlock = основной блок
P1 = MAIN 2: 5
P1ID = Коммутатор
P1NCHANS = 8
P1C1 = X1:1-4
P1C2 = X2:A-C,нет
P1LIM1_1 = (500) 1-4 ; кабель
P1LIM1_2 = (500.0) 5
P1LIM2_1 = (250) 2, 4 - 5

[INSTR2]
TYPENAME = ASPEL
MODEL = ASPEL
NODRIVER = 1
INTF = GPIB
P1 = CMD1 GPIB0::5::INSTR
P1ID = Команды
P1NCHANS = 4
P1NLINES = 3
P1LINES = 5, 7 9
P1C1 = X1:1,X1:2,K1,K2

[INSTR3]
TYPENAME = LEDCTRL
MODEL = LEDCTRL
NODRIVER = 1
INTF = TCPIP
P1 = LEDS STATIC TCPIP::10.0.0.5::5025::SOCKET
P1ID = Индикаторы
P1NCHANS = 2
P1C1 = L1,L2

[INSTR4]
TYPENAME = POWER
MODEL = PS
NODRIVER = 1
INTF = USB
POWER_ON = OUTP ON,(@%d)
POWER_VOLT = VOLT
P1 = PS1 PLACEID=PS-1, ADDRID=0x10 SWITCHID=3
P1ID = Источник

[INSTR5]
TYPENAME = BELVO
MODEL = BELVO
NODRIVER = 1
BASE = 1
INTF = TCPIP
P1 = CAR NOADDRESS
P1ID = Носитель

[INSTR6]
TYPENAME = DOREK8A
MODEL = D8A
NODRIVER = 1
MEZ = 1
P1 = M1 CAR : 3
P1ID = АЦП

[INSTR7]
TYPENAME = BU6483L
MODEL = BU
Driver = BU6483L
INTF = ASRL
CRUN = 1
CPASS = 2
BPER1 = 5
BPER1NAME = Пуск
BPER3 = 7
P1 = BU ASRL1::INSTR
P1ID = Пульт

[INSTR9]
TYPENAME = ASPEL
MODEL = ASPEL
NODRIVER = 1
P1 = LOST 1:9
P1ID = never read
""",
    # Broken entries: every error the loader reports, loading going on.
    "errors.cfg": r"""[COMMON]
STATE_INSTR = NOBODY

[INSTR1]
TYPENAME = VQ6483VXI
MODEL = VQ6483VXI
NODRIVER = 1
P1 = BAD 16:1
P1ID = frame 16
P1NCHANS = 2
P2 = NOID 1:2
P3 = SHORT 1:3
P3ID = short
P3NCHANS = 6
P3C1 = A1,A2
P4 = OVER 1:4
P4ID = over
P4NCHANS = 2
P4C1 = X1:1-3
P5 = DUP 1:5
P5ID = dup
P5NCHANS = 3
P5C1 = A,B
P5C2 = a
P5LIM1_1 = (x) 1
P5LIM2_1 = (5) 4
P6 = GOOD 1:6
P6ID = good
P6NCHANS = 1
P6C1 = G1

[INSTR2]
TYPENAME = PANEL
NODRIVER = 1
INTF = USB
P1 = PANEL1 USB0::1::INSTR
P1ID = no model

[INSTR3]
TYPENAME = MODULE
MODEL = MODULE
Driver = nolib_32.dll
Prefix = nolib
INTF = GPIB
P1 = MOD1 GPIB0::1::INSTR
P1ID = missing library

[INSTR4]
TYPENAME = MODULE2
MODEL = MODULE2
INTF = GPIB
P1 = MOD2 GPIB0::2::INSTR
P1ID = no prefix

[INSTR5]
TYPENAME = POWER
MODEL = PS
NODRIVER = 1
INTF = USB
POWER_ON = OUTP %d
POWER_VOLT = VOLT %s
POWER_CURR = CURR %n
P1 = PS1 PLACEID=
P1ID = empty place

[INSTR6]
TYPENAME = METER
MODEL = METER
Driver = MESSAGEBASED
INTF = TCPIP
CMD1 = VOLT, (1) = VOLT %g $1 1000
CMD2 = NAME = NAME %s $1
P1 = MB1 TCPIP::10.0.0.9::INSTR
P1ID = bad template

[INSTR7]
TYPENAME = METER2
MODEL = METER2
Driver = MESSAGEBASED
INTF = TCPIP
MEAS1_CMD = MEAS?
MEAS1_FMT = %lf%n $1
P1 = MB2 TCPIP::10.0.0.10::INSTR
P1ID = bad scan

[INSTR8]
TYPENAME = DOREK8B
MODEL = D8B
NODRIVER = 1
MEZ = 1
P1 = EARLY LATER : 2
P1ID = carrier comes later

[INSTR9]
TYPENAME = BELVO
MODEL = BELVO
NODRIVER = 1
BASE = 1
P1 = LATER NOADDRESS
P1ID = late carrier
P2 = FAR 20:1
P2ID = far

[INSTR10]
TYPENAME = GURON24
MODEL = GURON24
NODRIVER = 1
P2 = NOP1 1:1
""",
    # Readable, but without instruments.
    "empty.cfg": "; nothing here\n[COMMON]\nVALUE_DIGITS = 4\n",
    # A gap in the numbers ends the scan; the unnumbered section comes first.
    "gaps.cfg": r"""[INSTR]
TYPENAME = VQ6483VXI
MODEL = VQ6483VXI
NODRIVER = 1
P1 = FIRST 1:1
P1ID = unnumbered
P1NCHANS = 1
P1C1 = A

[INSTR1]
TYPENAME = STERNLOOM
MODEL = SL
NODRIVER = 1
P1 = ONE 1:2
P1ID = one
P1NCHANS = 2
P1C1 = B1,B2

[INSTR3]
TYPENAME = ASPEL
MODEL = ASPEL
NODRIVER = 1
P1 = THREE 1:3
P1ID = three
""",
}


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, text in FIXTURES.items():
        data = text.replace("\n", "\r\n").encode("cp1251")
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
