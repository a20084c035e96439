// The library editor's fixture: both default files in the test's folder,
// loaded as start-up loads them, and the helpers that drive the panel as a
// person would.
#pragma once
// The main panel file's tab page TEST would stand in for GoogleTest's TEST.
#include "QRX.h"
#undef TEST
#include "db_test_util.h"

#include "steps/StepCommon.h"
#include "test_paths.h"

// Python as the workbook's writer (lib_test_util.cpp).
int RunPython(const std::string& script, const std::vector<std::string>& args, std::string* out);
// The callbacks of the panels the editor opens, registered once per program:
// the libraries' own where the shell is not linked, every panel file's where
// it is.
void RegisterEditorPanelCallbacks();

class EditorTest : public LibTest {
protected:
    void SetUp() override {
        LibTest::SetUp();
        static bool once = false;
        if (!once) {
            once = true;
            RegisterStepTypes();
            RegisterEditorPanelCallbacks();
        }
        Write(Path("JacksDB.ini"),
              "[COMMON]\r\nDBTYPE = JACKS\r\n[DB0]\r\nNAME = X10\r\nCOMMENT = десятый\r\nTEXT = 1-10\r\n"
              "[DB1]\r\nNAME = X2\r\nTEXT = A1-5/B1-5\r\n[DB2]\r\nNAME = 12\r\nTEXT = 1\r\n"
              "[DB3]\r\nNAME = A1\r\nTEXT = A-D\r\n[DB4]\r\nNAME = 3-1\r\nTEXT = 1-3\r\n");
        Write(Path("CrossDB.ini"),
              "[COMMON]\r\nDBTYPE = CROSS\r\n[DB0]\r\nNAME = ПХ-1\r\nCOMMENT = переходник\r\n"
              "TEXT0 = X1:1-5 = XS1:1-5;\r\nTEXT1 = X2:1 = XS1:6;\r\n"
              "[DB1]\r\nNAME = PX-2\r\nTEXT = X3 = XS2;\r\n[DB2]\r\nNAME = broken\r\nTEXT = X1:1-5 XS1;\r\n");
        InitLibraries();
    }
    int Open(LibraryDescr* lib) {
        lib == &JacksLibrary ? ShowJacksLibrary() : ShowCrossLibrary();
        return lib->panel;
    }
    static int Dimmed(int panel, int control) {
        int d = -1;
        GetCtrlAttribute(panel, control, ATTR_DIMMED, &d);
        return d;
    }
    static int Visible(int panel) {
        int v = 0;
        GetPanelAttribute(panel, ATTR_VISIBLE, &v);
        return v;
    }
    static void Commit(int (*cb)(int, int, int, void*, int, int), int panel, int control) {
        cb(panel, control, EVENT_COMMIT, nullptr, 0, 0);
    }
    static void Select(int panel, int index) {
        SetCtrlIndex(panel, DBP_LIST, index);
        dbp_List(panel, DBP_LIST, EVENT_VAL_CHANGED, nullptr, 0, 0);
    }
    // Edits the selected entry's text (and name when given) and saves it.
    void EditAndSave(int panel, const char* text, const char* name = nullptr) {
        Commit(dbp_Edit, panel, DBP_EDIT);
        if (name) SetCtrlVal(panel, DBP_NAME, name);
        ResetTextBox(panel, DBP_TEXT, text);
        Commit(dbp_Save, panel, DBP_SAVE);
    }
    std::string Png(const std::string& name) {
        MakePath(Cp1251Path(QRX_PNG_DIR).c_str());
        return Cp1251Path(QRX_PNG_DIR) + "/" + name;
    }
};
