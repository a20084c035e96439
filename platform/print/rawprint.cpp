/*
 * Delivers a block of bytes unaltered, either by appending it to a file or by submitting it to
 * CUPS as a raw document. The queue name decides: a "file:" prefix bypasses CUPS altogether.
 * Otherwise the destination is looked up, a job is created, and its single document is started,
 * written and finished in that order. Success needs both the write and the finish to succeed.
 */
#include "platform/print/rawprint.h"

#include <cups/cups.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"

namespace {

int AppendToFile(const char* path, const void* data, size_t size) {
    if (!*path) return -1;
    FILE* f = SysFopen(path, "ab");
    if (!f) return -1;
    bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose comes first in the condition so that it runs even after a short write; it also
    // reports errors from flushing the buffer.
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : -1;
}

}  // namespace

int RawPrintJob(const char* queue, const char* documentName, const void* data, size_t size) {
    if (!queue || !*queue || (!data && size)) return -1;
    if (std::strncmp(queue, "file:", 5) == 0) {
        const char* path = queue + 5;
        if (std::strncmp(path, "//", 2) == 0) path += 2;
        return AppendToFile(path, data, size);
    }
    std::string name = cp1251::ToUtf8(queue);
    std::string title = cp1251::ToUtf8(documentName ? documentName : "");
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    cups_dest_t* dest = cupsGetDest(name.c_str(), nullptr, count, dests);
    int rc = -1;
    if (dest) {
        cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
        int job = 0;
        if (info && cupsCreateDestJob(CUPS_HTTP_DEFAULT, dest, info, &job, title.c_str(), 0, nullptr) ==
                        IPP_STATUS_OK) {
            if (cupsStartDestDocument(CUPS_HTTP_DEFAULT, dest, info, job, title.c_str(), CUPS_FORMAT_RAW, 0,
                                      nullptr, 1) == HTTP_STATUS_CONTINUE) {
                bool wrote = cupsWriteRequestData(CUPS_HTTP_DEFAULT, static_cast<const char*>(data), size) ==
                             HTTP_STATUS_CONTINUE;
                bool finished = cupsFinishDestDocument(CUPS_HTTP_DEFAULT, dest, info) == IPP_STATUS_OK;
                rc = wrote && finished ? 0 : -1;
            } else {
                cupsCancelDestJob(CUPS_HTTP_DEFAULT, dest, job);
            }
        }
        if (info) cupsFreeDestInfo(info);
    }
    // dest points into this list, so the list is freed only after the last use of dest.
    cupsFreeDests(count, dests);
    return rc;
}
