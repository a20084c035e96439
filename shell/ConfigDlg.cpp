// The configuration dialog CFGP with its six pages, the operator editor OPERP
// and the administrator password panel ADMINPSWP.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Config.h"
#include "QRX.h"
#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/sys/pwhash.h"
#include "platform/sys/registry.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"

// Panel handles, 0 while nothing is loaded. This one stays loaded once LoadConfigPanel has
// succeeded: OK and Cancel only hide the dialog, so its controls keep their contents until
// FillDialog sets them again on the next opening.
int ConfigPanel = 0;
// Handles of the tab pages, filled by LoadConfigPanel. The controls live on the pages and not on
// ConfigPanel, so each access needs the page handle, and none is usable before the load.
int ConfigPages[6] = {0, 0, 0, 0, 0, 0};
// Unlike ConfigPanel, this panel and AdminPswPanel are loaded anew for every use, then discarded
// and set back to 0.
int OperEditPanel = 0;
int AdminPswPanel = 0;
// The operators as the dialog now shows them, apart from GlobalOpers, which changes only on OK. It
// feeds ShowLoginNote, so it is read back from the list box after every edit there.
std::vector<OperatorRecord> OpersWorkCopy;

namespace {

// Indexes into ConfigPages. The order must match that of the tabs in CFGP, since LoadConfigPanel
// stores the handle of tab i in place i.
enum { PP, PF, PL, PL2, PL3, PO };
int Page(int i) { return ConfigPages[i]; }

// The digests of the operators list's items: an item's value is its place here.
std::vector<std::string> g_itemDigests;
int g_editIndex = -1;  // the list item the editor changes, -1 for a new operator
int g_adminAnswer = 0;  // 0 waiting, 1 OK, -1 cancel

// Loads the dialog once and returns the same handle afterwards. A negative result is the load
// error; ConfigPanel then stays 0 and the next call tries again.
int LoadConfigPanel() {
    if (ConfigPanel > 0) return ConfigPanel;
    UiRegisterCallbacks_Config();
    int p = LoadPanel(0, "Config.uir", CFGP);
    if (p < 0) return p;
    ConfigPanel = p;
    for (int i = 0; i < 6; ++i) GetPanelHandleFromTabPage(p, CFGP_TAB, i, &ConfigPages[i]);
    return p;
}

// Exchanges the lowest and the third byte and drops the fourth: 0x112233 becomes 0x332211.
// Applying it twice gives the 24-bit colour back, so the same function serves both for filling the
// controls and for reading them in cfgpOK.
int SwapRB(int c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// Shows the chosen colour and weight on the colour control's own label. The value is used as the
// control holds it, without SwapRB, which is needed only for the stored options.
void ShowColor(int colorCtrl, int boldCtrl) {
    int c = 0, b = 0;
    GetCtrlVal(Page(PL), colorCtrl, &c);
    GetCtrlVal(Page(PL), boldCtrl, &b);
    SetCtrlAttribute(Page(PL), colorCtrl, ATTR_LABEL_COLOR, c);
    SetCtrlAttribute(Page(PL), colorCtrl, ATTR_LABEL_BOLD, b);
}

// With a save level of 0 the mode and the folder are both dimmed. Otherwise the folder is open
// only for modes with bit 2 set: of the values FillDialog can select, 2 and 6 open it, while 1, 4
// and 5 keep it dimmed.
void DimPassportSave() {
    int save = 0, mode = 0;
    GetCtrlVal(Page(PL3), CFGPL3_SAVE_LEVEL, &save);
    GetCtrlVal(Page(PL3), CFGPL3_SAVE_MODE, &mode);
    SetCtrlAttribute(Page(PL3), CFGPL3_SAVE_MODE, ATTR_DIMMED, save == 0);
    int folder = save != 0 && (mode & 2);
    SetCtrlAttribute(Page(PL3), CFGPL3_FOLDER, ATTR_DIMMED, !folder);
    SetCtrlAttribute(Page(PL3), CFGPL3_FOLDER_BROWSE, ATTR_DIMMED, !folder);
}

void ShowTemplateHelp(int on) {
    for (int c : {CFGPL2_LOG_TEMPL_HLP, CFGPL2_LOG_TEMPL_HLP_2, CFGPL2_LOG_TEMPL_HLP_3})
        SetCtrlAttribute(Page(PL2), c, ATTR_VISIBLE, on ? 1 : 0);
}

// Builds the sample text from the word set of the chosen style. FaultWords is not local to the
// preview: it keeps pointing at the chosen row after the text is drawn.
void DrawStylePreview() {
    int style = 0;
    GetCtrlVal(Page(PL), CFGPL_STYLE, &style);
    // The style is an index into FaultWordTable, so anything outside 0 to 8 falls back to the
    // first row.
    if (style < 0 || style >= 9) style = 0;
    FaultWords = FaultWordTable[style];
    char text[1024];
    std::snprintf(text, sizeof text,
                  "...\n%s - сопротивление больше нормы\n...\n  В процессе проверки замыканий между цепями найдено\n"
                  "  %s - 12.\n...\n%s - 12 в 4 проверках\n...\n%s\n",
                  FaultWords[0], FaultWords[3], FaultWords[1], FaultWords[4]);
    ResetTextBox(Page(PL), CFGPL_STYLETEXT, text);
}

// Operator passwords depend on the option that lets the administrator edit the operators.
// Switching that off clears the password tick and dims it; switching it on again only makes it
// available and does not bring the tick back.
void SetPswOpersFromAEdit() {
    int on = 0;
    GetCtrlVal(Page(PP), CFGPP_A_EDIT_OPERS, &on);
    if (!on) SetCtrlVal(Page(PP), CFGPP_PSW_OPERS, 0);
    SetCtrlAttribute(Page(PP), CFGPP_PSW_OPERS, ATTR_DIMMED, on ? 0 : 1);
}

// The dialog says so while operators have passwords that no log-in asks for.
void ShowLoginNote() {
    // Needs both sources up to date: the tick is read from the page, the operators from
    // OpersWorkCopy. Code that changes the list box must therefore refresh the copy before calling
    // this.
    int ask = 0;
    GetCtrlVal(Page(PP), CFGPP_USEOPERS, &ask);
    SetCtrlAttribute(Page(PP), CFGPP_LOGIN_NOTE, ATTR_VISIBLE, OperatorPasswordsUnused(OpersWorkCopy, ask));
}

// Starts the digest table afresh, in the order of OpersWorkCopy, so operator i has its digest at
// place i. This is the one place where the table is emptied; until the next filling it only grows.
void FillConfigList() {
    g_itemDigests.clear();
    for (const OperatorRecord& o : OpersWorkCopy) g_itemDigests.emplace_back(o.password);
    FillOperatorList(Page(PO), CFGPO_LISTBOX, OpersWorkCopy, 1);
    ShowLoginNote();
}

// Copies the control's text into a fixed buffer; text that is too long is cut to size - 1 bytes
// and the result is always terminated.
void TakeText(int panel, int control, char* dst, size_t size) {
    std::snprintf(dst, size, "%s", CtrlText(panel, control).c_str());
}

// Opens the choice at the folder now in the field. The field is rewritten only when something was
// chosen, so a cancelled or failed popup leaves the old text.
void FolderInto(int panel, int control, const char* title) {
    std::string start = CtrlText(panel, control);
    char chosen[MAX_PATHNAME_LEN] = "";
    if (DirSelectPopup(start.c_str(), title, 1, 1, chosen) > 0) SetCtrlVal(panel, control, chosen);
}

// The popup starts in the folder of the current file. Both kinds of slash count: "/home/a/t.rtf"
// gives "/home/a", and a bare name gives an empty folder.
void FileInto(int panel, int control) {
    std::string path = CtrlText(panel, control);
    size_t cut = path.find_last_of("\\/");
    std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
    char chosen[MAX_PATHNAME_LEN] = "";
    if (FileSelectPopup(folder.c_str(), "*.*", "", "Выберите файл шаблона протокола", VAL_SELECT_BUTTON, 0, 0, 1, 0,
                        chosen) > 0)
        SetCtrlVal(panel, control, chosen);
}

// Copies the option globals into the controls; cfgpOK is the way back. Flags are reduced to 0 or
// 1, and values meant for a ring or a list are replaced by a default when they are out of range,
// so that a strange stored value still selects an existing item.
void FillDialog() {
    SetCtrlVal(Page(PP), CFGPP_EDIT_OPERS, LoginAlways ? 1 : 0);
    SetCtrlVal(Page(PP), CFGPP_LOG_OLD_DAYS, AdminLogDays);
    SetCtrlVal(Page(PP), CFGPP_PSW_OPERS, OperPasswords ? 1 : 0);
    SetCtrlVal(Page(PP), CFGPP_A_EDIT_OPERS, AdminEditsOpers ? 1 : 0);
    SetCtrlVal(Page(PP), CFGPP_USEOPERS, AskOperatorName ? 1 : 0);
    SetCtrlVal(Page(PP), CFGPP_READONLY, WorkOnlyMode ? 1 : 0);
    SetCtrlVal(Page(PP), CFGPP_THEME_TESTPICRING, THEME_TESTPICRING ? 1 : 0);
    SetCtrlVal(Page(PP), CFGPP_THEME_TESTREADY, THEME_TESTREADY ? 1 : 0);
    SetCtrlVal(Page(PP), CFGPP_THEME_ALLREADY, THEME_ALLREADY ? 1 : 0);
    SetCtrlVal(Page(PP), CFGPP_THEME_PASSFAIL, ShowResultPanel ? 1 : 0);
    SetCtrlVal(Page(PP), CFGPP_THEME_HV_PICT, THEME_HV_PICT ? 1 : 0);
    SetCtrlVal(Page(PP), CFGPP_THEME_HV_MSG, THEME_HV_MSG ? 1 : 0);
    SetCtrlVal(Page(PP), CFGPP_VALDIGITS, GetValueDigits());
    // Must follow the setting of both ticks above: it reads the one and may clear the other.
    SetPswOpersFromAEdit();

    // There is no stored flag for this tick or for the roots' tick below: an empty path means "not
    // used". cfgpOK keeps to the same rule by emptying the paths when the tick is off.
    SetCtrlVal(Page(PF), CFGPF_USEXROOT, LOG_FILES_XROOT[0] ? 1 : 0);
    SetCtrlVal(Page(PF), CFGPF_LOG_XROOT, LOG_FILES_XROOT);
    // The two roots count only as a pair; with just one of them set the tick stays off, although
    // both texts are still shown.
    SetCtrlVal(Page(PF), CFGPF_USEROOTS, OK_FILES_ROOT[0] && LOG_FILES_ROOT[0] ? 1 : 0);
    SetCtrlVal(Page(PF), CFGPF_LOG_ROOT, LOG_FILES_ROOT);
    SetCtrlVal(Page(PF), CFGPF_OK_ROOT, OK_FILES_ROOT);

    SetCtrlVal(Page(PL), CFGPL_LOGCOMMONCLEAR, LOG_COMMON_CLEAR ? 1 : 0);
    SetCtrlVal(Page(PL), CFGPL_ENCODE_LOGS, LOG_ENCODE ? 1 : 0);
    SetCtrlVal(Page(PL), CFGPL_OPERS_NO_DEL_LOG, OpersNoDelLog ? 1 : 0);
    SetCtrlVal(Page(PL), CFGPL_LOGWINCLEAR, LOG_WIN_CLEAR ? 1 : 0);
    // The panel outlives each showing, so the items of the last opening are removed first;
    // otherwise the nine styles would be listed again each time. The labels run from 1 to 9, the
    // values from 0 to 8.
    ClearListCtrl(Page(PL), CFGPL_STYLE);
    for (int i = 0; i < 9; ++i) InsertListItem(Page(PL), CFGPL_STYLE, -1, std::to_string(i + 1).c_str(), i);
    SetCtrlVal(Page(PL), CFGPL_STYLE, LOG_STYLE >= 0 && LOG_STYLE < 9 ? LOG_STYLE : 0);
    SetCtrlVal(Page(PL), CFGPL_WARNCOLOR, SwapRB(LogWarnColor));
    SetCtrlVal(Page(PL), CFGPL_ERRCOLOR, SwapRB(LogErrColor));
    SetCtrlVal(Page(PL), CFGPL_WARNBOLD, LogWarnBold ? 1 : 0);
    SetCtrlVal(Page(PL), CFGPL_ERRBOLD, LogErrBold ? 1 : 0);
    SetCtrlVal(Page(PL), CFGPL_LOGFILES_TXTRTF, LOG_FILES_TXTRTF >= 1 && LOG_FILES_TXTRTF <= 3 ? LOG_FILES_TXTRTF : 1);
    // The previews read the controls, so they come after the colours, the bold ticks and the style
    // have been set.
    ShowColor(CFGPL_WARNCOLOR, CFGPL_WARNBOLD);
    ShowColor(CFGPL_ERRCOLOR, CFGPL_ERRBOLD);
    DrawStylePreview();

    ResetTextBox(Page(PL2), CFGPL2_LOG_HDR, AdminHeaderLine);
    ResetTextBox(Page(PL2), CFGPL2_RES_MSG_NOTNORM, RES_MSG_NOTNORM);
    ResetTextBox(Page(PL2), CFGPL2_RES_MSG_ALLNORM, RES_MSG_ALLNORM);
    SetCtrlVal(Page(PL2), CFGPL2_LOG_TEMPLATE, LOG_TEMPLATE ? 1 : 0);
    SetCtrlVal(Page(PL2), CFGPL2_LOG_TEMPL_FILE, LOG_TEMPL_FILE);
    ShowTemplateHelp(LOG_TEMPLATE == 1);

    ResetTextBox(Page(PL3), CFGPL3_RES_MSG_NOTNORM, POSPRINT_MSG_NOTNORM);
    ResetTextBox(Page(PL3), CFGPL3_RES_MSG_ALLNORM, POSPRINT_MSG_ALLNORM);
    SetCtrlVal(Page(PL3), CFGPL3_FOLDER, POSPRINT_FOLDER);
    SetCtrlVal(Page(PL3), CFGPL3_TEMPL_FILE, POSPRINT_TEMPL_FILE);
    // The save modes the ring is given. A stored 3 or 7 matches none of them and ends as 1.
    int modes[] = {1, 2, 4, 5, 6};
    int mode = 1;
    for (int m : modes)
        if (m == POSPRINT_SAVEMODE) mode = m;
    SetCtrlVal(Page(PL3), CFGPL3_SAVE_MODE, mode);
    SetCtrlVal(Page(PL3), CFGPL3_SAVE_LEVEL, POSPRINT_SAVE >= 0 && POSPRINT_SAVE <= 2 ? POSPRINT_SAVE : 0);
    SetCtrlVal(Page(PL3), CFGPL3_PRINT_LEVEL, POSPRINT_LEVEL >= 0 && POSPRINT_LEVEL <= 3 ? POSPRINT_LEVEL : 0);
    DimPassportSave();
}

// The password typed into ADMINPSWP, wiped from the field.
void TakePassword(int panel, char* typed, size_t size) {
    // Emptied first, so that a read that writes nothing leaves an empty string and not stack
    // contents.
    typed[0] = '\0';
    GetCtrlVal(panel, ADMINPSWP_PSW, typed);
    typed[size - 1] = '\0';
    SetCtrlVal(panel, ADMINPSWP_PSW, "");
}

}  // namespace

// Rebuilds the operator records from the list box, which is the real store while the dialog is
// open. Each item gives one record in the same order, so a list index is also an index into the
// result. The label carries the privilege and the name, the item's value leads to the digest.
// Returns the number of records.
int CfgpGetOpers(std::vector<OperatorRecord>* opers) {
    opers->clear();
    int n = 0;
    GetNumListItems(Page(PO), CFGPO_LISTBOX, &n);
    for (int i = 0; i < n; ++i) {
        char label[300] = "";
        int value = -1;
        GetLabelFromIndex(Page(PO), CFGPO_LISTBOX, i, label);
        GetValueFromIndex(Page(PO), CFGPO_LISTBOX, i, &value);
        // Zeroed, so an item whose value points to no digest ends with an empty password.
        OperatorRecord r{};
        const char* name = label;
        // An unknown letter, or no letter at all, gives no more than an operator's rights.
        r.privilege = 2;
        // The label form is the one operpOK writes: a letter in brackets, a blank, the name. The
        // letter's place in the string is the privilege number, 0 being the administrator.
        if (label[0] == '(' && label[1] && label[2] == ')') {
            const char* letters = "АПО";
            const char* at = label[1] ? std::strchr(letters, label[1]) : nullptr;
            if (at) r.privilege = static_cast<int32_t>(at - letters);
            // Skips the four characters before the name; a label that stops short of them gives an
            // empty name.
            name = std::strlen(label) >= 4 ? label + 4 : "";
        }
        // The labels are made of names that have room (operpOK, the
        // operator list): the name fits as it stands.
        const size_t length = strnlen(name, sizeof r.name - 1);
        std::memcpy(r.name, name, length);
        r.name[length] = '\0';
        if (value >= 0 && static_cast<size_t>(value) < g_itemDigests.size())
            std::snprintf(r.password, sizeof r.password, "%s", g_itemDigests[static_cast<size_t>(value)].c_str());
        opers->push_back(r);
    }
    return static_cast<int>(opers->size());
}

// Opens the dialog and returns at once: 0 when it is shown, -1 when it is refused or cannot be
// loaded. Everything after that happens in the callbacks, with cfgpOK or cfgpCancel closing it.
int ShowConfigDialog() {
    // Write rights on the machine's key are asked first.
    uintptr_t key = NtRegOpenKey(1, RegAdminKeyPath);
    if (!key) {
        MsgBoxInfo("%s", "Для изменения глобальных параметров требуются права админстратора Windows!");
        return -1;
    }
    // The key was opened only to see whether it can be; nothing is read or written through it.
    NtRegCloseKey(key);
    // An administrator goes straight on. Anyone else needs the common password, and is refused
    // without a question if none is set. If it was entered earlier, EnteredAdminPassword equals
    // AdminPassword and it is not asked again.
    if (CurPrivilege != 0) {
        if (!AdminPassword[0]) return -1;
        if (std::strcmp(EnteredAdminPassword, AdminPassword) != 0 && AskAdminPassword(0) != 1) return -1;
    }
    if (LoadConfigPanel() < 0) return -1;
    // The options are read again before the controls are filled, so the dialog shows the stored
    // values and not whatever the globals held.
    GetGlobalRegistryOptions();
    GetHiddenRegistryOptions();
    FillDialog();
    OpersWorkCopy = GlobalOpers;
    // Last, because ShowLoginNote inside it needs the tick set by FillDialog as well as the fresh
    // OpersWorkCopy.
    FillConfigList();
    DisplayPanel(ConfigPanel);
    return 0;
}

// Asks for the administrator password, or for a new one if newPassword is set, and waits for the
// answer. Returns 1 when it was accepted or changed, 0 when there is no password to check, -1 on
// cancel or if the panel cannot be loaded. The two password globals hold digests, never the typed
// text.
int AskAdminPassword(int newPassword) {
    if (!newPassword && !AdminPassword[0]) return 0;
    UiRegisterCallbacks_Config();
    int panel = LoadPanel(0, "Config.uir", ADMINPSWP);
    if (panel < 0) return -1;
    AdminPswPanel = panel;
    SetCtrlAttribute(panel, ADMINPSWP_PSW, ATTR_PASSWORD_MASK, 1);
    SetCtrlAttribute(panel, ADMINPSWP_PSW, ATTR_LABEL_TEXT,
                     newPassword ? "Введите новый пароль администратора" : "Введите пароль администратора");
    if (newPassword) {
        // A new password is typed twice: a typo would lock the station out.
        int okTop = 0, cancelTop = 0, height = 0;
        GetCtrlAttribute(panel, ADMINPSWP_OK, ATTR_TOP, &okTop);
        GetCtrlAttribute(panel, ADMINPSWP_CANCEL, ATTR_TOP, &cancelTop);
        GetPanelAttribute(panel, ATTR_HEIGHT, &height);
        SetCtrlAttribute(panel, ADMINPSWP_PSW2, ATTR_PASSWORD_MASK, 1);
        SetCtrlAttribute(panel, ADMINPSWP_PSW2, ATTR_VISIBLE, 1);
        // The second field is hidden in the plain question, so the buttons move down by 44 and the
        // panel grows by as much to make room for it.
        SetCtrlAttribute(panel, ADMINPSWP_OK, ATTR_TOP, okTop + 44);
        SetCtrlAttribute(panel, ADMINPSWP_CANCEL, ATTR_TOP, cancelTop + 44);
        SetPanelAttribute(panel, ATTR_HEIGHT, height + 44);
    }
    int result = -1;
    for (;;) {
        // Reset before each attempt; the answer left from the last one would end the wait below at
        // once.
        g_adminAnswer = 0;
        InstallPopup(panel);
        // The popup does not block, so events are pumped here until adminpswpOK or adminpswpCancel
        // sets the answer. The short sleep keeps the wait from using a whole processor, and is
        // skipped once the answer is there.
        while (!g_adminAnswer) {
            ProcessSystemEvents();
            if (!g_adminAnswer) Sleep(10);
        }
        // The popup goes away before any message box; for another attempt the loop installs the
        // same panel again.
        RemovePopup(0);
        if (g_adminAnswer < 0) break;
        char typed[64];
        TakePassword(panel, typed, sizeof typed);
        if (newPassword) {
            char again[64] = "";
            GetCtrlVal(panel, ADMINPSWP_PSW2, again);
            again[sizeof again - 1] = '\0';
            SetCtrlVal(panel, ADMINPSWP_PSW2, "");
            const bool same = std::strcmp(typed, again) == 0;
            SecureWipe(again, sizeof again);
            if (!same) {
                SecureWipe(typed, sizeof typed);
                // Only the first button, "Повторить", returns 1 and goes round again. Any other
                // answer leaves the loop with result still -1 and the password unchanged.
                if (MsgBoxCustom(0, "QRX-6483", "Повторить", "Отмена", nullptr, 1, 1, 2, "%s",
                                 "Пароли не совпадают, пароль администратора не изменен") != 1)
                    break;
                SetActiveCtrl(panel, ADMINPSWP_PSW);
                continue;
            }
            char digest[PASSWORD_DIGEST_SIZE] = "";
            if (typed[0] && PasswordHash(typed, digest) != 0) digest[0] = '\0';
            // Both globals get the new digest, so whoever has just set the password is not asked
            // for it by ShowConfigDialog. Two empty fields also match and leave AdminPassword
            // empty, which the dialog takes as no password set.
            std::snprintf(AdminPassword, sizeof AdminPassword, "%s", digest);
            std::snprintf(EnteredAdminPassword, sizeof EnteredAdminPassword, "%s", digest);
            SecureWipe(typed, sizeof typed);
            result = 1;
            break;
        }
        int ok = PasswordMatches(AdminPassword, typed);
        SecureWipe(typed, sizeof typed);
        if (ok) {
            // Remembers the success: later openings compare these two strings and skip the
            // question.
            std::snprintf(EnteredAdminPassword, sizeof EnteredAdminPassword, "%s", AdminPassword);
            result = 1;
            break;
        }
        if (MsgBoxCustom(0, "QRX-6483", "Повторить", "Отмена", nullptr, 1, 1, 2, "%s",
                         "Неправильный пароль администратора") != 1)
            break;
    }
    DiscardPanel(panel);
    AdminPswPanel = 0;
    return result;
}

// ---- callbacks -------------------------------------------------------------------

int cfgpOK(int, int, int event, void*, int, int) {
    // Checks the roots and the operators first, then moves the controls into the globals, writes
    // them out and hides the dialog. A return before the copying leaves the dialog open for
    // correction.
    if (event != EVENT_COMMIT) return 0;
    int digits = 6;
    GetCtrlVal(Page(PP), CFGPP_VALDIGITS, &digits);
    SetValueDigits(digits);
    int useRoots = 0, useX = 0;
    GetCtrlVal(Page(PF), CFGPF_USEROOTS, &useRoots);
    GetCtrlVal(Page(PF), CFGPF_USEXROOT, &useX);
    std::string okRoot = CtrlText(Page(PF), CFGPF_OK_ROOT), logRoot = CtrlText(Page(PF), CFGPF_LOG_ROOT);
    // Using the roots takes both paths. An empty one is marked in its field and nothing is saved
    // by this click.
    if (useRoots && (okRoot.empty() || logRoot.empty())) {
        if (okRoot.empty()) SetCtrlVal(Page(PF), CFGPF_OK_ROOT, "???");
        if (logRoot.empty()) SetCtrlVal(Page(PF), CFGPF_LOG_ROOT, "???");
        return 0;
    }
    // Warnings first: "Нет" must leave every option as it was.
    int passwords = 0;
    GetCtrlVal(Page(PP), CFGPP_PSW_OPERS, &passwords);
    std::vector<OperatorRecord> list;
    CfgpGetOpers(&list);
    // Without operator passwords the list needs no administrator, so the questions are asked only
    // when they are on. One operator with privilege 0 is enough to skip them.
    if (passwords) {
        bool admin = false;
        for (const OperatorRecord& o : list) admin = admin || o.privilege == 0;
        if (!admin) {
            bool go = true;
            // The two texts differ by whether a common password exists. With neither a common
            // password nor any operator in the list, neither branch applies, and saving goes on
            // unasked.
            if (!AdminPassword[0] && !list.empty())
                go = MsgBoxYesNo("%s",
                                 "ВНИМАНИЕ!\n\nНет ни одного оператора с привилегиями администратора,\nа также не "
                                 "назначен общий административный пароль!\n\nВ этом случае при следующем запуске\n"
                                 "настройка параметров будет доступна любому оператору!\n\nВы действительно желаете "
                                 "сохранить такие параметры?\n");
            else if (AdminPassword[0])
                go = MsgBoxYesNo("%s",
                                 "ВНИМАНИЕ!\n\nНет ни одного оператора с привилегиями администратора,\nоднако "
                                 "назначен общий административный пароль!\n\nЕсли вы не знаете общий "
                                 "административный пароль,\nто программа больше не сможет быть запущена никогда!\n\n"
                                 "Вы действительно желаете сохранить такие параметры?\n");
            if (!go) return 0;
        }
    }
    if (useRoots) {
        std::snprintf(OK_FILES_ROOT, sizeof OK_FILES_ROOT, "%s", okRoot.c_str());
        std::snprintf(LOG_FILES_ROOT, sizeof LOG_FILES_ROOT, "%s", logRoot.c_str());
    } else {
        OK_FILES_ROOT[0] = LOG_FILES_ROOT[0] = '\0';
    }
    if (useX) TakeText(Page(PF), CFGPF_LOG_XROOT, LOG_FILES_XROOT, sizeof LOG_FILES_XROOT);
    else LOG_FILES_XROOT[0] = '\0';

    GetCtrlVal(Page(PL), CFGPL_LOGCOMMONCLEAR, &LOG_COMMON_CLEAR);
    GetCtrlVal(Page(PL), CFGPL_ENCODE_LOGS, &LOG_ENCODE);
    GetCtrlVal(Page(PL), CFGPL_OPERS_NO_DEL_LOG, &OpersNoDelLog);
    GetCtrlVal(Page(PL), CFGPL_LOGWINCLEAR, &LOG_WIN_CLEAR);
    GetCtrlVal(Page(PL), CFGPL_STYLE, &LOG_STYLE);
    int c = 0;
    // The controls hold the colours with the bytes exchanged, as FillDialog put them there; SwapRB
    // turns them back into the stored order.
    GetCtrlVal(Page(PL), CFGPL_WARNCOLOR, &c);
    LogWarnColor = SwapRB(c);
    GetCtrlVal(Page(PL), CFGPL_ERRCOLOR, &c);
    LogErrColor = SwapRB(c);
    GetCtrlVal(Page(PL), CFGPL_WARNBOLD, &LogWarnBold);
    GetCtrlVal(Page(PL), CFGPL_ERRBOLD, &LogErrBold);
    GetCtrlVal(Page(PL), CFGPL_LOGFILES_TXTRTF, &LOG_FILES_TXTRTF);

    TakeText(Page(PL2), CFGPL2_LOG_HDR, AdminHeaderLine, sizeof AdminHeaderLine);
    TakeText(Page(PL2), CFGPL2_RES_MSG_NOTNORM, RES_MSG_NOTNORM, sizeof RES_MSG_NOTNORM);
    TakeText(Page(PL2), CFGPL2_RES_MSG_ALLNORM, RES_MSG_ALLNORM, sizeof RES_MSG_ALLNORM);
    GetCtrlVal(Page(PL2), CFGPL2_LOG_TEMPLATE, &LOG_TEMPLATE);
    TakeText(Page(PL2), CFGPL2_LOG_TEMPL_FILE, LOG_TEMPL_FILE, sizeof LOG_TEMPL_FILE);

    TakeText(Page(PL3), CFGPL3_RES_MSG_NOTNORM, POSPRINT_MSG_NOTNORM, sizeof POSPRINT_MSG_NOTNORM);
    TakeText(Page(PL3), CFGPL3_RES_MSG_ALLNORM, POSPRINT_MSG_ALLNORM, sizeof POSPRINT_MSG_ALLNORM);
    TakeText(Page(PL3), CFGPL3_FOLDER, POSPRINT_FOLDER, sizeof POSPRINT_FOLDER);
    TakeText(Page(PL3), CFGPL3_TEMPL_FILE, POSPRINT_TEMPL_FILE, sizeof POSPRINT_TEMPL_FILE);
    GetCtrlVal(Page(PL3), CFGPL3_SAVE_MODE, &POSPRINT_SAVEMODE);
    GetCtrlVal(Page(PL3), CFGPL3_SAVE_LEVEL, &POSPRINT_SAVE);
    GetCtrlVal(Page(PL3), CFGPL3_PRINT_LEVEL, &POSPRINT_LEVEL);

    GetCtrlVal(Page(PP), CFGPP_EDIT_OPERS, &LoginAlways);
    GetCtrlVal(Page(PP), CFGPP_LOG_OLD_DAYS, &AdminLogDays);
    // Uses the value read before the warnings, the same one the questions were about.
    OperPasswords = passwords;
    GetCtrlVal(Page(PP), CFGPP_A_EDIT_OPERS, &AdminEditsOpers);
    GetCtrlVal(Page(PP), CFGPP_USEOPERS, &AskOperatorName);
    GetCtrlVal(Page(PP), CFGPP_READONLY, &WorkOnlyMode);
    GetCtrlVal(Page(PP), CFGPP_THEME_TESTPICRING, &THEME_TESTPICRING);
    GetCtrlVal(Page(PP), CFGPP_THEME_TESTREADY, &THEME_TESTREADY);
    GetCtrlVal(Page(PP), CFGPP_THEME_ALLREADY, &THEME_ALLREADY);
    GetCtrlVal(Page(PP), CFGPP_THEME_PASSFAIL, &ShowResultPanel);
    GetCtrlVal(Page(PP), CFGPP_THEME_HV_PICT, &THEME_HV_PICT);
    GetCtrlVal(Page(PP), CFGPP_THEME_HV_MSG, &THEME_HV_MSG);

    OpersWorkCopy.clear();
    // The list comes from the list box, read above before the questions; OpersWorkCopy is only a
    // helper for the note and is dropped.
    GlobalOpers = list;
    OperPasswordsLost = 0;
    // Both calls take no arguments and work from the globals, so they must stay after all the
    // assignments above.
    SetHiddenRegistryOptions();
    SetGlobalRegistryOptions();
    HidePanel(ConfigPanel);
    // A report viewer that is already open follows the new option at once, without being reopened.
    if (ReportViewerPanel > 0) SetCtrlAttribute(ReportViewerPanel, ILOGP_CLOSEDELETE, ATTR_VISIBLE, OpersNoDelLog ? 0 : 1);
    return 0;
}

// Drops the edited operators; GlobalOpers was not touched by them. The controls keep the abandoned
// values, which does no harm since ShowConfigDialog fills them anew.
int cfgpCancel(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    HidePanel(ConfigPanel);
    OpersWorkCopy.clear();
    GetHiddenRegistryOptions();
    return 0;
}

// In this and the other browse callbacks, panel is the tab page the button sits on, so it can be
// used directly with that page's control ids. The chosen path goes only into the field; the option
// changes on OK.
int cfgpOKrootBrowse(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) FolderInto(panel, CFGPF_OK_ROOT, "Выберите корневую папку для файлов ОК");
    return 0;
}
int cfgpLogrootBrowse(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) FolderInto(panel, CFGPF_LOG_ROOT, "Выберите корневую папку для файлов протоколов");
    return 0;
}
int cfgpLogXrootBrowse(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) FolderInto(panel, CFGPF_LOG_XROOT, "Выберите папку для файлов протоколов");
    return 0;
}
int cfgpL2_LogTemplBrowse(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) FileInto(panel, CFGPL2_LOG_TEMPL_FILE);
    return 0;
}
// Opens the file named in the field now, even if that name has not been saved with OK.
int cfgpL2_LogTemplEdit(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) OpenTextEditor(CtrlText(panel, CFGPL2_LOG_TEMPL_FILE).c_str());
    return 0;
}
// Reacts to EVENT_VAL_CHANGED as well as to the commit, as the other callbacks that refresh the
// display do, so the help texts follow the tick.
int cfgpL2_TEMPLATE(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT || event == EVENT_VAL_CHANGED) {
        int on = 0;
        GetCtrlVal(panel, control, &on);
        ShowTemplateHelp(on);
    }
    return 0;
}
int cfgpL3_LogFolderBrowse(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) FolderInto(panel, CFGPL3_FOLDER, "Выберите папку сохранения паспортов качества");
    return 0;
}
int cfgpL3_LogTemplBrowse(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) FileInto(panel, CFGPL3_TEMPL_FILE);
    return 0;
}
int cfgpL3_LogTemplEdit(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) OpenTextEditor(CtrlText(panel, CFGPL3_TEMPL_FILE).c_str());
    return 0;
}
int cfgpL3_SAVE(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT || event == EVENT_VAL_CHANGED) DimPassportSave();
    return 0;
}
int cfgpL_STYLE(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT || event == EVENT_VAL_CHANGED) DrawStylePreview();
    return 0;
}
// Redraws both colour labels without looking at which control changed, so one callback can serve
// the colours and the bold ticks alike.
int cfgpLogColor(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT || event == EVENT_VAL_CHANGED) {
        ShowColor(CFGPL_WARNCOLOR, CFGPL_WARNBOLD);
        ShowColor(CFGPL_ERRCOLOR, CFGPL_ERRBOLD);
    }
    return 0;
}
int cfgpP_AEditOpers(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT || event == EVENT_VAL_CHANGED) SetPswOpersFromAEdit();
    return 0;
}
int cfgpP_UseOpers(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT || event == EVENT_VAL_CHANGED) ShowLoginNote();
    return 0;
}
// The new password is put into AdminPassword at once, not on OK, so the warnings in cfgpOK already
// take it into account.
int cfgpP_ChgPsw(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) AskAdminPassword(1);
    return 0;
}

