// What the readers of outside input take at most: files from other tools,
// other people and broken disks. Each reader checks its bound before it
// allocates for the input and, past it, refuses the input with a message
// that names the file and the bound. Only regular files are read: a device,
// a pipe or a folder is refused without a byte read, so that no reader waits
// for an input that never ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Table texts (*.csv and the like), XML row files, the clipboard's table,
// description files of the UUT steps and measurement programs.
constexpr size_t TEXT_FILE_SIZE_MAX = 64u << 20;
// XML files read whole into a document (XML rows, report configurations).
constexpr size_t XML_FILE_SIZE_MAX = 64u << 20;
// Test programs (*.qrx).
constexpr size_t PROGRAM_FILE_SIZE_MAX = 64u << 20;
// Configuration and station files: instruments.cfg, vxi6483.ini, every INI
// file, and the simulated unit's configuration.
constexpr size_t CONFIG_FILE_SIZE_MAX = 4u << 20;
// Any other file the program reads whole: its protocols and reports, report
// templates, pictures, library files.
constexpr size_t WHOLE_FILE_SIZE_MAX = 256u << 20;
// A file of the settings store.
constexpr size_t SETTINGS_STORE_SIZE_MAX = 16u << 20;
// BLENK UUT files (*.ok).
constexpr size_t OK_FILE_SIZE_MAX = 16u << 20;

// Zip archives (workbooks, documents): the items a directory may list.
constexpr int ARCHIVE_ENTRIES_MAX = 4096;
// Workbooks (*.xlsx): the archive on disk, the bytes the parts read unpack
// to, all parts together (the shared strings and every sheet read), and one
// row element of a sheet as stored.
constexpr size_t WORKBOOK_FILE_SIZE_MAX = 64u << 20;
constexpr uint64_t WORKBOOK_INFLATED_MAX = 512u << 20;
constexpr size_t WORKBOOK_ROW_XML_MAX = 16u << 20;
// Documents (*.docx, the report templates): their text parts unpacked,
// together (each is held as a parsed document while it is filled).
constexpr uint64_t DOCUMENT_INFLATED_MAX = 64u << 20;

// Rows of an imported table, all its sheets together (a spreadsheet's own
// limit for one sheet), and the text of its cells.
constexpr int TABLE_ROWS_MAX = 1048576;
constexpr size_t TABLE_TEXT_MAX = 256u << 20;

// Nesting of the elements of an XML document: the parser's own bound (its
// 100 levels count the document and stop one short of them).
constexpr int XML_DEPTH_MAX = 98;

// A size for messages, Windows-1251: "64 МБ", "512 КБ", "100 байт".
std::string BoundSizeText(uint64_t bytes);

// Why SysReadRegularFile refused path with code (bound the size it
// allowed), in Windows-1251: the reason alone ("это не обычный файл, а
// устройство или канал"), and a sentence that names the file ("Файл ... не
// прочитан: ..."). The caller shows it where the user looks.
std::string FileRefusalReason(const char* path, int code, size_t bound);
// True when path names something that is neither a regular file nor a
// folder: a device, a pipe, a socket.
bool FileIsDevice(const char* path);
std::string FileRefusalText(const char* path, int code, size_t bound);
