// The library editor driven through its callbacks as a person would: the
// panel as drawn for both libraries, the dimming, saving an entry with its
// checks, sorting, creating and cancelling, closing with and without
// saving, and a panel shown again while edited.
#include "editor_test.h"

// The libraries' own panel callbacks (lib_test_util.cpp).
void RegisterLibraryPanelCallbacks();
// Has external linkage, outside the unnamed namespace, so that code in other source files can call
// it. The editor needs no callbacks beyond the libraries' own.
void RegisterEditorPanelCallbacks() { RegisterLibraryPanelCallbacks(); }

namespace {

TEST_F(EditorTest, BothLibrariesAsDrawn) {
    int p = Open(&JacksLibrary);
    ASSERT_GT(p, 0);
    EXPECT_EQ(Visible(p), 1);
    // The list keeps the order of the library, unsorted, and opening selects the first entry,
    // whose name and text the next checks read.
    EXPECT_EQ(UiTestListLabels(p, DBP_LIST), (std::vector<std::string>{"X10", "X2", "12", "A1", "3-1"}));
    EXPECT_EQ(UiTestCtrlValText(p, DBP_NAME), "X10");
    EXPECT_EQ(UiTestCtrlValText(p, DBP_TEXT), "1-10");
    char title[256] = "", label[256] = "";
    GetPanelAttribute(p, ATTR_TITLE, title);
    EXPECT_STREQ(title, "Библиотека разъемов");
    GetCtrlAttribute(p, DBP_NAME, ATTR_LABEL_TEXT, label);
    EXPECT_STREQ(label, "Тип разъема");
    int visible = -1;
    GetCtrlAttribute(p, DBP_IMPTAB_EXCEL, ATTR_VISIBLE, &visible);
    // The table import buttons belong to adapters only: hidden here, shown on the other library's
    // panel below.
    EXPECT_EQ(visible, 0);
    int w = 0, h = 0;
    EXPECT_EQ(UiTestSavePanelImage(p, Png("dbp_jacks.png").c_str(), &w, &h), 0);
    EXPECT_GT(w, 700);

    int c = Open(&CrossLibrary);
    ASSERT_GT(c, 0);
    // Each library has a panel of its own, so both can be open at once.
    ASSERT_NE(c, p);
    GetPanelAttribute(c, ATTR_TITLE, title);
    EXPECT_STREQ(title, "Библиотека переходников");
    GetCtrlAttribute(c, DBP_TEXT, ATTR_LABEL_TEXT, label);
    EXPECT_STREQ(label, "Описание  переходника (ОК = Инструменты)");
    GetCtrlAttribute(c, DBP_IMPTAB_CLIPBOARD, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(UiTestCtrlValText(c, DBP_TEXT), "X1:1-5 = XS1:1-5;\nX2:1 = XS1:6;\n");
    // Editing is switched on first, so the picture shows the panel in that state.
    Commit(dbp_Edit, c, DBP_EDIT);
    EXPECT_EQ(UiTestSavePanelImage(c, Png("dbp_cross_editing.png").c_str()), 0);
    // The controls sit inside the panel and do not overlap.
    Rect text{}, msg{}, excel{}, list{};
    UiTestCtrlRect(c, DBP_TEXT, &text);
    UiTestCtrlRect(c, DBP_TEXTMSG, &msg);
    UiTestCtrlRect(c, DBP_IMPTAB_EXCEL, &excel);
    UiTestCtrlRect(c, DBP_LIST, &list);
    // From top to bottom come the text, the import button and the message line, with the list to
    // the left of the text. Each pair may touch but not overlap.
    EXPECT_LE(text.top + text.height, excel.top);
    EXPECT_LE(excel.top + excel.height, msg.top);
    EXPECT_LE(list.left + list.width, text.left);
}

TEST_F(EditorTest, DimmingWhileBrowsingAndEditing) {
    int p = Open(&JacksLibrary);
    EXPECT_EQ(Dimmed(p, DBP_SAVE_DB), 1);
    // The first of five entries is selected, so it can only move down; with index 4, the last, it
    // is the other way round.
    EXPECT_EQ(Dimmed(p, DBP_MOVEUP), 1);
    EXPECT_EQ(Dimmed(p, DBP_MOVEDOWN), 0);
    EXPECT_EQ(Dimmed(p, DBP_SAVE), 1);
    Select(p, 4);
    EXPECT_EQ(Dimmed(p, DBP_MOVEUP), 0);
    EXPECT_EQ(Dimmed(p, DBP_MOVEDOWN), 1);
    Commit(dbp_Edit, p, DBP_EDIT);
    for (int c : {DBP_EDIT, DBP_NEW, DBP_DEL, DBP_MOVEUP, DBP_MOVEDOWN, DBP_IMPORT, DBP_EXPORT}) EXPECT_EQ(Dimmed(p, c), 1);
    // Sorting and closing stay open to the user during an edit, so their callbacks must cope with
    // an entry that is half typed.
    for (int c : {DBP_SAVE, DBP_CANCEL, DBP_SORT, DBP_CLOSE}) EXPECT_EQ(Dimmed(p, c), 0);
    int mode = -1;
    GetCtrlAttribute(p, DBP_TEXT, ATTR_CTRL_MODE, &mode);
    // The text box takes input only while an entry is edited; cancelling turns it back into an
    // indicator.
    EXPECT_EQ(mode, VAL_HOT);
    // While editing the list stays on the edited entry.
    SetCtrlIndex(p, DBP_LIST, 0);
    // Setting the index by program does not stand for a click, so the callback is called by hand.
    // It must put the selection back to 4.
    dbp_List(p, DBP_LIST, EVENT_VAL_CHANGED, nullptr, 0, 0);
    int index = -1;
    GetCtrlIndex(p, DBP_LIST, &index);
    EXPECT_EQ(index, 4);
    Commit(dbp_Cancel, p, DBP_CANCEL);
    GetCtrlAttribute(p, DBP_TEXT, ATTR_CTRL_MODE, &mode);
    EXPECT_EQ(mode, VAL_INDICATOR);

    // An empty library.
    Write(Path("JacksDB.ini"), "[COMMON]\r\nDBTYPE = JACKS\r\n");
    // The file is read when the panel opens, so the rewritten one is seen only after closing and
    // opening again. Closing just hides the panel, and p goes on being used.
    Commit(dbp_Close, p, DBP_CLOSE);
    Open(&JacksLibrary);
    EXPECT_EQ(JacksLibrary.count, 0);
    // With no entry there is nothing to edit, delete or move, but a new one can still be made.
    for (int c : {DBP_EDIT, DBP_DEL, DBP_MOVEUP, DBP_MOVEDOWN}) EXPECT_EQ(Dimmed(p, c), 1);
    EXPECT_EQ(Dimmed(p, DBP_NEW), 0);
}

TEST_F(EditorTest, SavingAnEntryChecksItsText) {
    int p = Open(&JacksLibrary);
    Select(p, 1);
    // The popup appears inside the callback, so its answer has to be queued before the save is
    // started.
    popups_->Answer(1);
    EditAndSave(p, "A1-A5");
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "Ошибка синтаксиса");
    EXPECT_EQ(popups_->Shown()[0].title, "ОШИБКА !");
    int start = -1;
    GetCtrlAttribute(p, DBP_TEXT, ATTR_TEXT_SELECTION_START, &start);
    // The error is found after all 5 characters of "A1-A5", and the selection goes one back, to 4,
    // so that it lands on the last character.
    EXPECT_EQ(start, 4) << "one character before where the error was found";
    EXPECT_EQ(GetActiveCtrl(p), DBP_TEXT);
    EXPECT_EQ(JacksLibrary.editState, 1) << "editing goes on";
    EXPECT_EQ(JacksLibrary.changed, 0);

    int counter = JacksLibrary.changeCounter;
    // The refused save left the entry in editing, so the text is replaced and saved again without
    // another press of Edit.
    ResetTextBox(p, DBP_TEXT, "1-20");
    SetCtrlVal(p, DBP_NAME, "X10");  // two connector types may share a name
    Commit(dbp_Save, p, DBP_SAVE);
    EXPECT_EQ(JacksLibrary.editState, 0);
    EXPECT_EQ(JacksLibrary.changed, 1);
    // A successful save raises the counter by exactly one; users of the library can compare it to
    // learn that their copy is out of date.
    EXPECT_EQ(JacksLibrary.changeCounter, counter + 1);
    // The entries are held by a common base type. This cast is right only because the library is
    // of connectors; an adapter would need CrossEntry.
    auto* e = reinterpret_cast<JackTypeEntry*>(JacksLibrary.entries[1]);
    EXPECT_STREQ(e->name, "X10");
    EXPECT_EQ(e->contactCount, 20);
    EXPECT_EQ(UiTestListLabels(p, DBP_LIST)[1], "X10");
    EXPECT_EQ(Dimmed(p, DBP_SAVE_DB), 0);

    // An empty text: nothing happens.
    EditAndSave(p, "");
    // An empty text is neither saved nor complained about, and the entry stays in editing, so it
    // takes a Cancel to get out.
    EXPECT_EQ(JacksLibrary.editState, 1);
    Commit(dbp_Cancel, p, DBP_CANCEL);
}

TEST_F(EditorTest, AnAdapterNamedLikeAnotherIsRefused) {
    int p = Open(&CrossLibrary);
    Select(p, 1);
    popups_->Answer(1);
    EditAndSave(p, "X3 = XS2;", "ПХ-1");  // differs only in Latin P and X
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "Переходник с таким именем уже существует!");
    EXPECT_EQ(CrossLibrary.editState, 1);
    // A refused save must not touch the stored entry, so it still has its old name.
    EXPECT_STREQ(CrossLibrary.entries[1]->name, "PX-2");

