// Firmware update of the LXI meter: the newest image beside the program is
// compared with the meter's version and, when the operator agrees, written
// into the meter over VISA, block by block through its temporary flash area
// where the meter knows it, else in one direct rewrite.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "platform/visa/visa.h"

// Decides whether the meter needs new firmware and installs it. CheckInstrFirmware picks the
// highest-numbered image, takes the meter's version from its identification answer and, on a yes,
// passes the path to UpgradeFirmware. That reads and checks the whole file before it sends the
// meter anything, erases the temporary area, writes and reads back each block, and only then
// orders the copy into place. Results are kept in the shared FirmwareDescr, whose version and path
// fields are cleared at the start of a check.
FirmwareDescr CudraFirmware = {"CUDRA", "KORVANT,OMRIKLXI", "omriklxifw", "", "", 0, "", 0, "",
                               0x08000000u, 0x080A0000u};

namespace {

constexpr uint32_t kBlock = 4096;
// The last block is written whole, so it can pass the rounded size too. Worst case: 4097 bytes
// round to 5120 and go out as two blocks up to 8192, 4095 bytes past the file. A larger kBlock
// needs more room here.
constexpr size_t kImageSlack = 4224;  // room beyond the file for the rounded size
constexpr uint32_t kTimeoutMs = 2000;

uint32_t Word(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A Cortex-M program image: stack pointer in RAM, reserved vectors zero, the
// interrupt vectors in flash with one default handler used many times.
bool LooksLikeFirmware(const uint8_t* d, long size) {
    // Must stay first: ReadFirmwareImage loads nothing from a shorter file and passes an empty
    // buffer. It also covers the reads below, which end at 0x40 + 4 * 90 = 424 bytes.
    if (size < 1024) return false;
    if (Word(d + 0x20) || Word(d + 0x24) || Word(d + 0x28)) return false;
    const uint32_t sp = Word(d);
    if (sp < 0x10000000u || sp > 0x10020000u) return false;
    std::vector<uint32_t> vectors;
    for (int k = 0; k < 90; ++k) vectors.push_back(Word(d + 0x40 + 4 * k));
    int most = 0;
    for (uint32_t v : vectors) {
        if (!v) continue;
        if (v < 0x08000000u || v > 0x08010000u) return false;
        most = std::max(most, int(std::count(vectors.begin(), vectors.end(), v)));
    }
    // At least 31 of the 90 vectors must share one address; an image with so many interrupts in
    // use that no address comes up 31 times is refused.
    return most >= 31;
}

uint32_t RoundedSize(long size) { return (uint32_t(size) + 1023u) / 1024u * 1024u; }

std::string StatusDesc(uint32_t session, ViStatus status) {
    char desc[512] = "";
    viStatusDesc(session, status, desc);
    return desc;
}

// The first number of a file name (its digits), 0 when it has none.
int32_t NameVersion(const char* name) {
    const char* p = name;
    while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    int64_t v = 0;
    // Ends after nine significant digits at most, so the largest result, 999999999, fits int32_t.
    // A name like fw312b7.bin gives 312.
    for (; std::isdigit(static_cast<unsigned char>(*p)) && v < 100000000; ++p) v = v * 10 + (*p - '0');
    return int32_t(v);
}

// The meter's version on the file's scale: hundredths of the first number.
int32_t TextVersion(const char* text) {
    // "2.5" gives 250, "2.05" gives 205 and "3" gives 300: a missing decimal counts as zero, and
    // decimals after the second are ignored.
    int64_t major = 0;
    const char* p = text;
    for (; std::isdigit(static_cast<unsigned char>(*p)) && major < 10000000; ++p) major = major * 10 + (*p - '0');
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    int frac = 0;
    if (*p == '.') {
        ++p;
        for (int k = 0; k < 2; ++k) {
            frac *= 10;
            if (std::isdigit(static_cast<unsigned char>(*p))) frac += *p++ - '0';
        }
    }
    return int32_t(major * 100 + frac);
}

std::string DigitsAt(const char*& p) {
    std::string s;
    while (std::isdigit(static_cast<unsigned char>(*p))) s += *p++;
    return s;
}

// Compares digit runs as whole numbers (leading zeros ignored).
int CompareNumbers(std::string a, std::string b) {
    auto strip = [](std::string& s) {
        size_t k = s.find_first_not_of('0');
        s = k == std::string::npos ? std::string() : s.substr(k);
    };
    strip(a);
    strip(b);
    // Without leading zeros the longer run is the larger number, and equal lengths compare as
    // text. "007" against "12" is one digit against two, hence -1. No length can overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

int32_t SetAttr(uint32_t session, ViAttr attr, ViAttrState value) {
    return viSetAttribute(session, attr, value);
}

int32_t ReadExact(uint32_t session, uint8_t* buf, uint32_t n, uint32_t* got) {
    *got = 0;
    // An answer may come in several pieces. The count is updated before the status is tested, so
    // *got is right after a failure too.
    while (*got < n) {
        ViUInt32 cnt = 0;
        ViStatus st = viRead(session, buf + *got, n - *got, &cnt);
        *got += cnt;
        if (st < 0) return st;
        // A read that succeeds with no bytes would otherwise repeat forever.
        if (cnt == 0) return VI_ERROR_IO;
    }
    return VI_SUCCESS;
}

}  // namespace

int CompareFirmwareVersions(const char* a, const char* b) {
    const char* p = a ? a : "";
    const char* q = b ? b : "";
    if (int c = CompareNumbers(DigitsAt(p), DigitsAt(q))) return c;
    // The digits after the first '.' are hundredths and below.
    std::string fa, fb;
    if (*p == '.') ++p, fa = DigitsAt(p);
    if (*q == '.') ++q, fb = DigitsAt(q);
    // Zeros are added on the right: 2.5 against 2.12 compares 50 with 12 and is newer, while 2.5
    // equals 2.50. At equal length, text order is number order.
    const size_t w = std::max(fa.size(), fb.size());
    fa.resize(w, '0');
    fb.resize(w, '0');
    if (int c = fa.compare(fb)) return c < 0 ? -1 : 1;
    // Any further parts, number by number.
    while (*p == '.' || *q == '.') {
        // Each round passes at least one dot, so the loop ends. A missing part counts as 0: 1.20
        // equals 1.20.0 but is older than 1.20.3.
        std::string na, nb;
        if (*p == '.') ++p, na = DigitsAt(p);
        if (*q == '.') ++q, nb = DigitsAt(q);
        if (int c = CompareNumbers(na, nb)) return c;
    }
    return 0;
}

std::string FwWriteHeader(const char* command, uint32_t address, uint32_t count) {
    char tail[80];
    const int digits = std::snprintf(nullptr, 0, "%u", count);
    std::snprintf(tail, sizeof tail, "0x%08X,%u,#%d%u", address, count, digits, count);
    std::string head = std::string(command) + " ";
    // Spaces after the command bring the header to a multiple of four, so the data starts on a
    // four-byte boundary of the message. FLASH:REWRITE2 with 51200 bytes has 15 + 24 = 39
    // characters and gets one space; the outer % 4 adds none when the length already fits.
    const size_t len = head.size() + std::strlen(tail);
    head.append((4 - len % 4) % 4, ' ');
    return head + tail;
}

// Returns the file's size without the filler, 0 after a broken read and -1 for other failures. A
// failure has been shown to the operator by then, and *image changes only on success.
long ReadFirmwareImage(const char* path, std::vector<uint8_t>* image) {
    long size = 0;
    if (GetFileSize(path, &size) != 0 || size < 0) {
        MsgBoxError("Ошибка открытия файла");
        return -1;
    }
    const int fd = OpenFile(path, VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_BINARY);
    if (fd < 0) {
        MsgBoxError("Ошибка открытия файла");
        return -1;
    }
    std::vector<uint8_t> data;
    if (size >= 1024) {
        data.assign(size_t(size) + kImageSlack, 0xFF);  // erased flash reads 0xFF
        long got = 0;
        while (got < size) {
            const int n = ReadFile(fd, reinterpret_cast<char*>(data.data()) + got,
                                   int(std::min<long>(size - got, 1 << 20)));
            if (n <= 0) break;
            got += n;
        }
        if (got != size) {
            CloseFile(fd);
            MsgBoxError("Ошибка чтения файла");
            return 0;
        }
    }
    CloseFile(fd);
    if (!LooksLikeFirmware(data.data(), size)) {
        MsgBoxError("%s\nне является прошивкой инструмента!!!", path);
        return -1;
    }
    *image = std::move(data);
    return size;
}

// The answer is a block: '#', one digit d, d length digits, then the data, so #44096 announces
// 4096 bytes. buffer must hold count bytes; after a shorter answer the rest stays zero and *got
// tells the length.
int32_t FwMemRead(uint32_t session, uint32_t address, uint32_t count, uint8_t* buffer, uint32_t* got) {
    *got = 0;
    viClear(session);
    if (viPrintf(session, "MEMREAD? 0x%08X,0x%08X\n", address, count) < 0) return ViStatus(0xBFFF0038);
    std::memset(buffer, 0, count);
    // Data bytes may equal the termination character, which would end a read early. From here
    // errors are carried in st instead of returning, so that the setting is restored below.
    SetAttr(session, VI_ATTR_TERMCHAR_EN, VI_FALSE);
    uint8_t head[16];
    uint32_t n = 0;
    ViStatus st = ReadExact(session, head, 2, &n);
    if (st >= 0 && head[0] != '#') st = ViStatus(0xBFFF003E);
    if (st >= 0) {
        const int d = std::isdigit(head[1]) ? head[1] - '0' : 0;
        uint8_t digits[10] = {};
        if (d > 0) st = ReadExact(session, digits, uint32_t(d), &n);
        uint64_t len = 0;
        for (int k = 0; st >= 0 && k < d; ++k) {
            if (!std::isdigit(digits[k])) {
                st = ViStatus(0xBFFF003E);
                break;
            }
            len = len * 10 + (digits[k] - '0');
        }
        if (st >= 0 && len > 0) {
            st = ReadExact(session, buffer, uint32_t(std::min<uint64_t>(len, count)), got);
            // What does not fit is read and dropped.
            for (uint64_t rest = len > count ? len - count : 0; st >= 0 && rest > 0; --rest) {
                uint8_t drop;
                st = ReadExact(session, &drop, 1, &n);
            }
        }
    }
    SetAttr(session, VI_ATTR_TERMCHAR_EN, VI_TRUE);
    return st;
}

int FwVerifyBlock(uint32_t session, const uint8_t* data, uint32_t address, uint32_t count) {
    ShowStatus("Сравнение РПЗУ %d байт по адресу %08X...", int(count), address);
    std::vector<uint8_t> back(count);
    // A mismatch gets a second read, so one disturbed transfer does not condemn a good block; a
    // failed transfer ends the check at once.
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t got = 0;
        if (FwMemRead(session, address, count, back.data(), &got) < 0) {
            MsgBoxError("Ошибка сравнения данных РПЗУ!\n\nОшибка ввода/вывода");
            return -1;
        }
        if (std::memcmp(back.data(), data, count) == 0) {
            ShowStatus("Сравнение РПЗУ %d байт по адресу %08X...OK", int(count), address);
            return 0;
        }
    }
    // Finds the first differing word in steps of four: with a difference only at byte 10 the loop
    // stops at 8, and the message shows bytes 8 to 11.
    uint32_t at = 0;
    while (at + 4 <= count && std::memcmp(back.data() + at, data + at, 4) == 0) at += 4;
    uint8_t w[4] = {}, r[4] = {};
    std::memcpy(w, data + at, std::min<uint32_t>(4, count - at));
    std::memcpy(r, back.data() + at, std::min<uint32_t>(4, count - at));
    MsgBoxError(
        "Ошибка записи РПЗУ!\n\nНеверно записанные данные!!!\nсмещение 0x%08X,\n    записано  0x%08X\n    прочитано 0x%08X",
        address + at, Word(w), Word(r));
    return -1;
}

int FwWriteTempBlock(uint32_t session, FirmwareDescr* descr, const uint8_t* image, uint32_t offset,
                     uint32_t count) {
    const std::string head = FwWriteHeader("FLASH:TEMP:WRITE2", offset, count);
    std::vector<uint8_t> msg(head.begin(), head.end());
    // Header and data go out in one write, because the end of a message would finish the command
    // before its data.
    msg.insert(msg.end(), image + offset, image + offset + count);
    ShowStatus("Запись в промежуточное РПЗУ %d байт по смещению %08X...", int(count), offset);
    SetAttr(session, VI_ATTR_TMO_VALUE, kTimeoutMs);
    SetAttr(session, VI_ATTR_TERMCHAR_EN, VI_FALSE);
    ViUInt32 written = 0;
    const ViStatus st = viWrite(session, msg.data(), ViUInt32(msg.size()), &written);
    SetAttr(session, VI_ATTR_TERMCHAR_EN, VI_TRUE);
    std::string error;
    if (st < 0) {
        error = StatusDesc(session, st);
    } else {
        Delay(0.1 + double(count / 16384));
        char answer[256] = "";
        // The write status says only that the bytes were sent. Whether the meter accepted them
        // comes from *ERR?, where a leading 0 means no error.
        const ViStatus q = viQueryf(session, "*ERR?\n", "%255t", answer);
        if (q < 0) error = StatusDesc(session, q);
        else if (answer[0] != '0') {
            error = answer;
            while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
        }
    }
    if (error.empty())
        ShowStatus("Запись в промежуточное РПЗУ %d байт по смещению %08X...OK", int(count), offset);
    else
        MsgBoxError("%s\n\n%s", "Ошибка записи в промежуточное РПЗУ!", error.c_str());
    // A block whose write was refused may still stand right in the area: the
    // read-back decides.
    return FwVerifyBlock(session, image + offset, descr->tempBase + offset, count);
}

int32_t FwRewriteAll(uint32_t session, const uint8_t* image, uint32_t address, uint32_t size) {
    // Here the image goes straight over the firmware in place and is not read back; the result is
    // the status of the transfer alone.
    const std::string head = FwWriteHeader("FLASH:REWRITE2", address, size);
    std::vector<uint8_t> msg(head.begin(), head.end());
    msg.insert(msg.end(), image, image + size);
    ShowStatus("Запись в РПЗУ %d байт по адресу %08X...", int(size), address);
    SetAttr(session, VI_ATTR_TMO_VALUE, kTimeoutMs);
    SetAttr(session, VI_ATTR_TERMCHAR_EN, VI_FALSE);
    ViUInt32 written = 0;
    const ViStatus st = viWrite(session, msg.data(), ViUInt32(msg.size()), &written);
    SetAttr(session, VI_ATTR_TERMCHAR_EN, VI_TRUE);
    if (st < 0) MsgBoxError("%s", StatusDesc(session, st).c_str());
    return st;
}

int UpgradeFirmware(uint32_t session, FirmwareDescr* descr, const char* path) {
    std::vector<uint8_t> image;
    const long size = ReadFirmwareImage(path, &image);
    if (size < 1) return -1;
    const uint32_t rounded = RoundedSize(size);
    // The device clear doubles as a test of the connection before anything is erased.
    if (session == 0 || viClear(session) < 0) {
        MsgBoxError("Ошибка ввода/вывода!");
        return -1;
    }
    struct WaitCursor {
        WaitCursor() { SetWaitCursor(1); }
        ~WaitCursor() { SetWaitCursor(0); }
    } wait;
    ShowStatus("Стирание промежуточного РПЗУ...");
    // A failure here is told too: the operator must know the meter kept its firmware.
    ViStatus st = viPrintf(session, "FLASH:TEMP:ERASE %d\n", int(rounded));
    if (st >= 0) Delay(3.0);
    char answer[256] = "";
    if (st >= 0) st = viQueryf(session, "*ERR?\n", "%255t", answer);
    if (st < 0) {
        MsgBoxError("%s", StatusDesc(session, st).c_str());
        return -1;
    }
    // The reply to the erase command is the test for a temporary area: anything but a leading 0
    // selects the direct rewrite.
    const bool knowsTemp = answer[0] == '0';
    ShowStatus("Стирание промежуточного РПЗУ......");
    if (knowsTemp) {
        // For 5120 bytes the offsets are 0 and 4096, and the second block runs to 8192 with 0xFF
        // filler from the image's spare room. The first bad block returns before the copy command,
        // so the firmware in place is not overwritten.
        for (uint32_t offset = 0; offset < rounded; offset += kBlock)
            if (FwWriteTempBlock(session, descr, image.data(), offset, kBlock) != 0) return -1;
        ShowStatus("Перезапись прошивки из промежуточного РПЗУ по месту...");
        // Only a copy the meter took counts as a rewrite.
        st = viPrintf(session, "FLASH:TEMP:FIRMWARE %d\n", int(rounded));
        if (st < 0) {
            MsgBoxError("%s", StatusDesc(session, st).c_str());
            return -1;
        }
    } else if (FwRewriteAll(session, image.data(), descr->flashBase, rounded) < 0) {
        return -1;
    }
    Delay(5.0);
    // Needed before the popup, since the destructor runs only after the operator has closed it.
    SetWaitCursor(0);
    ShowStatus("OK");
    MessagePopup("ВНИМАНИЕ!",
                 "После перезаписи прошивки инструмент перезагружеатся,\nпоэтому необходимо выйти из "
                 "программы и зайти вновь!");
    return 0;
}

// Returns -1 when no comparison is possible, 0 for equal versions, 1 when the operator declines, 2
// when the meter is newer, 3 after an upgrade and 4 after a failed one.
int CheckInstrFirmware(uint32_t session, FirmwareDescr* descr) {
    descr->folder[0] = descr->filePath[0] = 0;
    descr->fileVersion = descr->meterVersion = 0;
    descr->fileVersionText[0] = descr->meterVersionText[0] = 0;
    ViUInt16 intf = 0;
    if (viGetAttribute(session, VI_ATTR_INTF_TYPE, &intf) == VI_SUCCESS && intf == VI_INTF_VXI) return -1;

    // The newest image of the folder beside the program; the current folder
    // is left alone (the shell has set it for the program's files).
    char program[MAX_PATHNAME_LEN] = "";
    GetModuleFileName(nullptr, program, sizeof program);
    char* cut = std::max(std::strrchr(program, '/'), std::strrchr(program, '\\'));
    if (cut) *cut = 0;
    std::snprintf(descr->folder, sizeof descr->folder, "%s/%s", program, descr->folderName);
    char pattern[MAX_PATHNAME_LEN + 8], name[MAX_FILENAME_LEN];
    std::snprintf(pattern, sizeof pattern, "%s/*.bin", descr->folder);
    for (int r = GetFirstFile(pattern, 1, 1, 1, 1, 1, 0, name); r == 0; r = GetNextFile(name)) {
        const int32_t v = NameVersion(name);
        const std::string path = std::string(descr->folder) + "/" + name;
        // Starting from 0, a name without a number never wins, and of two equal numbers the first
        // found stays. A path too long for filePath is passed over rather than cut.
        if (v > descr->fileVersion && path.size() < sizeof descr->filePath) {
            descr->fileVersion = v;
            std::memcpy(descr->filePath, path.c_str(), path.size() + 1);
        }
    }
    if (descr->fileVersion <= 0) return -1;
    // 305 becomes 3.05; without the two-digit padding it would read as 3.5.
    std::snprintf(descr->fileVersionText, sizeof descr->fileVersionText, "%d.%02d", descr->fileVersion / 100,
                  descr->fileVersion % 100);

    char idn[256] = "";
    // The lock keeps other sessions from slipping a command between question and answer. It is
    // released before the status is tested, so no return leaves it held.
    if (viLock(session, VI_EXCLUSIVE_LOCK, kTimeoutMs, VI_NULL, VI_NULL) < 0) return -1;
    const ViStatus q = viQueryf(session, "*IDN?\n", "%255t", idn);
    viUnlock(session);
    if (q < 0) return -1;
    if (std::strncmp(idn, descr->idnPrefix, std::strlen(descr->idnPrefix)) != 0) return -1;
    const char* p = idn;
    // The version is the fourth field: in maker,model,serial,2.05 the step after the third comma
    // leaves p on the 2.
    for (int commas = 0; commas < 3; ++p)
        if (!*p) return -1;
        else if (*p == ',') ++commas;
    size_t n = 0;
    while (n + 1 < sizeof descr->meterVersionText && (std::isdigit(static_cast<unsigned char>(p[n])) || p[n] == '.'))
        ++n;
    std::memcpy(descr->meterVersionText, p, n);
    descr->meterVersionText[n] = 0;
    descr->meterVersion = TextVersion(descr->meterVersionText);

    if (std::strcmp(descr->meterVersionText, descr->fileVersionText) == 0) return 0;
    // Texts that differ can still be equal versions, such as 2.5 and 2.50; those reach the final
    // return 0.
    const int order = CompareFirmwareVersions(descr->meterVersionText, descr->fileVersionText);
    if (order < 0) {
        if (!MsgBoxYesNo("Версия встроенного ПО данного %s (%s) более старая,\nчем поставленная с данной "
                         "программой (%s).\n\nОбновить встроенное ПО?)",
                         descr->displayName, descr->meterVersionText, descr->fileVersionText))
            return 1;
        return UpgradeFirmware(session, descr, descr->filePath) == 0 ? 3 : 4;
    }
    if (order > 0) {
        // Told in the status line only, on one line: nothing needs doing now.
        char text[512];
        std::snprintf(text, sizeof text,
                      "Версия встроенного ПО данного %s (%s) более новая,\nчем поставленная с данным драйвером "
                      "(%s).\n\nПроверьте последние обновления ПО,\nвозможно вы его давно не обновляли",
                      descr->displayName, descr->meterVersionText, descr->fileVersionText);
        std::string line;
        for (const char* c = text; *c; ++c)
            if (*c != '\n') line += *c;
            else if (!line.empty() && line.back() != ' ') line += ' ';
        ShowStatus("%s", line.c_str());
        return 2;
    }
    return 0;
}

int CheckInstrFirmware(InstrRecord* instr) {
    if (!instr || !instr->session) return -1;
    int32_t meter = 0;
    // Attribute 50 supplies the session on which the meter itself is then queried; 0 means there
    // is none.
    if (vq6483_attr32_q(instr->session, 0, 50, &meter) != 0 || meter == 0) return -1;
    return CheckInstrFirmware(uint32_t(meter), &CudraFirmware);
}
