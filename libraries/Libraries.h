// Libraries and import: what the other subsystems may call.
//
// Every text is Windows-1251. Results: 0 success, negative failure, positive
// counts, unless a function says otherwise. Main thread only.
#pragma once
#include <cstdint>

struct IniStruct;

// ===== Library files and cable descriptions ==================================

// ----- the connector-type and adapter libraries -----

enum LibraryKind : int32_t { LIBRARY_JACKS = 0, LIBRARY_CROSS = 1 };

constexpr int LIBRARY_NAME_SIZE = 96;      // at most 95 characters
constexpr int LIBRARY_COMMENT_SIZE = 256;  // at most 255 characters
constexpr int LIBRARY_TEXT_MAX = 130816;   // an entry's text, line feeds counted

// What both kinds of entries begin with.
struct LibraryEntry {
    char name[LIBRARY_NAME_SIZE];
    char comment[LIBRARY_COMMENT_SIZE];
};

// A connector type; one heap block. An entry read from a file whose list
// does not parse keeps that text in invalidText (its own heap block) and
// shows an empty list of 0 contacts: it is written back as read, and
// consumers pass over it.
struct JackTypeEntry {
    char name[LIBRARY_NAME_SIZE];
    char comment[LIBRARY_COMMENT_SIZE];
    int32_t contactCount;  // 0 when the list is invalid
    char* invalidText;     // NULL for a valid entry
    char text[];           // the contact list
};

// An adapter; one heap block with its two name lists (NUL-terminated names,
// closed by an empty one) in blocks of their own. invalidText as above: an
// invalid adapter has no names (counts 0) and an empty text.
struct CrossEntry {
    char name[LIBRARY_NAME_SIZE];
    char comment[LIBRARY_COMMENT_SIZE];
    int32_t instrCount;  // instrument-side connectors
    int32_t uutCount;    // UUT-side connectors
    char* instrNames;
    char* uutNames;
    char* invalidText;  // NULL for a valid entry
    char text[];        // the connection text
};

inline bool LibraryEntryInvalid(const LibraryEntry* e, int32_t kind) {
    return kind == LIBRARY_JACKS ? reinterpret_cast<const JackTypeEntry*>(e)->invalidText != nullptr
                                 : reinterpret_cast<const CrossEntry*>(e)->invalidText != nullptr;
}

struct LibraryDescr {
    int32_t panel;          // the library panel, 0 until first shown
    int32_t kind;           // LibraryKind
    LibraryEntry** entries;  // JackTypeEntry* or CrossEntry*, in list order (owned)
    int32_t count;
    // Raised at every change of the entries and at every reload; builders
    // keep the value they last saw and rebuild their lists when it differs.
    int32_t changeCounter;
    int32_t changed;    // 1 while the entries differ from the default file
    int32_t editState;  // 0 browsing, 1 editing the selected entry, 2 a new one
    int32_t selected;
    const char* title;
    const char* note;
    const char* nameCaption;
    const char* textCaption;
    const char* saveQuestion;
    const char* openTitle;
    const char* saveTitle;
};

extern LibraryDescr JacksLibrary;
extern LibraryDescr CrossLibrary;
// The library path last used (MAX_PATHNAME_LEN bytes).
extern char LibraryPath[512];

// Both descriptors' texts, then both default files from the common data folder.
void InitLibraries();
// The default file of the kind: "JacksDB.ini" or "CrossDB.ini" in the common
// data folder (into path, MAX_PATHNAME_LEN bytes); returns path.
char* DefaultLibraryPath(int32_t kind, char* path);
// Merges the file (NULL or empty: the default one) into the library.
void LoadLibraryFile(LibraryDescr* lib, const char* path);
// Writes every entry to the file (NULL or empty: the default one) in place
// of the old one, which stays whole on failure. 0, or a FILE_ERR code after
// "Ошибка записи файла %s" was shown. Clears the changed flag only after
// writing the default file.
int SaveLibraryFile(LibraryDescr* lib, const char* path);
// The text value under key, or key0, key1 ...; every line read gets a line
// feed; at most capacity - 1 characters. The characters read.
int ReadLibraryText(IniStruct* ini, const char* section, const char* key, char* buffer, int capacity);
// The number of keys written.
int WriteLibraryText(IniStruct* ini, const char* section, const char* key, const char* text);