    popups_->Answer(1);
    ResetTextBox(p, DBP_TEXT, "X1:1-5 = XS1:1-5");
    // An entry's own name is no clash: with PX-2 put back, only the text can still be refused.
    SetCtrlVal(p, DBP_NAME, "PX-2");
    Commit(dbp_Save, p, DBP_SAVE);
    ASSERT_EQ(popups_->Shown().size(), 2u);
    EXPECT_EQ(popups_->Shown()[1].text, "Ошибка синтаксиса");
    int start = -1;
    GetCtrlAttribute(p, DBP_TEXT, ATTR_TEXT_SELECTION_START, &start);
    // The closing semicolon is missing. "X1:1-5 = XS1:1-5" has 6 + 3 + 7 = 16 characters, so the
    // selection stands at the end, where it belongs.
    EXPECT_EQ(start, 16);

    ResetTextBox(p, DBP_TEXT, "X7:1-2 = K1:1-2;");
    Commit(dbp_Save, p, DBP_SAVE);
    EXPECT_EQ(CrossLibrary.editState, 0);
    auto* e = reinterpret_cast<CrossEntry*>(CrossLibrary.entries[1]);
    // The connectors left of the equals sign go to uutNames and those on the right to instrNames,
    // both without their pins.
    EXPECT_STREQ(e->uutNames, "X7");
    EXPECT_STREQ(e->instrNames, "K1");
}