// Only opens the editor; the operator is added in operpOK. The index -1 tells it to insert a new
// item and not to replace one.
int cfgpO_Add(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int p = LoadPanel(0, "Config.uir", OPERP);
    if (p < 0) return 0;
    OperEditPanel = p;
    g_editIndex = -1;
    SetCtrlAttribute(p, OPERP_PSW, ATTR_PASSWORD_MASK, 1);
    InstallPopup(p);
    return 0;
}

int cfgpO_Change(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int n = 0, index = -1;
    GetNumListItems(Page(PO), CFGPO_LISTBOX, &n);
    GetCtrlIndex(Page(PO), CFGPO_LISTBOX, &index);
    if (n <= 0 || index < 0) return 0;
    // The records are read from the list box, so the one at index is exactly the selected item,
    // including changes made since the dialog was opened.
    std::vector<OperatorRecord> list;
    CfgpGetOpers(&list);
    int p = LoadPanel(0, "Config.uir", OPERP);
    if (p < 0) return 0;
    OperEditPanel = p;
    g_editIndex = index;
    SetCtrlAttribute(p, OPERP_PSW, ATTR_PASSWORD_MASK, 1);
    SetCtrlVal(p, OPERP_NAME, list[static_cast<size_t>(index)].name);
    // The password is kept unless a new one is typed: the field stays empty.
    SetCtrlVal(p, OPERP_PRIV, list[static_cast<size_t>(index)].privilege >= 0 &&
                                      list[static_cast<size_t>(index)].privilege <= 2
                                  ? list[static_cast<size_t>(index)].privilege
                                  : 2);
    InstallPopup(p);
    return 0;
}