// Checks a contact list; count -1 on error. With names (namesSize bytes) it
// also writes the pin names, each NUL-terminated, closed by an empty name (a
// list that does not fit is an error). The reading position: at the error
// when there is one.
const char* ParsePinList(const char* text, char* names, int namesSize, int* count);
// A new adapter with the text copied and its name lists filled; NULL on a
// syntax error ("Ошибка синтаксиса" and the offset, each when asked for) and
// NULL without a message for a blank text.
CrossEntry* ParseCrossEntry(const char* text, int* errorOffset, char* errorText);
// The adapter's text with its connector names replaced by those at the same
// places of the two lists (instrCount and uutCount names, NULL keeps a name);
// a heap text the caller frees, NULL for an invalid or blank entry.
char* MakeCrossConnText(const CrossEntry* entry, const char* const* instrNames, const char* const* uutNames);

JackTypeEntry* NewJackTypeEntry(const char* text);  // zero-filled but for the text
JackTypeEntry* FreeJackTypeEntry(JackTypeEntry* entry);  // NULL
CrossEntry* FreeCrossEntry(CrossEntry* entry);           // NULL
void FreeLibraryEntry(int32_t kind, LibraryEntry* entry);
void FreeLibraryEntries(LibraryDescr* lib);
// The text the editor shows and the file holds.
const char* LibraryEntryText(const LibraryEntry* entry, int32_t kind);

// ----- the library editor (panel DBP) -----

void ShowJacksLibrary();
void ShowCrossLibrary();
void ShowLibrary(LibraryDescr* lib);
int LoadLibraryPanel(LibraryDescr* lib);
void FillLibraryList(LibraryDescr* lib);
void UpdateLibraryPanel(LibraryDescr* lib);
void RemoveLibraryEntry(int panel, LibraryDescr* lib);
int CompareLibraryEntries(const LibraryEntry* a, const LibraryEntry* b);

int dbp_List(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Edit(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_New(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Save(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Cancel(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Delete(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Sort(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_MoveUp(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_MoveDown(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Import(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Export(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_SaveDB(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_ImportTable(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Close(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// Registers the dbp_ callbacks by name.
void RegisterLibraryCallbacks();

// ----- cable descriptions -----

constexpr int CABLE_MAX_JACKS = 512;
constexpr int CABLE_MAX_CONTACTS = 4096;
constexpr int CABLE_MAX_CHAINS = 4096;
constexpr int32_t CABLE_NO_CHAIN = static_cast<int32_t>(0x8FFFFFFF);

struct CableJack {
    char name[36];  // at most 31 characters
    int32_t contactCount;
    int32_t firstContact;  // the connector's contacts are consecutive
};

struct CableContact {
    char name[32];  // connector ':' pin, or the connector alone
    uint32_t hash;  // HashName of the name
    int32_t connectorBase;  // 0 after parsing; set by the joining step
};

struct CableChain {
    int32_t number;  // its index after parsing
    int32_t contactCount;
    int32_t* contacts;  // indices into the contact table (owned)
};

// One heap block followed by the description's text; the tables are blocks
// of their own, at their capacities while parsing, cut to their counts after.
struct CableDescr {
    char name[96];
    char comment[256];
    int32_t jackCount;
    CableJack* jacks;
    int32_t contactCount;
    CableContact* contacts;
    int32_t* contactChains;  // per contact its chain, or CABLE_NO_CHAIN
    int32_t chainCount;
    CableChain* chains;
    char text[];
};

// A new description of the text, or NULL with the error text (256 bytes) and
// its offset; an empty text gives NULL with neither.
CableDescr* ParseCableDescr(int connectorsOnly, const char* text, int* errorOffset, char* errorText);
CableDescr* NewCableDescr(int textLength);
CableDescr* FreeCableDescr(CableDescr* descr);  // NULL
int FindCableContact(const CableDescr* descr, const char* name);  // -1 when absent
void FindCableSections(char* text, char** connectors, char** chains);
int ParseCableConnectors(CableDescr* descr, const char* section, int* errorOffset, char* errorText);
int TranslateCable(CableDescr* descr, const char* section, int* errorOffset, char* errorText);
// The next chain number plus one.
int AddCableChain(CableDescr* descr, int nextChain, const int32_t* contacts, int count);