TEST_F(EditorTest, AnEntryThatDidNotParseIsShownAndRefusedUntilMended) {
    int p = Open(&CrossLibrary);
    Select(p, 2);
    // An entry whose text lacks the equals sign is still loaded and shown as written, so that the
    // user can mend it.
    EXPECT_EQ(UiTestCtrlValText(p, DBP_TEXT), "X1:1-5 XS1;\n");
    popups_->Answer(1);
    Commit(dbp_Edit, p, DBP_EDIT);
    // The text is parsed on every save, changed or not, so an entry that was bad when loaded
    // cannot pass by being left alone.
    Commit(dbp_Save, p, DBP_SAVE);  // unchanged
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "Ошибка синтаксиса");
    EXPECT_EQ(CrossLibrary.editState, 1);
    ResetTextBox(p, DBP_TEXT, "X1:1-5 = XS1:1-5;");
    Commit(dbp_Save, p, DBP_SAVE);
    EXPECT_FALSE(LibraryEntryInvalid(CrossLibrary.entries[2], LIBRARY_CROSS));
    EXPECT_EQ(CrossLibrary.editState, 0);
}

TEST_F(EditorTest, SortingPutsDigitNamesFirstAndNumbersByValue) {
    int p = Open(&JacksLibrary);
    popups_->Answer(1);
    Commit(dbp_Sort, p, DBP_SORT);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "Сортировать библиотеку?");
    // Runs of digits compare as numbers: 3-1 comes before 12, and X2 before X10, where a plain
    // text comparison would swap both pairs.
    EXPECT_EQ(Names(JacksLibrary), (std::vector<std::string>{"3-1", "12", "A1", "X2", "X10"}));
    EXPECT_EQ(UiTestListLabels(p, DBP_LIST), Names(JacksLibrary));
    EXPECT_EQ(JacksLibrary.changed, 1);
    // "Нет" leaves the order.
    Commit(dbp_MoveDown, p, DBP_MOVEDOWN);
    // The move has put 12 before 3-1. Without this disorder, a sort that was refused would look
    // the same as one that was done.
    EXPECT_EQ(Names(JacksLibrary)[1], "3-1");
    popups_->Answer(2);
    Commit(dbp_Sort, p, DBP_SORT);
    EXPECT_EQ(Names(JacksLibrary)[0], "12");
}

