// Registry options, the operators' log-in and the configuration dialog:
// what the store holds (never a password that can be read back), the
// defaults and rules of reading, the log-in under the rights flags, and the
// dialog's pages and operator editor acting on the store.
#include "Config.h"
#include "shell_test_util.h"

#include <sys/stat.h>

#include <deque>

#include "platform/sys/pwhash.h"
#include "test_paths.h"

namespace {

// Key under HKLM that holds the plain options. The names of operators live here too, while their
// privileges and password digests go under RegAdminKeyPath, so one operator is spread over two
// keys.
const char* kCommon = "Software\\Korvant\\DIDO6483\\QRX6483\\COMMON";

// One try at the log-in panel: the list item chosen (-1 keep), the name
// typed (when not empty), the password typed and the administrator box.
struct LoginTry {
    // With -1 the list is left as the panel opened it, which the free log-in tries need because
    // they type a new name instead of choosing one.
    int item;
    std::string name, password;
    int admin;
};
// Tries are used from the front, one per round of the log-in panel. A test fills the queue before
// it posts ActOnLogin, and queues two tries when it expects a wrong password to be repeated.
std::deque<LoginTry> g_tries;

// The LoginRound value answered last. It keeps ActOnLogin from answering the same round twice
// while the panel still stands after a click on OK. It is not reset between tests, so it relies on
// LoginRound having moved on by the next log-in.
int g_actedRound = -1;
std::string g_loginPng;  // when set, the panel is drawn there as the first try finds it
// Filled together with the picture: list box, name, administrator box, password and OK at indexes
// 0 to 4, then the panel itself at index 5 with only its height and width set.
std::vector<Rect> g_loginRects;
// Plays the user at the log-in panel. OperatorLogin does not return until the panel is answered,
// so the test posts this as a deferred call first, and it runs from inside the log-in.
void ActOnLogin(void*) {
    int visible = 0;
    if (LoginPanel > 0) GetPanelAttribute(LoginPanel, ATTR_VISIBLE, &visible);
    // Nothing can be answered yet when the panel is absent, hidden or still in a round already
    // handled. The call then posts itself again, but only while tries remain, so the polling ends
    // with the queue.
    if (LoginPanel <= 0 || !visible || LoginRound == g_actedRound) {
        if (!g_tries.empty()) PostDeferredCall(ActOnLogin, nullptr);
        return;
    }
    // front() needs at least one entry, which is why the queue must be filled before the first
    // post.
    LoginTry t = g_tries.front();
    g_tries.pop_front();
    // The round is marked before OK is clicked, so that a call arriving during or after the click
    // sees it as done and waits for the next one.
    g_actedRound = LoginRound;
    // The picture and rectangles are taken before anything is typed. Clearing the path makes this
    // happen for one try only, so a retry does not overwrite them.
    if (!g_loginPng.empty()) {
        UiTestSavePanelImage(LoginPanel, g_loginPng.c_str());
        g_loginPng.clear();
        g_loginRects.clear();
        for (int c : {OPERS_LISTBOX, OPERS_NAME, OPERS_ADMINUSER, OPERS_PSW, OPERS_OK}) {
            Rect r{};
            UiTestCtrlRect(LoginPanel, c, &r);
            g_loginRects.push_back(r);
        }
        Rect p{};
        GetPanelAttribute(LoginPanel, ATTR_HEIGHT, &p.height);
        GetPanelAttribute(LoginPanel, ATTR_WIDTH, &p.width);
        g_loginRects.push_back(p);
    }
    if (t.item >= 0) UiTestSelectListItem(LoginPanel, OPERS_LISTBOX, t.item);
    if (!t.name.empty()) SetCtrlVal(LoginPanel, OPERS_NAME, t.name.c_str());
    if (t.admin) SetCtrlVal(LoginPanel, OPERS_ADMINUSER, 1);
    // A password is typed only where the panel shows the field. In the log-in modes that ask for
    // none, the try goes straight to OK.
    int pswVisible = 0;
    GetCtrlAttribute(LoginPanel, OPERS_PSW, ATTR_VISIBLE, &pswVisible);
    if (pswVisible && !t.password.empty()) UiTestType(LoginPanel, OPERS_PSW, t.password.c_str());
    UiTestClick(LoginPanel, OPERS_OK);
    // With another try queued, the next call waits in the check at the top until LoginRound
    // changes, for example after the wrong-password popup was answered with the retry button.
    if (!g_tries.empty()) PostDeferredCall(ActOnLogin, nullptr);
}

std::string g_adminTyped;
std::string g_adminAgain;  // the repetition of a new password; empty: the same again
Rect g_adminRects[3];      // PSW, PSW2 and OK as the new-password panel shows them
// Panel height read together with g_adminRects, so that a test can check that OK does not hang
// below the lower edge.
int g_adminHeight = 0;
// Answers the administrator password panel once. It keeps posting itself until that panel is
// visible, with no limit, so post it only when the next step will open the panel. Each expected
// panel needs its own post.
void ActOnAdminPsw(void*) {
    int visible = 0;
    if (AdminPswPanel > 0) GetPanelAttribute(AdminPswPanel, ATTR_VISIBLE, &visible);
    if (AdminPswPanel <= 0 || !visible) {
        PostDeferredCall(ActOnAdminPsw, nullptr);
        return;
    }
    UiTestType(AdminPswPanel, ADMINPSWP_PSW, g_adminTyped.c_str());
    // The second field is what tells the two uses of the panel apart: it is visible when a new
    // password is set and hidden when the present one is asked for. Rectangles are recorded only
    // in the first case.
    int second = 0;
    GetCtrlAttribute(AdminPswPanel, ADMINPSWP_PSW2, ATTR_VISIBLE, &second);
    if (second) {
        UiTestType(AdminPswPanel, ADMINPSWP_PSW2, (g_adminAgain.empty() ? g_adminTyped : g_adminAgain).c_str());
        UiTestCtrlRect(AdminPswPanel, ADMINPSWP_PSW, &g_adminRects[0]);
        UiTestCtrlRect(AdminPswPanel, ADMINPSWP_PSW2, &g_adminRects[1]);
        UiTestCtrlRect(AdminPswPanel, ADMINPSWP_OK, &g_adminRects[2]);
        GetPanelAttribute(AdminPswPanel, ATTR_HEIGHT, &g_adminHeight);
    }
    UiTestClick(AdminPswPanel, ADMINPSWP_OK);
}

// Gives the text form that the options keep in place of a password. The tests check a password
// against it with PasswordMatches and never by comparing two digests.
std::string Digest(const char* password) {
    char d[PASSWORD_DIGEST_SIZE];
    EXPECT_EQ(PasswordHash(password, d), 0);
    return d;
}

// Builds a record as the operator list keeps it. An empty password stays an empty string and is
// not hashed, which is how an operator without a password is recognised. Privilege 0 is
// administrator, 1 programmer and 2 operator.
OperatorRecord Oper(const char* name, const char* password, int privilege) {
    OperatorRecord r{};
    std::snprintf(r.name, sizeof r.name, "%s", name);
    if (password && *password) std::snprintf(r.password, sizeof r.password, "%s", Digest(password).c_str());
    r.privilege = privilege;
    return r;
}

// The options under test are process-wide variables, so SetUp and TearDown both put them back and
// a test may change them freely. Values that neither resets, such as the file roots and the header
// line, are cleared by the tests that set them.
class OptionsTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Argon2 is slow by design and these tests hash and check many passwords, so the cost is
        // lowered to keep the run short.
        SetPasswordHashCost(1);
        GlobalOpers.clear();
        AdminPassword[0] = EnteredAdminPassword[0] = '\0';
        CurGlobalOperator[0] = '\0';
        CurPrivilege = 0;
        OperPasswordsLost = 0;
        g_tries.clear();
        // the flags as an empty ADMIN leaves them
        SetRightsFlags(2 | 4 | 8);
        // AWrongPasswordMayBeRetried searches the whole popup log for password text, so texts left
        // by earlier tests must be gone.
        UiClearPopupLog();
    }
    // Several tests end with the configuration dialog open, so it is hidden here before the base
    // class cleans up. LOG_STYLE and FaultWords are reset together because the word table follows
    // the style: style 0 goes with row 0.
    void TearDown() override {
        if (ConfigPanel > 0) HidePanel(ConfigPanel);
        GlobalOpers.clear();
        AdminPassword[0] = EnteredAdminPassword[0] = '\0';
        CurPrivilege = 0;
        WorkOnlyMode = 0;
        SetRightsFlags(2 | 4 | 8);
        LOG_STYLE = 0;
        FaultWords = FaultWordTable[0];
        ShellTest::TearDown();
    }
    // Raw bytes of the whole registry file, so a search covers every key and not just the value a
    // test has in mind.
    std::string Store() const { return Bytes(registry_); }
    // A value that cannot be read comes back as "<absent>", which keeps it distinct from one
    // stored as an empty string. The check that RES_MSG_ALLNORM is written back empty depends on
    // this.
    std::string Common(const char* name) const {
        char buf[4096] = "";
        DWORD real = 0;
        if (RegReadString(REGKEY_HKLM, kCommon, name, buf, sizeof buf, &real) != 0) return "<absent>";
        return buf;
    }
    // Reads from the administrators' key with the same "<absent>" rule as Common. The first
    // argument of NtRegOpenKey is 0 here and 1 in SetAdmin, which writes.
    std::string Admin(const char* name) const {
        uintptr_t k = NtRegOpenKey(0, RegAdminKeyPath);
        std::vector<char> buf(1 << 20, 0);
        int st = NtRegGetString(k, name, static_cast<int>(buf.size()), buf.data());
        NtRegCloseKey(k);
        return st == 0 ? std::string(buf.data()) : "<absent>";
    }
    // Plants raw values as an older station would hold them. It returns void because ASSERT macros
    // need that. A failed ASSERT leaves only this helper, and the test goes on with the failure
    // recorded.
    void SetAdmin(const char* name, const std::string& v) {
        uintptr_t k = NtRegOpenKey(1, RegAdminKeyPath);
        ASSERT_NE(k, 0u);
        ASSERT_EQ(NtRegSetString(k, name, v.c_str()), 0);
        NtRegCloseKey(k);
    }
    // Repeats the reading at program start. The names come with the global options and the
    // privileges and digests with the hidden ones, so the names are read first and the rest is
    // joined to them.
    void ReadAll() {
        ASSERT_EQ(GetGlobalRegistryOptions(), 0);
        ASSERT_EQ(GetHiddenRegistryOptions(), 0);
    }
    // The store's bytes hold the text neither in UTF-8 nor in Windows-1251.
    void ExpectNowhere(const std::string& cp1251Text) {
        // This finds plain text only. A masked or hexadecimal form would not match, so the
        // conversion test searches for the old AP text separately.
        std::string s = Store();
        EXPECT_EQ(s.find(cp1251Text), std::string::npos) << U(cp1251Text);
        EXPECT_EQ(s.find(U(cp1251Text)), std::string::npos) << U(cp1251Text);
    }
};

