// Texts of the readers' bounds.
#include "platform/sys/bounds.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/sys/files.h"
#include "platform/sys/internal.h"

std::string BoundSizeText(uint64_t bytes) {
    char text[48];
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        std::snprintf(text, sizeof text, "%llu МБ", static_cast<unsigned long long>(bytes >> 20));
    else if (bytes >= 1024 && bytes % 1024 == 0)
        std::snprintf(text, sizeof text, "%llu КБ", static_cast<unsigned long long>(bytes >> 10));
    else
        std::snprintf(text, sizeof text, "%llu байт", static_cast<unsigned long long>(bytes));
    return text;
}

bool FileIsDevice(const char* path) {
    struct stat st {};
    return path && stat(SysDiskPath(path).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string FileRefusalReason(const char* path, int code, size_t bound) {
    switch (code) {
        case FILE_ERR_NOT_FOUND: return "файл не найден";
        case FILE_ERR_IS_FOLDER: return "это папка, а не файл";
        case FILE_ERR_NO_MEMORY:
            return "его размер больше " + BoundSizeText(bound) + ", а файлы такого рода читаются не больше этого";
        case FILE_ERR_ACCESS_DENIED:
            return FileIsDevice(path) ? "это не обычный файл, а устройство или канал" : "нет доступа к файлу";
        case FILE_ERR_INVALID_PATH:
            // The system's own cause, read before anything else asks it.
            if (sysi::LastFileErrno == ELOOP) return "символьные ссылки на пути к нему образуют петлю";
            if (sysi::LastFileErrno == ENAMETOOLONG || !PathFits(path))
                return "путь к нему длиннее " + std::to_string(MAX_PATHNAME_LEN - 1) + " байт";
            return "неверный путь";
        default: return "ошибка чтения";
    }
}

std::string FileRefusalText(const char* path, int code, size_t bound) {
    return std::string("Файл ") + (path ? path : "") + " не прочитан: " + FileRefusalReason(path, code, bound) + ".";
}