TEST_F(EditorTest, CancellingTheFirstNewEntryLeavesNothingToSave) {
    int p = Open(&JacksLibrary);
    int counter = JacksLibrary.changeCounter;
    Select(p, 2);
    Commit(dbp_New, p, DBP_NEW);
    EXPECT_EQ(JacksLibrary.count, 6);
    // The new entry takes the place of the selected one, index 2, and pushes the rest down; its
    // name is empty until typed.
    EXPECT_EQ(JacksLibrary.selected, 2);
    EXPECT_EQ(UiTestListLabels(p, DBP_LIST)[2], "");
    EXPECT_EQ(GetActiveCtrl(p), DBP_NAME);
    EXPECT_EQ(Dimmed(p, DBP_SAVE_DB), 0);
    Commit(dbp_Cancel, p, DBP_CANCEL);
    EXPECT_EQ(JacksLibrary.count, 5);
    EXPECT_EQ(Dimmed(p, DBP_SAVE_DB), 1);
    EXPECT_EQ(JacksLibrary.changed, 0);
    // The count is back to 5 and nothing is left to save, yet the counter must not go back:
    // someone may have read the library while it held six entries.
    EXPECT_GT(JacksLibrary.changeCounter, counter) << "builders rebuild whatever they saw";
    Commit(dbp_Close, p, DBP_CLOSE);
    EXPECT_EQ(popups_->Shown().size(), 0u) << "closing asks nothing";
    EXPECT_EQ(Visible(p), 0);

    // A new entry saved with a name goes to the file; one still being made does not.
    Open(&JacksLibrary);
    Commit(dbp_New, p, DBP_NEW);
    // Opening again selected the first entry, so this one goes in at index 0 and comes first in
    // the file.
    SetCtrlVal(p, DBP_NAME, "XP");
    ResetTextBox(p, DBP_TEXT, "1-4");
    Commit(dbp_Save, p, DBP_SAVE);
    Commit(dbp_New, p, DBP_NEW);
    Commit(dbp_SaveDB, p, DBP_SAVE_DB);
    // The file is read into a separate library, so the check sees what was written and not what
    // the editor has in memory. The kind must be set before loading, and the entries freed
    // afterwards.
    LibraryDescr back{};
    back.kind = LIBRARY_JACKS;
    LoadLibraryFile(&back, nullptr);
    EXPECT_EQ(Names(back), (std::vector<std::string>{"XP", "X10", "X2", "12", "A1", "3-1"}));
    FreeLibraryEntries(&back);
}

TEST_F(EditorTest, ClosingWithChanges) {
    int p = Open(&JacksLibrary);
    popups_->Answer(1);
    Commit(dbp_Delete, p, DBP_DEL);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "Удалить X10?");
    EXPECT_EQ(JacksLibrary.count, 4);
    // Taken after the deletion, so that the last check shows the rise caused by the reload alone.
    int counter = JacksLibrary.changeCounter;
    // "Отмена" keeps the panel, "Нет" restores the file's entries.
    popups_->Answer(3).Answer(2);
    // The queued answers are used in order: this close gets 3 and keeps the panel, the next one
    // gets 2 and drops the changes.
    Commit(dbp_Close, p, DBP_CLOSE);
    EXPECT_EQ(Visible(p), 1);
    ASSERT_EQ(popups_->Shown().size(), 2u);
    EXPECT_EQ(popups_->Shown()[1].text, "Описание библиотеки разъемов изменено.\nСохранить его сейчас?");
    Commit(dbp_Close, p, DBP_CLOSE);
    EXPECT_EQ(Visible(p), 0);
    EXPECT_EQ(Names(JacksLibrary), (std::vector<std::string>{"X10", "X2", "12", "A1", "3-1"}));
    EXPECT_EQ(JacksLibrary.changed, 0);
    EXPECT_GT(JacksLibrary.changeCounter, counter) << "a reload raises the counter";

    // "Да" writes the default file.
    Open(&JacksLibrary);
    // The first answer confirms the deletion, the second agrees to save on closing.
    popups_->Answer(1).Answer(1);
    Commit(dbp_Delete, p, DBP_DEL);
    Commit(dbp_Close, p, DBP_CLOSE);
    EXPECT_EQ(Visible(p), 0);
    EXPECT_EQ(Bytes(Path("JacksDB.ini")).find("X10"), std::string::npos);
}