TEST_F(OptionsTest, AnEmptyRegistryGivesTheDefaults) {
    // Each option is first given a value other than its default, so that the checks below can pass
    // only if the reading really replaced it.
    LOG_WIN_CLEAR = 0;
    LOG_FILES_TXTRTF = 3;
    LogErrColor = 1;
    LogWarnColor = 2;
    AdminLogDays = 5;
    SetValueDigits(4);
    SetRightsFlags(16 | 32 | 64);
    std::snprintf(OK_FILES_ROOT, sizeof OK_FILES_ROOT, "%s", "");
    ReadAll();
    EXPECT_EQ(LOG_WIN_CLEAR, 1);
    EXPECT_EQ(LOG_FILES_TXTRTF, 1);
    // Colours are kept as 0xBBGGRR, so 0xD0 is a pure red of 208, and 0x70E0 is red 224 with green
    // 112, an orange for warnings.
    EXPECT_EQ(LogErrColor, 0xD0);
    EXPECT_EQ(LogWarnColor, 0x70E0);
    EXPECT_EQ(GetValueDigits(), 6);
    EXPECT_EQ(AdminLogDays, 100);
    EXPECT_EQ(RightsFlagsWord(), 2 | 4 | 8);
    EXPECT_TRUE(GlobalOpers.empty());
    // the finder's items wait for a program root
    EXPECT_EQ(GetMainMenuItemDimmed(MENU_MAIN, MNU_FILE_LIST), 1);
}

TEST_F(OptionsTest, CommonValuesReadWithTheirRules) {
    struct {
        const char* key;
        const char* stored;
        int32_t* option;
        int32_t expected;
    } rows[] = {
        {"LOG_STYLE", "9", &LOG_STYLE, 0},        {"LOG_STYLE", "4", &LOG_STYLE, 4},
        {"LOG_FILES_TXTRTF", "0", &LOG_FILES_TXTRTF, 1}, {"LOG_FILES_TXTRTF", "2", &LOG_FILES_TXTRTF, 2},
        {"LOG_ERRCOLOR", "255", &LogErrColor, 255},
    };
    // Rows are written over each other into one store, so their order matters. LOG_STYLE "9" is
    // out of range and gives 0, then "4" is taken and stays, which is why style 4 is expected
    // after the loop and again when written back.
    for (const auto& r : rows) {
        ASSERT_EQ(RegWriteString(REGKEY_HKLM, kCommon, r.key, r.stored), 0);
        ASSERT_EQ(GetGlobalRegistryOptions(), 0);
        EXPECT_EQ(*r.option, r.expected) << r.key << "=" << r.stored;
    }
    EXPECT_EQ(FaultWords, FaultWordTable[4]);
    // blank-only messages are empty; a text keeps its line breaks
    RegWriteString(REGKEY_HKLM, kCommon, "RES_MSG_ALLNORM", " \n \t\n");
    RegWriteString(REGKEY_HKLM, kCommon, "RES_MSG_NOTNORM", "Есть\nненормы");
    RegWriteString(REGKEY_HKLM, kCommon, "OK_FILES_ROOT", "/srv/Программы");
    RegWriteString(REGKEY_HKLM, kCommon, "GLOBAL_OPERS", "  Иванов  \n\n Петров\nиванов");
    // Names are trimmed and blank lines dropped: the five lines stored for GLOBAL_OPERS hold an
    // empty one and spaces around two names, and give three or fewer operators depending only on
    // exact spelling.
    ASSERT_EQ(GetGlobalRegistryOptions(), 0);
    EXPECT_STREQ(RES_MSG_ALLNORM, "");
    EXPECT_STREQ(RES_MSG_NOTNORM, "Есть\nненормы");
    EXPECT_EQ(GetMainMenuItemDimmed(MENU_MAIN, MNU_FILE_LIST), 0);
    ASSERT_EQ(GlobalOpers.size(), 3u);  // letter case makes another operator
    EXPECT_STREQ(GlobalOpers[0].name, "Иванов");
    EXPECT_STREQ(GlobalOpers[1].name, "Петров");
    EXPECT_STREQ(GlobalOpers[2].name, "иванов");
    // and written back as read
    ASSERT_EQ(SetGlobalRegistryOptions(), 0);
    // Writing gives the cleaned list, one name per line with a line break after the last as well,
    // not the text that was originally stored.
    EXPECT_EQ(Common("GLOBAL_OPERS"), "Иванов\nПетров\nиванов\n");
    EXPECT_EQ(Common("RES_MSG_ALLNORM"), "");
    EXPECT_EQ(Common("LOG_STYLE"), "4");
    EXPECT_EQ(Common("OK_FILES_ROOT"), "/srv/Программы");
    // TearDown does not touch these two, and a root left set would keep the finder's menu items
    // enabled for later tests.
    OK_FILES_ROOT[0] = '\0';
    RES_MSG_NOTNORM[0] = '\0';
}

