// The log: any thread queues formatted lines, the main thread writes them to
// the protocol windows and the open protocol files, encoded where asked.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common.h"
#include "platform/rtf/richtext.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"

int32_t ProtocolLevel = 1;
int32_t LogFlags = 1;
int32_t SummaryOptions = 1;
int32_t LogSuppressed = 0;

FILE* RunProtocolFile = nullptr;
int32_t RunProtocolEncoded = 0;
FILE* SummaryFile = nullptr;
int32_t SummaryEncoded = 0;
FILE* FullSummaryFile = nullptr;
int32_t FullSummaryEncoded = 0;
FILE* AdminLogFile = nullptr;

ProtocolWindow ProtocolWindows[PROTOCOL_WINDOW_COUNT] = {};
TextCtrlRef FullProtocolView = {0, 0};

int32_t LogErrColor = RichTextColor(208, 0, 0);
int32_t LogErrBold = 0;
int32_t LogWarnColor = RichTextColor(224, 112, 0);
int32_t LogWarnBold = 0;

namespace {

constexpr size_t kFormatSize = 49152;
constexpr size_t kScratchSize = 65536;

struct LogLine {
    uint32_t threadId;
    int32_t level;
    LogLine* next;
    char text[1];  // NUL-terminated, with room for one added line feed
};

// The queue and its lock. The tail pointer keeps an append short however
// many lines wait for the main thread.
// A plain mutex taken with a try-loop rather than a timed mutex: the
// thread sanitizer does not see the clock-based wait (pthread_mutex_clocklock)
// that try_lock_for uses, and would then report races that are not there.
std::mutex g_lock;
LogLine* g_head = nullptr;
LogLine* g_tail = nullptr;
std::atomic<bool> g_blankLine{false};

constexpr auto kLockWait = std::chrono::milliseconds(1000);

// The lock within kLockWait, or false. It is held only for a few pointer
// moves, so a short pause between tries costs nothing.
bool LockQueue() {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (!g_lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// Each thread formats into a buffer of its own, so that any number of
// callers can format at the same moment. Plain bytes, never destroyed: an
// exit handler logs after the exiting thread's own objects are gone.
char* FormatBuffer() {
    thread_local char buffer[kFormatSize];
    return buffer;
}

// ---- the line transform --------------------------------------------------------
// Five frequent characters of report text trade places with five reserved
// control codes; then the byte's halves are exchanged and the mask applied.
// 'р' is the byte those two steps would make zero: it becomes the first code,
// and that code the byte that comes out as the mask, so no text byte ever
// turns into a zero byte and every byte comes back.
constexpr unsigned char kMask = 0x0F;
constexpr unsigned char kPlain[5] = {0xF0 /* р */, 0x50 /* P */, 0x20 /* blank */, 0xEE /* о */,
                                     0xE5 /* е */};
constexpr unsigned char kCode[5] = {0x11, 0x12, 0x13, 0x14, 0x15};

constexpr unsigned char Swap(unsigned char b) { return static_cast<unsigned char>((b << 4) | (b >> 4)); }

struct Tables {
    unsigned char enc[256];
    unsigned char dec[256];
};

constexpr Tables MakeTables() {
    unsigned char trade[256]{};
    for (int b = 0; b < 256; ++b) trade[b] = static_cast<unsigned char>(b);
    for (int i = 1; i < 5; ++i) {
        trade[kPlain[i]] = kCode[i];
        trade[kCode[i]] = kPlain[i];
    }
    trade[kPlain[0]] = kCode[0];
    trade[kCode[0]] = 0;  // comes out as the mask
    Tables t{};
    for (int b = 1; b < 256; ++b) t.enc[b] = static_cast<unsigned char>(Swap(trade[b]) ^ kMask);
    for (int b = 1; b < 256; ++b) t.dec[t.enc[b]] = static_cast<unsigned char>(b);
    return t;
}
constexpr Tables kTables = MakeTables();

constexpr bool EveryByteComesBack() {
    for (int b = 1; b < 256; ++b)
        if (kTables.enc[b] == 0 || kTables.dec[kTables.enc[b]] != b) return false;
    return true;
}
static_assert(EveryByteComesBack(), "an encoded line holds no zero byte and decodes to itself");

// ---- writing a line --------------------------------------------------------------

void WriteText(FILE* f, const char* text, size_t length) {
    if (f) std::fwrite(text, 1, length, f);  // the administration log's errors are its own
}

// ---- the run's record, written through -------------------------------------------

// A file of the run's record: the stream the log last saw, the path its owner
// gave, and whether it failed (then it takes no more: a record with a hole
// is no record).
struct RecordFile {
    FILE* stream = nullptr;
    std::string path;
    bool failed = false;
};
RecordFile g_record[3];
FILE** const kRecordFiles[3] = {&RunProtocolFile, &SummaryFile, &FullSummaryFile};
std::string g_loss;

// The file's record; one its owner closed or opened anew since starts clean.
RecordFile& RecordOf(int which) {
    RecordFile& r = g_record[which];
    if (r.stream != *kRecordFiles[which]) r = RecordFile{*kRecordFiles[which], std::string(), false};
    return r;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
}

// Why the file takes no more, in the operator's words.
std::string LossCause(const RecordFile& r, bool gone) {
    const std::string named = r.path.empty() ? std::string() : " (" + r.path + ")";
    if (gone) {
        if (!r.path.empty() && FileExists(FolderOf(r.path).c_str(), nullptr) <= 0)
            return "папка протокола удалена" + named;
        if (!r.path.empty() && FileExists(r.path.c_str(), nullptr) > 0) return "файл протокола заменен другим" + named;
        return "файл протокола удален" + named;
    }
    return FileErrorCauseText(SysLastFileErrorCause(r.path.empty() ? nullptr : r.path.c_str()), "ошибка записи файла") +
           named;
}

void RecordLost(RecordFile& r, bool gone) {
    r.failed = true;
    if (!g_loss.empty()) return;  // the operator was told of the first
    g_loss = "Протокол не записан: " + LossCause(r, gone) + ".";
    if (TerminationSignal.load()) {
        LogMsg(LOG_ERROR, "%s\n", g_loss.c_str());
        return;
    }
    ShowStatusError("%s", g_loss.c_str());
    if (WithoutHardware) LogMsg(LOG_ERROR, "%s\n", g_loss.c_str());
    CoreHooks.protocolLost(g_loss.c_str());
}

void WriteRecord(int which, const char* text, size_t length) {
    if (!*kRecordFiles[which]) return;
    RecordFile& r = RecordOf(which);
    if (r.failed) return;
    if (SysWriteStream(r.stream, text, length) != 0) RecordLost(r, false);
}

// Every file of the record that took lines: on the disk now, and still there.
void FlushRecord() {
    for (int which = 0; which < 3; ++which) {
        if (!*kRecordFiles[which]) continue;
        RecordFile& r = RecordOf(which);
        if (r.failed) continue;
        if (SysFlushStream(r.stream) != 0) RecordLost(r, false);
        else if (!r.path.empty() && SysStreamStillAtPath(r.stream, r.path.c_str()) == 0) RecordLost(r, true);
    }
}

int LevelColor(int level, int* bold) {
    if (level == LOG_ERROR) {
        *bold = LogErrBold ? 1 : 0;
        return LogErrColor;
    }
    if (level == LOG_WARNING) {
        *bold = LogWarnBold ? 1 : 0;
        return LogWarnColor;
    }
    *bold = 0;
    return RichTextColor(0, 0, 0);
}

// Appends at the end of a rich-text control in the level's colour.
void AppendRich(int panel, int control, const char* text, int level, bool styleWhenEmpty) {
    int bold = 0;
    int color = LevelColor(level, &bold);
    RichTextSetSelStart(panel, control, 9999999);
    int caret = 0;
    RichTextGetSelStart(panel, control, &caret);
    if (styleWhenEmpty && caret == 0) {
        // The first text sets the look of the whole view, the size included.
        RichTextSetSelText(panel, control, text);
        RichTextSetSelStart(panel, control, 0);
        RichTextSetSelLength(panel, control, 9999999);
        RichTextSetSelColor(panel, control, color);
        RichTextSetSelBold(panel, control, bold);
        RichTextSetSelFontSize(panel, control, RichTextFontSize(UiTextSize));
        RichTextSetSelStart(panel, control, 9999999);
        return;
    }
    RichTextSetSelColor(panel, control, color);
    RichTextSetSelBold(panel, control, bold);
    RichTextSetSelText(panel, control, text);
}

// A text control of either kind gets the line (with its line feed).
void AppendToWindow(int panel, int control, const char* text, size_t length, int level, bool styleWhenEmpty) {
    if (panel <= 0) return;
    if (IsRichTextCtrl(panel, control)) {
        AppendRich(panel, control, text, level, styleWhenEmpty);
        return;
    }
    std::string line(text, length > 0 ? length - 1 : 0);  // without its line feed
    InsertTextBoxLine(panel, control, -1, line.c_str());
}

void ScrollToEnd(int panel, int control) {
    if (panel <= 0 || IsRichTextCtrl(panel, control)) return;
    int lines = 0, visible = 0;
    if (GetNumTextBoxLines(panel, control, &lines) < 0) return;
    GetCtrlAttribute(panel, control, ATTR_VISIBLE_LINES, &visible);
    int first = lines - visible;
    SetCtrlAttribute(panel, control, ATTR_FIRST_VISIBLE_LINE, first > 0 ? first : 0);
}

}  // namespace

// ---- the encoding ------------------------------------------------------------------

int ScrambleLine(char* text) {
    size_t n = 0;
    for (; text[n]; ++n) text[n] = static_cast<char>(kTables.enc[static_cast<unsigned char>(text[n])]);
    return static_cast<int>(n) + 1;
}

int UnscrambleLine(char* text) {
    size_t start = std::strncmp(text, ENCODED_MARKER, ENCODED_MARKER_LEN) == 0 ? ENCODED_MARKER_LEN : 0;
    size_t n = 0;
    for (const char* p = text + start; *p; ++p, ++n)
        text[n] = static_cast<char>(kTables.dec[static_cast<unsigned char>(*p)]);
    text[n] = '\0';
    return static_cast<int>(n) + 1;
}

int IsEncodedFile(const char* path) {
    long size = QueryFileSize(path);
    if (size < 0) return -1;
    if (size < ENCODED_MARKER_LEN) return 0;
    FILE* f = SysFopen(path, "rb");
    if (!f) return -1;
    char head[ENCODED_MARKER_LEN];
    size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return got == sizeof head && std::memcmp(head, ENCODED_MARKER, ENCODED_MARKER_LEN) == 0 ? 1 : 0;
}

// ---- queueing --------------------------------------------------------------------------

void LogMsg(LogMsgLevel level, const char* format, ...) {
    if (LogSuppressed) return;
    char* text = FormatBuffer();
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, kFormatSize, format ? format : "", args);
    va_end(args);
    if (n < 0) text[0] = '\0';
    // A text longer than the buffer is cut to it.
    size_t length = std::strlen(text);
    bool folded = false;
    if (g_blankLine.load(std::memory_order_relaxed) && text[0] == '\n') {
        ++text;
        --length;
        folded = true;
    }
    if (SpyTrace) SpyTrace(32, "%s", text);
    if (!format || !*format) return;
    // Only a line feed, for an empty line that is there already.
    if (folded && length == 0) return;
    if (level == LOG_DETAIL && !(LogFlags & 4)) return;

    bool endsBlank = length >= 3 && text[length - 1] == '\n' && text[length - 2] == '\n';
    g_blankLine.store(endsBlank, std::memory_order_relaxed);

    auto* line = static_cast<LogLine*>(MemAlloc(MEM_HERE, offsetof(LogLine, text) + length + 2));
    if (!line) return;  // the text is lost, as nothing can be told
    line->threadId = GetCurrentThreadId();
    line->level = level;
    line->next = nullptr;
    std::memcpy(line->text, text, length + 1);

    if (!LockQueue()) {
        // The queue is never touched without the lock.
        MemFree(line);
        return;
    }
    if (g_tail) g_tail->next = line;
    else g_head = line;
    g_tail = line;
    g_lock.unlock();
}

void LogNotFound(const char* text) {
    LogMsg(LOG_TEXT, "\n");
    if (text && *text) LogMsg(LOG_TEXT, "%s", text);
    LogMsg(LOG_TEXT, "  %s не найдено.\n", FaultWords[2]);
    SetSleepPolicy(VAL_SLEEP_SOME);
}

int RegisterProtocolWindow(int* panel, int control) {
    for (auto& w : ProtocolWindows) {
        if (!w.panel) {
            w.panel = panel;
            w.control = control;
            return 0;
        }
    }
    return -1;
}

void ClearLogWindows() {
    for (const ProtocolWindow& w : ProtocolWindows)
        if (w.panel && *w.panel > 0) ClearTextCtrl(*w.panel, w.control, nullptr);
    if (FullProtocolView.panel > 0) ClearTextCtrl(FullProtocolView.panel, FullProtocolView.control, nullptr);
}

// ---- writing ---------------------------------------------------------------------------

void FlushLog() {
    LogLine* lines = nullptr;
    if (!LockQueue()) return;  // the lines wait for the next pass
    lines = g_head;
    g_head = g_tail = nullptr;
    g_lock.unlock();
    if (!lines) return;

    // Never destroyed: an exit handler still writes the protocol's last lines.
    static std::vector<char>& scratch = *new std::vector<char>(kScratchSize);
    while (lines) {
        LogLine* line = lines;
        lines = line->next;
        size_t length = std::strlen(line->text);
        if (length == 0 || line->text[length - 1] != '\n') {
            line->text[length++] = '\n';
            line->text[length] = '\0';
        }
        const char* plain = line->text;
        std::memcpy(scratch.data(), plain, length + 1);
        ScrambleLine(scratch.data());
        const char* encoded = scratch.data();

        bool protocolLine = line->level != LOG_DETAIL && line->level >= ProtocolLevel;
        WriteText(AdminLogFile, encoded, length);
        if (protocolLine) {
            WriteRecord(1, SummaryEncoded ? encoded : plain, length);
            WriteRecord(0, RunProtocolEncoded ? encoded : plain, length);
        }
        WriteRecord(2, FullSummaryEncoded ? encoded : plain, length);

        if ((SummaryOptions & 2) && FullProtocolView.panel > 0)
            AppendToWindow(FullProtocolView.panel, FullProtocolView.control, plain, length, line->level, false);
        if (LogFlags == 5 || protocolLine) {
            for (auto& w : ProtocolWindows) {
                if (!w.panel) break;
                AppendToWindow(*w.panel, w.control, plain, length, line->level, true);
            }
        }
        MemFree(line);
    }
    FlushRecord();
    for (auto& w : ProtocolWindows) {
        if (!w.panel) break;
        ScrollToEnd(*w.panel, w.control);
    }
}

void WatchLogFile(FILE* f, const char* path) {
    for (int which = 0; which < 3; ++which)
        if (f && *kRecordFiles[which] == f) g_record[which] = RecordFile{f, path ? path : "", false};
}

const char* ProtocolLoss() { return g_loss.c_str(); }

void ClearProtocolLoss() { g_loss.clear(); }