TEST_F(EditorTest, AFailedSaveKeepsTheEditsAndThePanel) {
    int p = Open(&JacksLibrary);
    std::string old = Bytes(Path("JacksDB.ini"));
    popups_->Answer(1);
    Commit(dbp_Delete, p, DBP_DEL);
    // The common data folder is gone and a file stands in its place.
    std::system(("rm -rf '" + SysDiskPath(dir_.c_str()) + "'").c_str());
    // With a plain file at the folder's path, no file can be created below it, so every save from
    // here on must fail.
    Write(dir_, "a file");
    // Three answers for three popups: the error from saving, the question on closing, and the
    // error from the save that follows. With the deletion's question first, the errors are numbers
    // 1 and 3 of those shown.
    popups_->Answer(1).Answer(1).Answer(1);
    Commit(dbp_SaveDB, p, DBP_SAVE_DB);
    Commit(dbp_Close, p, DBP_CLOSE);
    ASSERT_EQ(popups_->Shown().size(), 4u);
    EXPECT_EQ(popups_->Shown()[1].text, "Ошибка записи файла " + Path("JacksDB.ini"));
    EXPECT_EQ(popups_->Shown()[3].text, "Ошибка записи файла " + Path("JacksDB.ini"));
    EXPECT_EQ(JacksLibrary.changed, 1);
    EXPECT_EQ(Dimmed(p, DBP_SAVE_DB), 0);
    EXPECT_EQ(Visible(p), 1) << "the edits stay on display";
    // The plain file must go before the folder can be made again under the same name.
    DeleteFile(dir_.c_str());
    MakePath(dir_.c_str());
}

TEST_F(EditorTest, ShowingAgainWhileEditingKeepsTheEdits) {
    int p = Open(&JacksLibrary);
    popups_->Answer(1);
    Commit(dbp_Delete, p, DBP_DEL);
    Commit(dbp_Edit, p, DBP_EDIT);
    ResetTextBox(p, DBP_TEXT, "typed, not saved");
    ShowJacksLibrary();
    // Four entries show that nothing was read again: the file still holds five, and a reload would
    // also have cleared the changed flag.
    EXPECT_EQ(JacksLibrary.count, 4);
    EXPECT_EQ(JacksLibrary.changed, 1);
    EXPECT_EQ(JacksLibrary.editState, 1);
    EXPECT_EQ(UiTestCtrlValText(p, DBP_TEXT), "typed, not saved");
}

TEST_F(EditorTest, AnExportKeepsTheChangedFlag) {
    int p = Open(&CrossLibrary);
    popups_->Answer(1);
    Commit(dbp_Delete, p, DBP_DEL);
    popups_->Answer(VAL_NEW_FILE_SELECTED, Path("export.ini"));
    Commit(dbp_Export, p, DBP_EXPORT);
    ASSERT_EQ(popups_->Shown().size(), 2u);
    EXPECT_EQ(popups_->Shown()[1].title, "Сохранить файл библиотеки переходников");
    // An export writes a copy elsewhere; the library's own file is still out of date, so there is
    // still something to save.
    EXPECT_EQ(CrossLibrary.changed, 1);
    EXPECT_EQ(Dimmed(p, DBP_SAVE_DB), 0);
    // The export holds the entries as they are in memory, without the one just deleted.
    EXPECT_NE(Bytes(Path("export.ini")).find("PX-2"), std::string::npos);
    EXPECT_EQ(Bytes(Path("export.ini")).find("ПХ-1"), std::string::npos);
    // Import with "Нет" to merging replaces the entries by the file's.
    int counter = CrossLibrary.changeCounter;
    // The first answer chooses the file, the second declines merging.
    popups_->Answer(VAL_EXISTING_FILE_SELECTED, Path("CrossDB.ini")).Answer(2);
    Commit(dbp_Import, p, DBP_IMPORT);
    EXPECT_EQ(Names(CrossLibrary), (std::vector<std::string>{"ПХ-1", "PX-2", "broken"}));
    EXPECT_GT(CrossLibrary.changeCounter, counter);
    // An import counts as a change even when, as here, it brings back just what the library's own
    // file holds.
    EXPECT_EQ(CrossLibrary.changed, 1);
}

}  // namespace