TEST_F(OptionsTest, RefusedWritesAreFailuresTheUserHearsOf) {
    // The first save must succeed so that the registry file exists; only then can its write
    // permission be taken away.
    ASSERT_EQ(SetGlobalRegistryOptions(), 0);
    ASSERT_EQ(chmod(SysDiskPath(registry_.c_str()).c_str(), 0444), 0);
    LOG_STYLE = 3;
    EXPECT_EQ(SetGlobalRegistryOptions(), -1);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "Для изменения глобальных параметров требуются права админстратора Windows!");
    EXPECT_EQ(LOG_STYLE, 3);  // kept in memory for this run
    EXPECT_EQ(SetHiddenRegistryOptions(), -1);
    // the dialog does not open without write rights
    EXPECT_EQ(ShowConfigDialog(), -1);
    EXPECT_EQ(popups_->Shown().size(), 2u);
    chmod(SysDiskPath(registry_.c_str()).c_str(), 0644);
}

TEST_F(OptionsTest, RightsFlagsAreMaskedDifferentlyEachTime) {
    // Two maskings of one word must differ, yet both must give the word back. The values cover no
    // flag, one flag, the default 14, all seven flags (127) and a mix with gaps (80).
    for (int32_t w : {0, 1, 2 | 4 | 8, 127, 16 | 64}) {
        std::string a = MaskRightsWord(w), b = MaskRightsWord(w);
        EXPECT_NE(a, b);
        EXPECT_EQ(UnmaskRightsWord(a.c_str()), w);
        EXPECT_EQ(UnmaskRightsWord(b.c_str()), w);
    }
    SetRightsFlags(16 | 32);
    ASSERT_EQ(SetHiddenRegistryOptions(), 0);
    // The word in memory is set to 0 between saving and reading, so the 48 expected below can come
    // only from the store.
    SetRightsFlags(0);
    ASSERT_EQ(GetHiddenRegistryOptions(), 0);
    EXPECT_EQ(RightsFlagsWord(), 16 | 32);
}

TEST_F(OptionsTest, TheStoreHoldsDigestsAndNoPasswordThatCanBeReadBack) {
    // One operator for each case: a programmer with a password, an operator without one, and an
    // administrator with one.
    GlobalOpers = {Oper("Иванов", "Пароль-Иванова", 1), Oper("Сидоров", "", 2), Oper("Главный", "qwerty12", 0)};
    std::snprintf(AdminPassword, sizeof AdminPassword, "%s", Digest("АдминСекрет").c_str());
    std::snprintf(AdminHeaderLine, sizeof AdminHeaderLine, "%s", "Цех 5\nУчасток жгутов");
    ASSERT_EQ(SaveOperatorList(), 0);
    for (const char* p : {"Пароль-Иванова", "qwerty12", "АдминСекрет"}) ExpectNowhere(p);
    EXPECT_EQ(Admin("NGOPS"), "3");
    // rfind with position 0 looks only at the start of the text, so a result of 0 means that AP
    // begins with the Argon2 marker.
    EXPECT_EQ(Admin("AP").rfind("$argon2", 0), 0u);
    EXPECT_EQ(Common("GLOBAL_OPERS"), "Иванов\nСидоров\nГлавный\n");
    // The header is not a secret but is kept in its own scrambled form.
    EXPECT_NE(Admin("SLHDR"), AdminHeaderLine);

    // Everything is wiped from memory first, so the checks after ReadAll test the stored copy.
    GlobalOpers.clear();
    AdminPassword[0] = AdminHeaderLine[0] = '\0';
    ReadAll();
    ASSERT_EQ(GlobalOpers.size(), 3u);
    EXPECT_EQ(GlobalOpers[0].privilege, 1);
    EXPECT_EQ(GlobalOpers[2].privilege, 0);
    EXPECT_EQ(PasswordMatches(GlobalOpers[0].password, "Пароль-Иванова"), 1);
    EXPECT_EQ(PasswordMatches(GlobalOpers[0].password, "пароль-иванова"), 0);
    // An operator without a password is matched by the empty text and by nothing else, and the
    // empty text does not open an account that has a password.
    EXPECT_EQ(PasswordMatches(GlobalOpers[1].password, ""), 1);
    EXPECT_EQ(PasswordMatches(GlobalOpers[1].password, "x"), 0);
    EXPECT_EQ(PasswordMatches(GlobalOpers[2].password, ""), 0);
    EXPECT_EQ(PasswordMatches(AdminPassword, "АдминСекрет"), 1);
    EXPECT_STREQ(AdminHeaderLine, "Цех 5\nУчасток жгутов");
    AdminHeaderLine[0] = '\0';
}

