// INI objects with the Programmer's Toolbox semantics.
//
// An INI object holds sections of items (tag = value) in the order they were
// read or put, or sorted by name when made with sorting on. Section and tag
// names compare without regard to case (Latin and Cyrillic letters). Texts
// are Windows-1251 bytes in and out; files are read with LF or CR LF and
// written with CR LF.
//
// Duplicate checking (on for a new object): a put or a file line whose tag
// already exists in its section replaces the value where it stands. With it
// off every put and every line adds an item, and a look-up finds the first.
// Sections are never doubled: a section head seen again continues it.
//
// Getters answer > 0 when the item was found (the value written), 0 when it
// is absent (the caller's variable is left as it was), < 0 on an error (a
// value that is not a number, a bad handle; the variable is left as well).
//
// Values: Ini_PutString writes the text in double quotes with escapes (\n,
// \t, \\, \" and \xHH for other control bytes); Ini_GetString* takes the
// quotes off a quoted value and decodes its escapes (\n \r \t \a \b \f \v
// \\ \" \' \xHH and octal \ooo; an unknown escape is kept as it stands). A
// value without quotes comes back as it stands, so that a path such as
// C:\new keeps its backslashes. The raw forms store and return the value
// exactly.
#pragma once
#include <cstddef>

struct IniStruct;
using IniText = IniStruct*;

// Errors.
constexpr int INI_ERR_NO_MEMORY = -12;
constexpr int INI_ERR_INVALID_HANDLE = -5001;
constexpr int INI_ERR_INVALID_ARGUMENT = -5002;
constexpr int INI_ERR_NOT_A_NUMBER = -5003;
// File errors are the FILE_ERR codes of files.h.

IniText Ini_New(int automaticSorting);
void Ini_Dispose(IniText ini);
// Sets duplicate checking; returns the previous setting.
int Ini_SetDuplicateChecking(IniText ini, int checkForDuplicates);
// Lines beginning with ';' are comments; items before the first section head
// are ignored. 0 or a negative code. Only a regular file of at most
// CONFIG_FILE_SIZE_MAX bytes (bounds.h) is read: a device, a pipe or a folder
// is refused unread (FILE_ERR_ACCESS_DENIED, FILE_ERR_IS_FOLDER), a larger
// file with FILE_ERR_NO_MEMORY.
int Ini_ReadFromFile(IniText ini, const char* path);
int Ini_WriteToFile(IniText ini, const char* path);
// As Ini_WriteToFile, but written beside the old file and renamed over it
// (SysReplaceFile): the path holds the old file or the whole new one.
int Ini_ReplaceFile(IniText ini, const char* path);
// The same on text in memory (lines as in a file).
int Ini_ReadFromBuffer(IniText ini, const char* text, size_t length);

// Puts: 0 or a negative code. Sections are made as needed.
int Ini_PutString(IniText ini, const char* section, const char* tag, const char* value);
int Ini_PutRawString(IniText ini, const char* section, const char* tag, const char* value);
int Ini_PutInt(IniText ini, const char* section, const char* tag, int value);
int Ini_PutUInt(IniText ini, const char* section, const char* tag, unsigned int value);
int Ini_PutDouble(IniText ini, const char* section, const char* tag, double value);
int Ini_PutBoolean(IniText ini, const char* section, const char* tag, int value);

// Strings into a buffer of bufferSize bytes (cut to fit, always ended with a
// NUL); Copy forms allocate with malloc (the caller frees); Pointer forms
// point into the object (valid until the item changes).
int Ini_GetStringIntoBuffer(IniText ini, const char* section, const char* tag, char* buffer,
                            size_t bufferSize);
int Ini_GetRawStringIntoBuffer(IniText ini, const char* section, const char* tag, char* buffer,
                               size_t bufferSize);
int Ini_GetStringCopy(IniText ini, const char* section, const char* tag, char** copy);
int Ini_GetRawStringCopy(IniText ini, const char* section, const char* tag, char** copy);
int Ini_GetPointerToRawString(IniText ini, const char* section, const char* tag,
                              const char** pointer);

// Numbers: blanks around, optional sign; "0x"/"0X" introduces hexadecimal;
// text after the number is ignored; a value without a number is an error.
int Ini_GetInt(IniText ini, const char* section, const char* tag, int* value);
int Ini_GetUInt(IniText ini, const char* section, const char* tag, unsigned int* value);
int Ini_GetDouble(IniText ini, const char* section, const char* tag, double* value);
// True/False, Yes/No, On/Off (any case) or a number (non-zero true).
int Ini_GetBoolean(IniText ini, const char* section, const char* tag, int* value);

// 1 or 0.
int Ini_ItemExists(IniText ini, const char* section, const char* tag);
int Ini_SectionExists(IniText ini, const char* section);

// Counts, and names by 1-based index (the pointer stays valid until the
// object changes): 1 found, 0 no such index.
int Ini_NumberOfSections(IniText ini);
int Ini_NthSectionName(IniText ini, int index, char** sectionName);
int Ini_NumberOfItems(IniText ini, const char* section);
int Ini_NthItemName(IniText ini, const char* section, int index, char** itemTag);

// 1 when removed, 0 when absent.
int Ini_RemoveItem(IniText ini, const char* section, const char* tag);
int Ini_RemoveSection(IniText ini, const char* section);

// The run time's INI-over-registry: each sub-key of the key is a section and
// each of its string values an item (values of other types are skipped on
// reading). Root numbers as in registry.h (0 HKCR, 1 HKCU, 2 HKLM, 3 HKU).
// 0 or the registry's Win32 code (2 not found, 5 access denied); -1 for a
// bad root.
int Ini_ReadFromRegistry(IniText ini, int root, const char* subKey);
int Ini_WriteToRegistry(IniText ini, int root, const char* subKey);