// Finishes both adding and changing, told apart by g_editIndex. The result is written into the
// list box, and OpersWorkCopy is then read back from it; GlobalOpers waits for cfgpOK.
int operpOK(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    char name[128] = "", typed[64] = "";
    int priv = 2;
    GetCtrlVal(panel, OPERP_NAME, name);
    GetCtrlVal(panel, OPERP_PSW, typed);
    GetCtrlVal(panel, OPERP_PRIV, &priv);
    SetCtrlVal(panel, OPERP_PSW, "");
    char label[160];
    // CfgpGetOpers takes this label apart again, so the form of the prefix must be changed in both
    // places or in neither.
    std::snprintf(label, sizeof label, "(%c) %s", PrivilegeLetter(priv), name);
    int list = Page(PO);
    if (g_editIndex < 0) {
        char digest[PASSWORD_DIGEST_SIZE] = "";
        if (typed[0] && PasswordHash(typed, digest) != 0) digest[0] = '\0';
        g_itemDigests.emplace_back(digest);
        int n = 0, at = -1;
        GetNumListItems(list, CFGPO_LISTBOX, &n);
        GetCtrlIndex(list, CFGPO_LISTBOX, &at);
        // A new operator goes right after the selected one: with item 2 selected it lands at 3. In
        // an empty list, or with nothing selected, it goes to the top.
        int pos = n > 0 && at >= 0 ? at + 1 : 0;
        InsertListItem(list, CFGPO_LISTBOX, pos, label, static_cast<int>(g_itemDigests.size() - 1));
        SetCtrlIndex(list, CFGPO_LISTBOX, pos);
    } else {
        int value = -1;
        // The item's present value is kept if no password was typed, so the operator keeps the old
        // digest under a new name or privilege.
        GetValueFromIndex(list, CFGPO_LISTBOX, g_editIndex, &value);
        if (typed[0]) {
            char digest[PASSWORD_DIGEST_SIZE] = "";
            if (PasswordHash(typed, digest) != 0) digest[0] = '\0';
            // A new digest is appended and the item pointed at it. The old entry stays in the
            // table unused, which leaves the values of the other items valid.
            g_itemDigests.emplace_back(digest);
            value = static_cast<int>(g_itemDigests.size() - 1);
        }
        ReplaceListItem(list, CFGPO_LISTBOX, g_editIndex, label, value);
    }
    SecureWipe(typed, sizeof typed);
    // Order matters: the copy must hold the edited list before the note is worked out from it.
    CfgpGetOpers(&OpersWorkCopy);
    ShowLoginNote();
    RemovePopup(0);
    DiscardPanel(panel);
    OperEditPanel = 0;
    return 0;
}