// The older scrambled forms a station may hold: GOPSP masked byte by byte,
// AP as hexadecimal of rotated and masked bytes under F0's mask byte.
TEST_F(OptionsTest, OldScrambledValuesAreConvertedToDigestsOnFirstRead) {
    RegWriteString(REGKEY_HKLM, kCommon, "GLOBAL_OPERS", "Иванов\nПетров\n");
    // Each line is a privilege digit followed directly by the password: programmer with "старый
    // пароль", then operator with none.
    std::string lines = "1старый пароль\n2\n";
    // Only bytes above 0x20 are masked, so spaces and line breaks stay readable as separators. The
    // digit '1', 0x31, becomes 0xB1.
    for (char& c : lines)
        if (static_cast<unsigned char>(c) > 0x20) c = static_cast<char>(c ^ 0x80);
    SetAdmin("GOPSP", lines);
    SetAdmin("NGOPS", "2");
    int32_t word = 2 | 4 | 8 | 16;
    // The upper half of F0 carries the mask and the lower half the masked flags. With flags 30
    // (0x1E) and mask 0x1234 the lower half is 0x122A, so F0 holds 0x1234122A, stored as decimal
    // text.
    uint32_t r = 0x1234;
    SetAdmin("F0", std::to_string(static_cast<int32_t>((r << 16) | ((word ^ r) & 0xFFFF))));
    std::string ap;
    for (unsigned char b : std::string("Админ")) {
        // The byte is rotated left by three bits and then masked with 0x34, the low byte of the
        // mask in F0, so AP can be decoded only together with that F0. For example, 0xC0 rotates
        // to 0x06 and becomes 0x32, written as "32".
        unsigned char x = static_cast<unsigned char>(((b << 3) | (b >> 5)) ^ 0x34);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", x);
        ap += hex;
    }
    SetAdmin("AP", ap);
    ReadAll();
    ASSERT_EQ(GlobalOpers.size(), 2u);
    EXPECT_EQ(GlobalOpers[0].privilege, 1);
    EXPECT_EQ(GlobalOpers[1].privilege, 2);
    EXPECT_EQ(PasswordMatches(GlobalOpers[0].password, "старый пароль"), 1);
    EXPECT_EQ(PasswordMatches(GlobalOpers[1].password, ""), 1);
    EXPECT_EQ(PasswordMatches(AdminPassword, "Админ"), 1);
    EXPECT_EQ(RightsFlagsWord(), word);
    // rewritten at once: no trace of the old forms is left
    EXPECT_EQ(Admin("AP").rfind("$argon2", 0), 0u);
    // The privilege digit still stands in front; only the password behind it has become a digest.
    EXPECT_NE(Admin("GOPSP").find("1$argon2"), std::string::npos);
    EXPECT_EQ(Store().find(U(ap)), std::string::npos);
    // and read again the same
    GlobalOpers.clear();
    ReadAll();
    EXPECT_EQ(PasswordMatches(GlobalOpers[0].password, "старый пароль"), 1);
}

TEST_F(OptionsTest, NamesWithoutTheirPasswordsGiveNoMoreThanOperatorRights) {
    GlobalOpers = {Oper("Иванов", "пароль", 0), Oper("Петров", "другой", 1)};
    ASSERT_EQ(SaveOperatorList(), 0);
    // someone adds a name by hand
    RegWriteString(REGKEY_HKLM, kCommon, "GLOBAL_OPERS", "Иванов\nПетров\nНовый\n");
    // COMMON now lists three names while the administrators' key still has data for two. The sets
    // cannot be paired with certainty, so all three drop to operator rights with no password, even
    // the former administrator.
    ReadAll();
    ASSERT_EQ(GlobalOpers.size(), 3u);
    EXPECT_EQ(OperPasswordsLost, 1);
    for (const OperatorRecord& o : GlobalOpers) {
        EXPECT_EQ(o.privilege, 2) << U(o.name);
        EXPECT_STREQ(o.password, "");
    }
    // the log-in tells the administrator
    AskOperatorName = 1;
    // Without AdminEditsOpers the log-in is free and asks for no password, so choosing the first
    // item is enough to get through to the message.
    AdminEditsOpers = 0;
    g_tries.push_back({0, "", "", 0});
    PostDeferredCall(ActOnLogin, nullptr);
    EXPECT_EQ(OperatorLogin(), 0);
    ASSERT_GE(popups_->Shown().size(), 1u);
    EXPECT_NE(popups_->Shown()[0].text.find("назначить их заново"), std::string::npos);
}

// The log-in under the rights flags: who logs in, with which result and privilege.
TEST_F(OptionsTest, LoginUnderEachCombinationOfTheRightsFlags) {
    // Result 0 is a normal log-in, 1 the administrator password and -1 leaving without a log-in.
    // The privilege is what CurPrivilege must hold afterwards.
    struct Row {
        int ask, adminEdits, passwords;
        LoginTry attempt;
        int popupAnswer;  // for a wrong password: 1 retry... 2 leave
        int result, privilege;
        const char* oper;
    } rows[] = {
        // no log-in wanted
        {0, 1, 1, {-1, "", "", 0}, 0, 0, 7, ""},
        // free log-in: a known name, no password asked
        {1, 0, 1, {1, "", "", 0}, 0, 0, 0, "Петров"},
        // chosen from the list without passwords: the operator's own privilege
        {1, 1, 0, {1, "", "", 0}, 0, 0, 1, "Петров"},
        {1, 1, 0, {2, "", "", 0}, 0, 0, 2, "Сидоров"},
        // with passwords: right, wrong then leave
        {1, 1, 1, {1, "", "пётр", 0}, 0, 0, 1, "Петров"},
        {1, 1, 1, {1, "", "ПЁТР", 0}, 2, -1, 7, "Петров"},
        // an empty password logs in an operator who has none
        {1, 1, 1, {2, "", "", 0}, 0, 0, 2, "Сидоров"},
        // the administrator password: the operator's name is replaced
        {1, 1, 1, {2, "", "адм", 1}, 0, 1, 7, "Администратор"},
        // ... unless it is also the operator's own
        {1, 1, 1, {0, "", "адм", 1}, 0, 1, 0, "Иванов"},
        // the box with the operator's own password is refused
        {1, 1, 1, {1, "", "пётр", 1}, 2, -1, 7, "Петров"},
    };
    for (const Row& r : rows) {
        GlobalOpers = {Oper("Иванов", "адм", 0), Oper("Петров", "пётр", 1), Oper("Сидоров", "", 2)};
        std::snprintf(AdminPassword, sizeof AdminPassword, "%s", Digest("адм").c_str());
        EnteredAdminPassword[0] = '\0';
        CurGlobalOperator[0] = '\0';
        CurPrivilege = 7;
        AskOperatorName = r.ask;
        AdminEditsOpers = r.adminEdits;
        OperPasswords = r.passwords;
        UiPopupScript script;
        // Rows without an answer expect no popup. The script is made anew for each row, so the
        // count of one below belongs to that row alone.
        if (r.popupAnswer) script.Answer(r.popupAnswer);
        g_tries = {r.attempt};
        // With ask 0 the panel never opens, so nothing is posted. The unused try is replaced when
        // the next row assigns the queue.
        if (r.ask) PostDeferredCall(ActOnLogin, nullptr);
        int result = OperatorLogin();
        SCOPED_TRACE(testing::Message() << "ask " << r.ask << " adminEdits " << r.adminEdits << " passwords "
                                        << r.passwords << " item " << r.attempt.item << " admin " << r.attempt.admin);
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(CurPrivilege, r.privilege);
        EXPECT_EQ(U(CurGlobalOperator), U(r.oper));
        if (r.popupAnswer) {
            ASSERT_EQ(script.Shown().size(), 1u);
            EXPECT_EQ(script.Shown()[0].text, "Неправильный пароль оператора");
            EXPECT_EQ(script.Shown()[0].buttons, (std::vector<std::string>{"Повторить", "Выйти"}));
        }
        EXPECT_EQ(LoginPanel, 0);
        // EnteredAdminPassword equals the AdminPassword digest exactly when the result is 1. In
        // the other rows it must not match, because it was emptied above.
        EXPECT_EQ(result == 1, std::strcmp(EnteredAdminPassword, AdminPassword) == 0);
        // a logged-in operator's name is stored, the administrator's stand-in is not
        if (result == 0 && r.ask) {
            EXPECT_EQ(Common("GLOBAL_OPERATOR"), r.oper);
        }
    }
}

