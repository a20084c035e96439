// The operator list, the log-in panel OPERS and the rules that decide the
// privilege of a program run. Typed passwords live only in the masked field
// and in a local buffer that is wiped; only digests are compared and kept.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Config.h"
#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "platform/sys/pwhash.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

// 0 is the administrator, 2 the operator held to work-only mode, and 1 lies between them. It
// starts at 0, so full rights hold until StartupLogin lowers them or a log-in sets them.
int32_t CurPrivilege = 0;
// Handle of the loaded OPERS panel, or 0 while there is none. Each path that discards the panel
// must also zero this.
int LoginPanel = 0;
// Goes up by one each time the panel is shown, so a retry after a wrong password counts as a new
// round.
int32_t LoginRound = 0;

namespace {

int g_loginDone = 0;  // 1 once the panel was closed

// Strips the tail only; ParseOperatorNames removes leading blanks itself. The '\r' matters for
// text with CRLF line ends, which is split at '\n'.
void Trim(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
}

// The match is exact and case-sensitive, and the first of duplicate names wins. A null or empty
// name gives -1, the same as an unknown one.
int FindOperator(const char* name) {
    if (!name || !*name) return -1;
    for (size_t i = 0; i < GlobalOpers.size(); ++i)
        if (std::strcmp(GlobalOpers[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

// The callbacks only raise this flag. OperatorLogin takes the popup down itself, so the panel is
// still loaded when it reads the fields.
void CloseLogin() { g_loginDone = 1; }

// Copies the selected label into the name field, which OperatorLogin later looks up. This works
// because the log-in list is filled with bare names, without the privilege prefix.
void PutChosenName(int panel) {
    int index = -1;
    GetCtrlIndex(panel, OPERS_LISTBOX, &index);
    if (index < 0) return;
    char label[300] = "";
    GetLabelFromIndex(panel, OPERS_LISTBOX, index, label);
    SetCtrlVal(panel, OPERS_NAME, label);
}

// The index is not checked here, so callers must have ruled out -1 first. CurGlobalOperator
// already holds the chosen name by this point.
void LogInAs(int index) {
    CurPrivilege = GlobalOpers[static_cast<size_t>(index)].privilege;
    SetCurGlobalOperator();
}

}  // namespace

char PrivilegeLetter(int privilege) {
    static const char letters[] = "АПО";
    return privilege >= 0 && privilege <= 2 ? letters[privilege] : '?';
}

// An empty digest means no password is set, and then only an empty entry matches. A null on either
// side never matches.
int PasswordMatches(const char* digest, const char* typed) {
    if (!digest || !typed) return 0;
    if (!digest[0]) return typed[0] ? 0 : 1;
    return PasswordVerify(digest, typed);
}

// Replaces the list with one record per non-blank line and returns the count. For "  A1 \r\n\nB2"
// it yields "A1" and "B2", so 2. Only the name is filled in, and duplicates are kept.
int ParseOperatorNames(std::vector<OperatorRecord>* opers, const char* text) {
    opers->clear();
    if (!text) return 0;
    const char* p = text;
    while (*p) {
        const char* nl = std::strchr(p, '\n');
        size_t len = nl ? static_cast<size_t>(nl - p) : std::strlen(p);
        std::string line(p, len);
        // Steps over the newline as well. A last line without one adds 0, which leaves p on the
        // terminator and ends the loop.
        p += len + (nl ? 1 : 0);
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        line = line.substr(start);
        // The cut comes before Trim, so a blank left at the end by cutting at 127 bytes is removed
        // too.
        if (line.size() > 127) line.resize(127);
        Trim(line);
        if (line.empty()) continue;
        OperatorRecord r{};
        std::snprintf(r.name, sizeof r.name, "%s", line.c_str());
        opers->push_back(r);
    }
    return static_cast<int>(opers->size());
}

// Rows are appended in record order, so a row's index is also its index in opers. Returns the row
// of the current operator, or -1 when that name is not in the list.
int FillOperatorList(int panel, int control, const std::vector<OperatorRecord>& opers, int inConfigList) {
    ClearListCtrl(panel, control);
    int current = -1;
    for (size_t i = 0; i < opers.size(); ++i) {
        char label[160];
        if (inConfigList) std::snprintf(label, sizeof label, "(%c) %s", PrivilegeLetter(opers[i].privilege), opers[i].name);
        else std::snprintf(label, sizeof label, "%s", opers[i].name);
        // The value is the record's place, never its password.
        InsertListItem(panel, control, -1, label, static_cast<int>(i));
        if (current < 0 && std::strcmp(opers[i].name, CurGlobalOperator) == 0) current = static_cast<int>(i);
    }
    return current;
}

// Returns 0 when the log-in went through or was not needed, 1 when the administrator password was
// given, and -1 when the user gave up. On 1 the caller has to set CurPrivilege to 0.
int OperatorLogin() {
    // An empty list ends the free log-in here, but goes on when the administrator keeps the list,
    // because that case has its own branch below leading to the configuration dialog.
    if (!AskOperatorName || (GlobalOpers.empty() && !AdminEditsOpers)) return 0;
    if (OperPasswordsLost)
        MsgBoxInfo("%s", "Пароли и привилегии операторов не соответствуют списку операторов.\n\n"
                         "Администратору требуется назначить их заново.");
    UiRegisterCallbacks_Config();
    int panel = LoadPanel(0, "Config.uir", OPERS);
    if (panel < 0) return 0;
    LoginPanel = panel;
    bool passwords = AdminEditsOpers && OperPasswords;
    if (AdminPassword[0] && passwords) SetCtrlAttribute(panel, OPERS_ADMINUSER, ATTR_VISIBLE, 1);
    if (AdminEditsOpers) {
        SetCtrlAttribute(panel, OPERS_LISTBOX, ATTR_LABEL_TEXT, "Выберите оператора из списка");
        SetCtrlAttribute(panel, OPERS_NAME, ATTR_NO_EDIT_TEXT, 1);
        if (OperPasswords) {
            // Makes room for the password field: the panel grows and OK moves down by the field's
            // height plus 8. With a height of 24, a panel of 200 becomes 232 and OK goes from 160
            // to 192.
            int h = 0, top = 0, ph = 0;
            GetCtrlAttribute(panel, OPERS_PSW, ATTR_HEIGHT, &h);
            GetCtrlAttribute(panel, OPERS_OK, ATTR_TOP, &top);
            GetPanelAttribute(panel, ATTR_HEIGHT, &ph);
            SetCtrlAttribute(panel, OPERS_PSW, ATTR_VISIBLE, 1);
            SetCtrlAttribute(panel, OPERS_PSW, ATTR_PASSWORD_MASK, 1);
            SetPanelAttribute(panel, ATTR_HEIGHT, ph + h + 8);
            SetCtrlAttribute(panel, OPERS_OK, ATTR_TOP, top + h + 8);
            SetActiveCtrl(panel, OPERS_PSW);
        }
    }
    int current = FillOperatorList(panel, OPERS_LISTBOX, GlobalOpers, 0);
    if (!GlobalOpers.empty()) {
        SetCtrlIndex(panel, OPERS_LISTBOX, current >= 0 ? current : 0);
        PutChosenName(panel);
    }
    int result = 0;
    for (;;) {
        // Must be cleared before each popup, or a retry would find the flag still set and end the
        // wait at once.
        g_loginDone = 0;
        ++LoginRound;
        InstallPopup(panel);
        while (!g_loginDone) {
            ProcessSystemEvents();
            if (!g_loginDone) Sleep(10);
        }
        RemovePopup(0);
        char name[256] = "";
        GetCtrlVal(panel, OPERS_NAME, name);
        // The name is overwritten before any password is checked. ChangeOperator therefore saves
        // the old name and puts it back when this function returns -1.
        std::snprintf(CurGlobalOperator, sizeof CurGlobalOperator, "%s", name);
        int adminBox = 0;
        GetCtrlVal(panel, OPERS_ADMINUSER, &adminBox);
        int index = FindOperator(name);

        if (!AdminEditsOpers) {  // the free log-in
            if (index < 0 && name[0]) {
                if (MsgBoxYesNo("Добавить оператора\n\"%s\"\nв глобальный список?", name)) {
                    // A name added here gets no more than an operator's rights.
                    OperatorRecord r{};
                    std::snprintf(r.name, sizeof r.name, "%s", name);
                    r.privilege = 2;
                    GlobalOpers.push_back(r);
                    SaveOperatorList();
                }
            } else if (index >= 0) {
                SetCurGlobalOperator();
            }
            // The free log-in only records who is working: rights are full, whatever privilege the
            // record holds.
            CurPrivilege = 0;
            result = 0;
            break;
        }
        if (index < 0) {  // no operators to log in
            int keep = WorkOnlyMode;
            // Raised just for the EnterOperatorMode call and then put back, so the setting itself
            // is unchanged.
            WorkOnlyMode = 1;
            EnterOperatorMode();
            WorkOnlyMode = keep;
            for (int item : {MNU_FILE_OPEN, MNU_FILE_SUMMARY, MNU_OPTIONS_STAT6483, MNU_LOG_2_VIEW})
                DiscardMainMenuItem(MENU_MAIN, item);
            SetMainCtrlAttr(MP_START, ATTR_DIMMED, 1);
            SetMainCtrlAttr(MP_STEP, ATTR_DIMMED, 1);
            MsgBoxInfo("%s", "Не определено ни одного оператора!\n\nДля входа в систему добавьте операторов.\n"
                             "Затем программу требуется перезапустить.\n");
            CurPrivilege = 0;
            // This path skips the common exit, so it discards the panel itself, before the
            // configuration dialog opens.
            DiscardPanel(panel);
            LoginPanel = 0;
            ShowConfigDialog();
            return 0;
        }
        if (!OperPasswords) {
            LogInAs(index);
            result = 0;
            break;
        }
        char typed[64] = "";
        GetCtrlVal(panel, OPERS_PSW, typed);
        // Emptied before the check, so a retry starts with a blank field.
        SetCtrlVal(panel, OPERS_PSW, "");
        const OperatorRecord& op = GlobalOpers[static_cast<size_t>(index)];
        int verdict = -1;  // -1 wrong, 0 logged in, 1 with the administrator password
        // AdminPassword must be non-empty, since PasswordMatches would accept an empty entry
        // against an empty digest.
        if (adminBox && AdminPassword[0] && PasswordMatches(AdminPassword, typed)) {
            std::snprintf(EnteredAdminPassword, sizeof EnteredAdminPassword, "%s", AdminPassword);
            // If the same password also fits the chosen operator, the session keeps that name;
            // otherwise a general administrator name replaces it. The verdict is 1 in both cases.
            if (PasswordMatches(op.password, typed)) LogInAs(index);
            else std::snprintf(CurGlobalOperator, sizeof CurGlobalOperator, "%s", "Администратор");
            verdict = 1;
        } else if (!adminBox && PasswordMatches(op.password, typed)) {
            LogInAs(index);
            verdict = 0;
        }
        // Wiped before the verdict is looked at, so the text is gone on success and before the
        // retry question alike.
        SecureWipe(typed, sizeof typed);
        if (verdict >= 0) {
            result = verdict;
            break;
        }
        int again = MsgBoxCustom(0, "QRX-6483", "Повторить", "Выйти", nullptr, 1, 1, 2, "%s",
                                 "Неправильный пароль оператора");
        if (again != 1) {
            result = -1;
            break;
        }
        SetActiveCtrl(panel, OPERS_PSW);
    }
    DiscardPanel(panel);
    LoginPanel = 0;
    return result;
}

namespace {

int AnyAdministrator() {
    for (const OperatorRecord& o : GlobalOpers)
        if (o.privilege == 0) return 1;
    return 0;
}

// Privilege 0 switches work-only mode off, 2 switches it on, and 1 leaves it as it was. With no
// administrator password, the configuration menu is removed if the list has an administrator; if
// it has none, rights rise to 0, so configuration stays within reach.
void ApplyPrivilegeMode() {
    if (CurPrivilege == 0) {
        WorkOnlyMode = 0;
        return;
    }
    if (CurPrivilege == 2) WorkOnlyMode = 1;
    if (!AdminPassword[0]) {
        if (AnyAdministrator()) DiscardMainMenuItem(MENU_MAIN, MNU_OPTIONS_CFG);
        else CurPrivilege = 0;
    }
}

}  // namespace

int OperatorPasswordsUnused(const std::vector<OperatorRecord>& opers, int askName) {
    if (askName) return 0;
    for (const OperatorRecord& o : opers)
        if (o.password[0]) return 1;
    return 0;
}

int StartupLogin(int mode) {
    // The rule stands (no log-in, full rights), but nobody is to believe the
    // passwords guard the station.
    if (OperatorPasswordsUnused(GlobalOpers, AskOperatorName))
        StartLogPrintf("%s", " * Внимание: запрос имени оператора выключен, вход без пароля и у всех права "
                             "администратора, хотя операторам заданы пароли.");
    // When the log-in is to be skipped but passwords are in use, the session starts at 1 instead
    // of full rights.
    if (!LoginAlways && ((AskOperatorName && OperPasswords) || AdminPassword[0])) CurPrivilege = 1;
    if (!LoginAlways && mode != 1) {
        if (!AskOperatorName) {
            DiscardMainMenuItem(MENU_MAIN, MNU_OPTIONS_CHANGE_OPER);
            DiscardMainMenuItem(MENU_MAIN, MNU_OPTIONS_SEPARATOR_OPER);
        }
    } else {
        // Set before the log-in because OperatorLogin can return 0 without touching CurPrivilege,
        // for instance when names are not asked.
        if (!AdminPassword[0] && !AnyAdministrator()) CurPrivilege = 0;
        int r = OperatorLogin();
        // Leaves before ApplyPrivilegeMode, so a refused log-in changes no menu.
        if (r < 0) return -1;
        if (r == 1) {
            CurPrivilege = 0;
            if (!CurGlobalOperator[0]) std::snprintf(CurGlobalOperator, sizeof CurGlobalOperator, "%s", "Админстратор");
        }
    }
    ApplyPrivilegeMode();
    return 0;
}

// Returns 1 if the new operator stands, or 0 after putting back the old name and privilege.
int ChangeOperator(int afterConnect) {
    char oldName[256];
    std::snprintf(oldName, sizeof oldName, "%s", CurGlobalOperator);
    int oldPrivilege = CurPrivilege;
    int r = OperatorLogin();
    auto restore = [&]() {
        std::snprintf(CurGlobalOperator, sizeof CurGlobalOperator, "%s", oldName);
        CurPrivilege = oldPrivilege;
    };
    if (r < 0) {
        restore();
        return 0;
    }
    if (r == 1) {
        CurPrivilege = 0;
        if (!CurGlobalOperator[0]) std::snprintf(CurGlobalOperator, sizeof CurGlobalOperator, "%s", "Админстратор");
    }
    // ApplyPrivilegeMode does not run on this path, so menus and mode would no longer fit a new
    // level. Going from 2 to another 2 is accepted; from 2 to 0 is refused.
    if (!afterConnect && CurPrivilege != oldPrivilege) {
        MsgBoxError("%s", "Выбор оператора с другим уровнем привилегий доступа\nвозможен только при перезапуске программы!");
        restore();
        return 0;
    }
    if (afterConnect) {
        ApplyPrivilegeMode();
        OperatorMode = WorkOnlyMode;
        if (OperatorMode) EnterOperatorMode();
    }
    return 1;
}

// ---- callbacks of OPERS --------------------------------------------------------

int opers_List(int panel, int, int event, void*, int, int) {
    // Moving the selection only updates the name; a commit also closes the panel.
    if (event == EVENT_VAL_CHANGED) PutChosenName(panel);
    if (event == EVENT_COMMIT) {
        PutChosenName(panel);
        CloseLogin();
    }
    return 0;
}

int opers_Name(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) CloseLogin();
    return 0;
}

int opers_OK(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) CloseLogin();
    return 0;
}

// A scanned code that names an operator of the list chooses that operator;
// in the free log-in any code is taken as the name.
int opers_ScanBarCode(int panel, int, int event, void*, int, int) {
    // A failed or empty scan leaves the fields alone. A good one fills them without closing the
    // panel, so the log-in still has to be confirmed and any password typed.
    if (event != EVENT_COMMIT) return 0;
    char code[256] = "";
    if (WaitBarCodeScan(code, sizeof code) != 0 || !code[0]) return 0;
    int index = FindOperator(code);
    if (index >= 0) {
        SetCtrlIndex(panel, OPERS_LISTBOX, index);
        SetCtrlVal(panel, OPERS_NAME, code);
    } else if (!AdminEditsOpers) {
        SetCtrlVal(panel, OPERS_NAME, code);
    }
    return 0;
}
