// Serial port numbers (COMn, ASRLn) and the device files they stand for.
//
// The settings file named by the environment variable QRX_SERIAL_MAP (else
// /etc/qrx6483/serialports.conf, when it exists) holds lines
//
//     # comment
//     3 = /dev/ttyUSB0        (also "COM3 = ..." or "ASRL3 = ...")
//     4 = none                (port 4 has no device)
//     default = none          (numbers not listed have no device)
//
// Numbers run from 1 to 256. A number that is not listed is /dev/ttyS(n-1)
// unless "default = none". Device paths must lie under /dev/, without "."
// or ".." parts; lines that break a rule are ignored.
#pragma once
#include <string>
#include <vector>

constexpr int kSerialPortMax = 256;

// The device file of port n, or "" when n has none.
std::string SerialDevicePath(int n) noexcept;

// The port numbers whose device files are present, ascending. A default
// /dev/ttySk whose UART the kernel reports as absent is left out.
std::vector<int> SerialPortNumbers() noexcept;