TEST_F(OptionsTest, AWrongPasswordMayBeRetried) {
    GlobalOpers = {Oper("Иванов", "верный", 2)};
    // Only this flag is switched on; that a password is asked for rests on the default rights
    // flags from SetUp.
    AskOperatorName = 1;
    // the administrator box and the password field shown, none over another
    std::snprintf(AdminPassword, sizeof AdminPassword, "%s", Digest("адм").c_str());
    std::string dir = Cp1251Path(QRX_PNG_DIR);
    MakePath(dir.c_str());
    g_loginPng = dir + "/OPERS.png";
    popups_->Answer(1);  // "Повторить"
    // Both tries choose the same operator. The second stays queued until the retry answer starts a
    // new round.
    g_tries = {{0, "", "неверный", 0}, {0, "", "верный", 0}};
    PostDeferredCall(ActOnLogin, nullptr);
    EXPECT_EQ(OperatorLogin(), 0);
    EXPECT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(CurPrivilege, 2);
    for (const char* p : {"верный", "неверный"}) {
        ExpectNowhere(p);
        for (const UiPopupRequest& r : UiPopupLog()) EXPECT_EQ(r.text.find(p), std::string::npos);
    }
    ASSERT_EQ(g_loginRects.size(), 6u);
    // The last rectangle carries just the panel's size, so it serves as the limit and is left out
    // of the loops over the five controls.
    const Rect panel = g_loginRects[5];
    for (size_t i = 0; i < 5; ++i) {
        const Rect& r = g_loginRects[i];
        EXPECT_GT(r.width, 0) << i;
        EXPECT_GE(r.top, 0) << i;
        EXPECT_LE(r.top + r.height, panel.height) << i;
        EXPECT_LE(r.left + r.width, panel.width) << i;
        for (size_t j = i + 1; j < 5; ++j) {
            const Rect& q = g_loginRects[j];
            // Two controls are apart when one ends at or before the start of the other, vertically
            // or horizontally. Touching edges are allowed, and starting j at i + 1 tests each pair
            // once.
            bool apart = r.top + r.height <= q.top || q.top + q.height <= r.top || r.left + r.width <= q.left ||
                         q.left + q.width <= r.left;
            EXPECT_TRUE(apart) << i << " and " << j;
        }
    }
}

TEST_F(OptionsTest, TheFreeLoginAddsANameWithOperatorRightsAndKeepsThePasswords) {
    GlobalOpers = {Oper("Иванов", "секрет", 0)};
    ASSERT_EQ(SaveOperatorList(), 0);
    AskOperatorName = 1;
    AdminEditsOpers = 0;
    ASSERT_EQ(SetHiddenRegistryOptions(), 0);
    // "Нет": the name is used for this run and not stored
    popups_->Answer(2);
    // The list item is left alone and an unknown name typed, which is what leads to the question
    // about adding it.
    g_tries = {{-1, "Гость", "", 0}};
    PostDeferredCall(ActOnLogin, nullptr);
    EXPECT_EQ(OperatorLogin(), 0);
    EXPECT_STREQ(CurGlobalOperator, "Гость");
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "Добавить оператора\n\"Гость\"\nв глобальный список?");
    EXPECT_EQ(Common("GLOBAL_OPERS"), "Иванов\n");
    // "Да": appended as an operator, names and passwords written together
    popups_->Answer(1);
    g_tries = {{-1, "Новиков", "", 0}};
    PostDeferredCall(ActOnLogin, nullptr);
    EXPECT_EQ(OperatorLogin(), 0);
    EXPECT_EQ(Common("GLOBAL_OPERS"), "Иванов\nНовиков\n");
    // The count must grow along with the names. If only the list in COMMON grew, the next reading
    // would take the passwords as lost and lower everyone, as happens with a name added by hand.
    EXPECT_EQ(Admin("NGOPS"), "2");
    EXPECT_EQ(Common("GLOBAL_OPERATOR"), "Новиков");
    // the next start finds both with their rights
    GlobalOpers.clear();
    ReadAll();
    ASSERT_EQ(GlobalOpers.size(), 2u);
    EXPECT_EQ(OperPasswordsLost, 0);
    EXPECT_EQ(GlobalOpers[0].privilege, 0);
    EXPECT_EQ(PasswordMatches(GlobalOpers[0].password, "секрет"), 1);
    EXPECT_EQ(GlobalOpers[1].privilege, 2);
}

TEST_F(OptionsTest, StartupRulesSetThePrivilegeAndTheWorkMode) {
    struct Row {
        int loginAlways, ask, passwords, mode;
        // Selects whether AdminPassword holds a digest. With no log-in asked, this alone decides
        // between programmer and administrator in the first two rows.
        bool adminPassword;
        int item;
        std::string password;
        int privilege, workOnly;
    } rows[] = {
        // editing without log-in: a station with an administrator password gives a programmer
        {0, 0, 1, 2, true, -1, "", 1, 0},
        // no administrator at all: everyone administers
        {0, 0, 1, 2, false, -1, "", 0, 0},
        // work mode: the operator logs in and works only
        {1, 1, 1, 1, true, 2, "оп", 2, 1},
        // the administrator password gives the administrator
        {1, 1, 1, 1, true, 2, "адм", 0, 0},
    };
    for (const Row& r : rows) {
        GlobalOpers = {Oper("Иванов", "", 1), Oper("Петров", "", 1), Oper("Сидоров", "оп", 2)};
        if (r.adminPassword) std::snprintf(AdminPassword, sizeof AdminPassword, "%s", Digest("адм").c_str());
        else AdminPassword[0] = '\0';
        LoginAlways = r.loginAlways;
        AskOperatorName = r.ask;
        OperPasswords = r.passwords;
        AdminEditsOpers = 1;
        WorkOnlyMode = 0;
        CurPrivilege = 0;
        // An item of -1 marks a row where no panel is expected, so no answer is posted. A panel
        // that opened anyway would find nobody to answer it.
        if (r.item >= 0) {
            // The administrator box is ticked just for the row that types the administrator
            // password, since that password counts as such only with the box.
            g_tries = {{r.item, "", r.password, r.password == "адм"}};
            PostDeferredCall(ActOnLogin, nullptr);
        }
        EXPECT_EQ(StartupLogin(r.mode), 0);
        EXPECT_EQ(CurPrivilege, r.privilege) << r.mode << " " << r.password;
        EXPECT_EQ(WorkOnlyMode, r.workOnly) << r.mode << " " << r.password;
    }
    WorkOnlyMode = 0;
}

TEST_F(OptionsTest, AChangeToAnotherPrivilegeWaitsForARestartOrTheHardware) {
    GlobalOpers = {Oper("Иванов", "", 0), Oper("Петров", "", 1)};
    AskOperatorName = 1;
    // With passwords off, choosing a name in the list is the whole log-in, so the test concerns
    // the change of privilege alone.
    OperPasswords = 0;
    CurPrivilege = 1;
    std::snprintf(CurGlobalOperator, sizeof CurGlobalOperator, "%s", "Петров");
    g_tries = {{0, "", "", 0}};
    PostDeferredCall(ActOnLogin, nullptr);
    // With argument 0, going from programmer to administrator is refused and both name and
    // privilege stay. The same choice with argument 1 is carried out below, and the return value 1
    // reports it.
    EXPECT_EQ(ChangeOperator(0), 0);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text,
              "Выбор оператора с другим уровнем привилегий доступа\nвозможен только при перезапуске программы!");
    EXPECT_STREQ(CurGlobalOperator, "Петров");
    EXPECT_EQ(CurPrivilege, 1);
    g_tries = {{0, "", "", 0}};
    PostDeferredCall(ActOnLogin, nullptr);
    EXPECT_EQ(ChangeOperator(1), 1);
    EXPECT_STREQ(CurGlobalOperator, "Иванов");
    EXPECT_EQ(CurPrivilege, 0);
}