// Leaves the list as it was. g_editIndex need not be reset, since cfgpO_Add and cfgpO_Change each
// set it before showing the editor.
int operpCancel(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    SetCtrlVal(panel, OPERP_PSW, "");
    RemovePopup(0);
    DiscardPanel(panel);
    OperEditPanel = 0;
    return 0;
}

// Removes the item but not its digest. With values 0, 1, 2, deleting the middle item leaves 0 and
// 2, and 2 must still find its digest; shrinking the table would give the last operator a wrong
// one or none.
int cfgpO_Del(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int n = 0, index = -1;
    GetNumListItems(Page(PO), CFGPO_LISTBOX, &n);
    GetCtrlIndex(Page(PO), CFGPO_LISTBOX, &index);
    if (n <= 0 || index < 0) return 0;
    char label[300] = "";
    GetLabelFromIndex(Page(PO), CFGPO_LISTBOX, index, label);
    if (MsgBoxYesNo("%s\n\nУдалить оператора ?", label)) {
        DeleteListItem(Page(PO), CFGPO_LISTBOX, index, 1);
        CfgpGetOpers(&OpersWorkCopy);
        ShowLoginNote();
    }
    return 0;
}

// Does not check the password itself: it sets the answer that AskAdminPassword is waiting for, and
// the fields are read there. The second field is visible only when a new password is being set.
int adminpswpOK(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int second = 0;
    GetCtrlAttribute(panel, ADMINPSWP_PSW2, ATTR_VISIBLE, &second);
    // Enter in the first field of a new password goes on to its repetition.
    if (control == ADMINPSWP_PSW && second) {
        SetActiveCtrl(panel, ADMINPSWP_PSW2);
        return 0;
    }
    g_adminAnswer = 1;
    return 0;
}

// A negative answer makes AskAdminPassword leave its loop without reading the fields and return
// -1.
int adminpswpCancel(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) g_adminAnswer = -1;
    return 0;
}