TEST_F(OptionsTest, TheDialogIsOpenToAnAdministratorOrWhoKnowsThePassword) {
    CurPrivilege = 2;
    EXPECT_EQ(ShowConfigDialog(), -1);  // no administrator password: refused silently
    EXPECT_TRUE(popups_->Shown().empty());
    std::snprintf(AdminPassword, sizeof AdminPassword, "%s", Digest("адм").c_str());
    ASSERT_EQ(SetHiddenRegistryOptions(), 0);
    // The answer is queued before the dialog is asked for, because the wrong password raises its
    // popup inside ShowConfigDialog. Answer 2 gives up, so a single posted ActOnAdminPsw is
    // enough.
    popups_->Answer(2);  // a wrong one, then "Отмена"
    g_adminTyped = "не тот";
    PostDeferredCall(ActOnAdminPsw, nullptr);
    EXPECT_EQ(ShowConfigDialog(), -1);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "Неправильный пароль администратора");
    g_adminTyped = "адм";
    PostDeferredCall(ActOnAdminPsw, nullptr);
    EXPECT_EQ(ShowConfigDialog(), 0);
    HidePanel(ConfigPanel);
    // asked once per run
    EXPECT_EQ(ShowConfigDialog(), 0);
    int visible = 0;
    GetPanelAttribute(ConfigPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    ExpectNowhere("адм");
}

TEST_F(OptionsTest, TheOperatorEditorAddsChangesAndRemovesOperators) {
    GlobalOpers = {Oper("Иванов", "", 0)};
    ASSERT_EQ(SaveOperatorList(), 0);
    ASSERT_EQ(ShowConfigDialog(), 0);
    // The pages are held in a fixed order and the operators' page is the last, index 5.
    int po = ConfigPages[5];
    ASSERT_GT(po, 0);
    // add: after the chosen item
    SetCtrlIndex(po, CFGPO_LISTBOX, 0);
    // The click returns with the editor still open, so the test can fill its fields directly and
    // needs no deferred call, unlike the password panels.
    ASSERT_EQ(UiTestClick(po, CFGPO_ADD), 0);
    ASSERT_GT(OperEditPanel, 0);
    UiTestType(OperEditPanel, OPERP_NAME, "Петров");
    UiTestType(OperEditPanel, OPERP_PSW, "тайна-Петрова");
    SetCtrlVal(OperEditPanel, OPERP_PRIV, 1);
    ASSERT_EQ(UiTestClick(OperEditPanel, OPERP_OK), 0);
    EXPECT_EQ(OperEditPanel, 0);
    int n = 0;
    GetNumListItems(po, CFGPO_LISTBOX, &n);
    ASSERT_EQ(n, 2);
    char label[200];
    GetLabelFromIndex(po, CFGPO_LISTBOX, 1, label);
    EXPECT_STREQ(label, "(П) Петров");
    int value = -1;
    GetValueFromIndex(po, CFGPO_LISTBOX, 1, &value);
    // The list value is only an index. The new operator went in after item 0, so its place is 1.
    EXPECT_EQ(value, 1);  // a place, never the password
    // change the first: a new name and privilege, its password kept
    SetCtrlIndex(po, CFGPO_LISTBOX, 0);
    ASSERT_EQ(UiTestClick(po, CFGPO_CHANGE), 0);
    ASSERT_GT(OperEditPanel, 0);
    SetCtrlVal(OperEditPanel, OPERP_NAME, "Иванов И.");
    SetCtrlVal(OperEditPanel, OPERP_PRIV, 2);
    ASSERT_EQ(UiTestClick(OperEditPanel, OPERP_OK), 0);
    GetLabelFromIndex(po, CFGPO_LISTBOX, 0, label);
    EXPECT_STREQ(label, "(О) Иванов И.");
    // apply: every operator is now below administrator, and no administrator
    // password is set: the warning, answered "Да"
    popups_->Answer(1);
    // This button applies the dialog and writes the store; CFGP_COMMANDBUTTON_2 is the one that
    // cancels. Adding or changing an operator before this click only alters the list on the page.
    ASSERT_EQ(UiTestClick(ConfigPanel, CFGP_COMMANDBUTTON), 0);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text.rfind("ВНИМАНИЕ!\n\nНет ни одного оператора с привилегиями администратора,\nа также", 0), 0u);
    EXPECT_EQ(Common("GLOBAL_OPERS"), "Иванов И.\nПетров\n");
    EXPECT_EQ(Admin("NGOPS"), "2");
    ExpectNowhere("тайна-Петрова");
    GlobalOpers.clear();
    ReadAll();
    ASSERT_EQ(GlobalOpers.size(), 2u);
    EXPECT_EQ(GlobalOpers[0].privilege, 2);
    EXPECT_EQ(GlobalOpers[1].privilege, 1);
    EXPECT_EQ(PasswordMatches(GlobalOpers[1].password, "тайна-Петрова"), 1);
    // remove
    ASSERT_EQ(ShowConfigDialog(), 0);
    // The page handle from the first opening is used again, since closing the dialog hides its
    // panels and keeps their handles valid.
    SetCtrlIndex(po, CFGPO_LISTBOX, 0);
    popups_->Answer(1);
    ASSERT_EQ(UiTestClick(po, CFGPO_DEL), 0);
    EXPECT_EQ(popups_->Shown().back().text, "(О) Иванов И.\n\nУдалить оператора ?");
    // The remaining operator is a programmer, so there is still no administrator and the same
    // warning needs its "Да" before the list is saved.
    popups_->Answer(1);
    ASSERT_EQ(UiTestClick(ConfigPanel, CFGP_COMMANDBUTTON), 0);
    EXPECT_EQ(Common("GLOBAL_OPERS"), "Петров\n");
}

TEST_F(OptionsTest, UnknownPrivilegeLettersGiveOperatorRights) {
    ASSERT_EQ(ShowConfigDialog(), 0);
    int po = ConfigPages[5];
    // The page's own items are replaced by labels written by hand, because the operator list is
    // read back from the label text itself.
    ClearListCtrl(po, CFGPO_LISTBOX);
    InsertListItem(po, CFGPO_LISTBOX, -1, "(А) Админ", 0);
    InsertListItem(po, CFGPO_LISTBOX, -1, "(Ж) Странный", 0);
    InsertListItem(po, CFGPO_LISTBOX, -1, "Без буквы", 0);
    std::vector<OperatorRecord> list;
    // A known letter gives its privilege. An unknown letter is cut from the name all the same but
    // gives privilege 2, the lowest, and a label without brackets keeps its whole text as the
    // name.
    ASSERT_EQ(CfgpGetOpers(&list), 3);
    EXPECT_EQ(list[0].privilege, 0);
    EXPECT_STREQ(list[0].name, "Админ");
    EXPECT_EQ(list[1].privilege, 2);
    EXPECT_STREQ(list[1].name, "Странный");
    EXPECT_EQ(list[2].privilege, 2);
    EXPECT_STREQ(list[2].name, "Без буквы");
    HidePanel(ConfigPanel);
}

TEST_F(OptionsTest, TheDialogTakesItsPagesIntoTheOptions) {
    ASSERT_EQ(ShowConfigDialog(), 0);
    int pp = ConfigPages[0], pf = ConfigPages[1], pl = ConfigPages[2], pl2 = ConfigPages[3], pl3 = ConfigPages[4];
    // separate roots wanted with only one filled: "???" and the dialog stays
    SetCtrlVal(pf, CFGPF_USEROOTS, 1);
    SetCtrlVal(pf, CFGPF_LOG_ROOT, "/srv/протоколы");
    SetCtrlVal(pf, CFGPF_OK_ROOT, "");
    // One root is filled and the other empty, so applying marks the empty field and leaves the
    // dialog open. The field is filled below so that the later click can succeed.
    UiTestClick(ConfigPanel, CFGP_COMMANDBUTTON);
    EXPECT_EQ(U(UiTestShownText(pf, CFGPF_OK_ROOT)), "???");
    int visible = 0;
    GetPanelAttribute(ConfigPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    SetCtrlVal(pf, CFGPF_OK_ROOT, "/srv/программы");
    // switching A_EDIT_OPERS off clears and dims PSW_OPERS
    SetCtrlVal(pp, CFGPP_PSW_OPERS, 1);
    // The box is on by default, so one click switches it off. The click runs the control's
    // callback, which does the clearing and dimming; setting the value alone would not.
    UiTestClick(pp, CFGPP_A_EDIT_OPERS);
    int v = 1, dimmed = 0;
    GetCtrlVal(pp, CFGPP_PSW_OPERS, &v);
    GetCtrlAttribute(pp, CFGPP_PSW_OPERS, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(dimmed, 1);
    // the style preview takes the style at once
    SetCtrlVal(pl, CFGPL_STYLE, 3);
    // SetCtrlVal changes a control without raising an event, so the callback is called by hand
    // with the event that a user's change would send.
    cfgpL_STYLE(pl, CFGPL_STYLE, EVENT_VAL_CHANGED, nullptr, 0, 0);
    EXPECT_EQ(FaultWords, FaultWordTable[3]);
    EXPECT_NE(U(UiTestShownText(pl, CFGPL_STYLETEXT)).find(U("ОШИБКА - сопротивление больше нормы")),
              std::string::npos);
    // colours: the control shows 0xRRGGBB, the option keeps 0xBBGGRR
    SetCtrlVal(pl, CFGPL_ERRCOLOR, 0x112233);
    ResetTextBox(pl2, CFGPL2_LOG_HDR, "Цех 1");
    SetCtrlVal(pl3, CFGPL3_SAVE_LEVEL, 0);
    // Save level 0 leaves the folder field with nothing to do and dims it; level 1 with mode 6
    // brings it back. As above, the callback is called directly because SetCtrlVal raises no
    // event.
    cfgpL3_SAVE(pl3, CFGPL3_SAVE_LEVEL, EVENT_COMMIT, nullptr, 0, 0);
    GetCtrlAttribute(pl3, CFGPL3_FOLDER, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    SetCtrlVal(pl3, CFGPL3_SAVE_LEVEL, 1);
    SetCtrlVal(pl3, CFGPL3_SAVE_MODE, 6);
    cfgpL3_SAVE(pl3, CFGPL3_SAVE_LEVEL, EVENT_COMMIT, nullptr, 0, 0);
    GetCtrlAttribute(pl3, CFGPL3_FOLDER, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    SetCtrlVal(pp, CFGPP_VALDIGITS, 5);
    UiTestClick(ConfigPanel, CFGP_COMMANDBUTTON);
    GetPanelAttribute(ConfigPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(Common("OK_FILES_ROOT"), "/srv/программы");
    EXPECT_EQ(Common("LOG_STYLE"), "3");
    EXPECT_EQ(Common("LOG_ERRCOLOR"), std::to_string(0x332211));
    EXPECT_EQ(Common("VALDIGITS"), "5");
    EXPECT_EQ(Common("POSPRINT_SAVEMODE"), "6");
    EXPECT_EQ(AdminEditsOpers, 0);
    EXPECT_EQ(OperPasswords, 0);
    // The header is emptied before reading, so the text found afterwards must have come from the
    // administrators' key.
    AdminHeaderLine[0] = '\0';
    ASSERT_EQ(GetHiddenRegistryOptions(), 0);
    EXPECT_STREQ(AdminHeaderLine, "Цех 1");
    EXPECT_EQ(AdminEditsOpers, 0);
    // TearDown leaves these buffers and the digit count alone, so they go back to empty and to the
    // default 6 here.
    OK_FILES_ROOT[0] = LOG_FILES_ROOT[0] = AdminHeaderLine[0] = '\0';
    SetValueDigits(6);
}

TEST_F(OptionsTest, CancelUndoesANewAdministratorPassword) {
    std::snprintf(AdminPassword, sizeof AdminPassword, "%s", Digest("старый").c_str());
    ASSERT_EQ(SetHiddenRegistryOptions(), 0);
    ASSERT_EQ(ShowConfigDialog(), 0);
    g_adminTyped = "новый";
    PostDeferredCall(ActOnAdminPsw, nullptr);
    // The button opens the password panel and waits for it, so the answering call has to be posted
    // before this click.
    UiTestClick(ConfigPages[0], CFGPP_ADMINPSW);
    // A new password takes effect in memory at once, before the dialog is applied. Cancelling
    // therefore has to bring the old digest back, and the store must not have seen the new one.
    EXPECT_EQ(PasswordMatches(AdminPassword, "новый"), 1);
    UiTestClick(ConfigPanel, CFGP_COMMANDBUTTON_2);
    EXPECT_EQ(PasswordMatches(AdminPassword, "старый"), 1);
    ExpectNowhere("новый");
}

// Every page's controls lie inside the page, and the panels are drawn.
TEST_F(OptionsTest, PagesHoldTheirControlsAndAreRendered) {
    ASSERT_EQ(ShowConfigDialog(), 0);
    std::string dir = Cp1251Path(QRX_PNG_DIR);
    MakePath(dir.c_str());
    const char* names[6] = {"CFGPP", "CFGPF", "CFGPL", "CFGPL2", "CFGPL3", "CFGPO"};
    for (int i = 0; i < 6; ++i) {
        int page = ConfigPages[i];
        // The page has to be in front before the picture is taken, because the whole dialog is
        // drawn and not the page alone.
        UiTestSelectTab(ConfigPanel, CFGP_TAB, i);
        int pw = 0, ph = 0;
        GetPanelAttribute(page, ATTR_WIDTH, &pw);
        GetPanelAttribute(page, ATTR_HEIGHT, &ph);
        // Control numbers start at 2 and run without gaps, so the first number that has no top
        // attribute ends the loop.
        for (int c = 2;; ++c) {
            int top = 0, left = 0, w = 0, h = 0, vis = 0;
            if (GetCtrlAttribute(page, c, ATTR_TOP, &top) < 0) break;
            GetCtrlAttribute(page, c, ATTR_LEFT, &left);
            GetCtrlAttribute(page, c, ATTR_WIDTH, &w);
            GetCtrlAttribute(page, c, ATTR_HEIGHT, &h);
            GetCtrlAttribute(page, c, ATTR_VISIBLE, &vis);
            // Hidden controls may lie anywhere, so only those the user can see are held to the
            // page's bounds.
            if (!vis) continue;
            EXPECT_GE(left, 0) << names[i] << " " << c;
            EXPECT_GE(top, 0) << names[i] << " " << c;
            EXPECT_LE(left + w, pw) << names[i] << " " << c;
            EXPECT_LE(top + h, ph) << names[i] << " " << c;
        }
        std::string png = dir + "/" + names[i] + ".png";
        int w = 0, h = 0;
        ASSERT_EQ(UiTestSavePanelImage(ConfigPanel, png.c_str(), &w, &h), 0);
        EXPECT_GT(w, 500);
    }
    HidePanel(ConfigPanel);
}

TEST_F(OptionsTest, ANewAdministratorPasswordIsTypedTwice) {
    std::snprintf(AdminPassword, sizeof AdminPassword, "%s", Digest("старый").c_str());
    ASSERT_EQ(SetHiddenRegistryOptions(), 0);
    ASSERT_EQ(ShowConfigDialog(), 0);
    // A typo in the repetition changes nothing.
    popups_->Answer(2);
    g_adminTyped = "новый";
    // Two letters are swapped, so the repetition has the right length and letters and only a full
    // comparison can tell it from the first.
    g_adminAgain = "новйы";
    PostDeferredCall(ActOnAdminPsw, nullptr);
    UiTestClick(ConfigPages[0], CFGPP_ADMINPSW);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "Пароли не совпадают, пароль администратора не изменен");
    EXPECT_EQ(PasswordMatches(AdminPassword, "старый"), 1);
    // The repetition lies below the first field, the button below both, inside the panel.
    EXPECT_GE(g_adminRects[1].top, g_adminRects[0].top + g_adminRects[0].height);
    EXPECT_GE(g_adminRects[2].top, g_adminRects[1].top + g_adminRects[1].height);
    EXPECT_LE(g_adminRects[2].top + g_adminRects[2].height, g_adminHeight);
    // Left set, the wrong repetition would also be typed by later tests, because SetUp does not
    // clear it. Empty means that the first text is repeated.
    g_adminAgain.clear();
    PostDeferredCall(ActOnAdminPsw, nullptr);
    UiTestClick(ConfigPages[0], CFGPP_ADMINPSW);
    EXPECT_EQ(PasswordMatches(AdminPassword, "новый"), 1);
    UiTestClick(ConfigPanel, CFGP_COMMANDBUTTON_2);
}

TEST_F(OptionsTest, ALogInThatIsOffWhileOperatorsHavePasswordsIsSaid) {
    GlobalOpers = {Oper("Иванов", "пароль", 2), Oper("Петров", "", 1)};
    ASSERT_EQ(SaveOperatorList(), 0);
    SetRightsFlags(2 | 4 | 8);  // "Запрос имени оператора" off
    // The length is asked for first so that a log of any size fits, with one byte more for the
    // terminator. Going through c_str() then drops the terminator, and a missing start panel gives
    // an empty text.
    auto startLog = [] {
        if (StartPanel <= 0) return std::string();
        int len = 0;
        GetCtrlAttribute(StartPanel, StartLogBox, ATTR_STRING_TEXT_LENGTH, &len);
        std::string text(static_cast<size_t>(len) + 1, '\0');
        GetCtrlVal(StartPanel, StartLogBox, text.data());
        return std::string(text.c_str());
    };
    const std::string note = "запрос имени оператора выключен, вход без пароля и у всех права администратора";
    // The log is emptied so that a note found afterwards comes from this StartupLogin and not from
    // an earlier start.
    if (StartPanel > 0) ResetTextBox(StartPanel, StartLogBox, "");
    EXPECT_EQ(StartupLogin(2), 0);
    EXPECT_EQ(CurPrivilege, 0) << "the rule stands";
    EXPECT_NE(startLog().find(note), std::string::npos) << startLog();
    // Without passwords nothing is said.
    GlobalOpers = {Oper("Иванов", "", 2)};
    ResetTextBox(StartPanel, StartLogBox, "");
    EXPECT_EQ(StartupLogin(2), 0);
    EXPECT_EQ(startLog().find(note), std::string::npos);

    // The dialog says so while the box is off, and no more once it is on.
    GlobalOpers = {Oper("Иванов", "пароль", 2)};
    ASSERT_EQ(SaveOperatorList(), 0);
    ASSERT_EQ(ShowConfigDialog(), 0);
    int shown = 0;
    GetCtrlAttribute(ConfigPages[0], CFGPP_LOGIN_NOTE, ATTR_VISIBLE, &shown);
    EXPECT_EQ(shown, 1);
    // The note sits on its page clear of the controls beside it.
    Rect noteRect{}, button{}, box{};
    UiTestCtrlRect(ConfigPages[0], CFGPP_LOGIN_NOTE, &noteRect);
    UiTestCtrlRect(ConfigPages[0], CFGPP_ADMINPSW, &button);
    UiTestCtrlRect(ConfigPages[0], CFGPP_USEOPERS, &box);
    int pageWidth = 0;
    GetPanelAttribute(ConfigPages[0], ATTR_WIDTH, &pageWidth);
    // The note must start below the password button and to the right of the log-in box, and end
    // within the page width.
    EXPECT_GE(noteRect.top, button.top + button.height);
    EXPECT_GE(noteRect.left, box.left + box.width);
    EXPECT_LE(noteRect.left + noteRect.width, pageWidth);
    MakePath(Cp1251Path(QRX_PNG_DIR).c_str());
    EXPECT_EQ(UiTestSavePanelImage(ConfigPanel, (Cp1251Path(QRX_PNG_DIR) + "/CFGPP_login_note.png").c_str()), 0);
    // Each click toggles the box, so the note goes and then returns. The dialog is hidden without
    // applying, and the stored flags stay as they were.
    UiTestClick(ConfigPages[0], CFGPP_USEOPERS);
    GetCtrlAttribute(ConfigPages[0], CFGPP_LOGIN_NOTE, ATTR_VISIBLE, &shown);
    EXPECT_EQ(shown, 0);
    UiTestClick(ConfigPages[0], CFGPP_USEOPERS);
    GetCtrlAttribute(ConfigPages[0], CFGPP_LOGIN_NOTE, ATTR_VISIBLE, &shown);
    EXPECT_EQ(shown, 1);
    HidePanel(ConfigPanel);
}

TEST_F(OptionsTest, TheMachineStoreWithTheDigestsIsNotReadableByEveryone) {
    GlobalOpers = {Oper("Иванов", "пароль", 2)};
    std::snprintf(AdminPassword, sizeof AdminPassword, "%s", Digest("адм").c_str());
    ASSERT_EQ(SaveOperatorList(), 0);
    struct stat st{};
    ASSERT_EQ(stat(SysDiskPath(registry_.c_str()).c_str(), &st), 0);
    // 0640 lets the owner write and the group read, and gives everyone else nothing.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a new machine store";
    // A store an older version left readable by all loses that at the next write.
    ASSERT_EQ(chmod(SysDiskPath(registry_.c_str()).c_str(), 0664), 0);
    ASSERT_EQ(SaveOperatorList(), 0);
    ASSERT_EQ(stat(SysDiskPath(registry_.c_str()).c_str(), &st), 0);
    // Only the access of others is taken away: 0664 becomes 0660, so the group keeps its right to
    // write and the mode is not forced to the 0640 of a new store.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

}  // namespace
