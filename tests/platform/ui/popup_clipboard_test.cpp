// Popups answered by the hook, with what they showed recorded; the folder
// history of the file popups; the clipboard.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixture.h"

namespace {

TEST(Popups, AnsweredByTheHookWithTheirTextsRecorded) {
  UiPopupScript script;
  // One answer for each of the four popups below, in call order. The last one also carries the
  // text that the generic popup copies into resp.
  script.Answer(0).Answer(1).Answer(0).Answer(2, "введено");
  EXPECT_EQ(MessagePopup("ВНИМАНИЕ!", "Ошибка открытия файла"), 0);
  EXPECT_EQ(ConfirmPopup("Поиск/Замена", "Заменить всё?"), 1);
  EXPECT_EQ(ConfirmPopup("Сообщение оператору", "Удалить содержимое окна?"), 0);
  char resp[32] = "";
  // resp has 32 bytes and the limit passed is 31, which leaves one for the terminating null.
  EXPECT_EQ(GenericMessagePopup("QRX-6483", "Порядок?", "Относительно опорной", "", "Последовательно", resp, 31,
                                0, VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_BTN3),
            2);
  EXPECT_STREQ(resp, "введено");
  auto &s = script.Shown();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].kind, UI_POPUP_MESSAGE);
  EXPECT_EQ(s[0].title, "ВНИМАНИЕ!");
  EXPECT_EQ(s[0].text, "Ошибка открытия файла");
  EXPECT_EQ(s[1].kind, UI_POPUP_CONFIRM);
  EXPECT_EQ(s[1].text, "Заменить всё?");
  // The empty middle label makes no button, so positions in this list do not match the order of
  // the label arguments.
  EXPECT_EQ(s[3].buttons, std::vector<std::string>({"Относительно опорной", "Последовательно"}));
  EXPECT_EQ(s[3].escapeButton, VAL_GENERIC_POPUP_BTN3);
  EXPECT_EQ(UiPopupLog().back().title, "QRX-6483");
}

TEST(Popups, PromptTakesALongAnswerOrIsCancelled) {
  // The literals are Windows-1251, one byte per letter, so 49151 letters plus the terminating null
  // fill the 49152 bytes of buf exactly.
  std::string longText(49151, 'ж');
  UiPopupScript script;
  script.Answer(1, longText).Answer(0);
  std::string buf(49152, '\0');
  ASSERT_EQ(PromptPopup("Параметр", "Введите значение", &buf[0], 49151), 0);
  // Going through c_str() drops the final null that buf itself counts; comparing buf directly
  // would fail on length, 49152 against 49151.
  EXPECT_EQ(std::string(buf.c_str()), longText);
  EXPECT_EQ(script.Shown()[0].maxLength, 49151);
  EXPECT_EQ(PromptPopup("Параметр", "Введите значение", &buf[0], 49151), UIE_USER_CANCEL);
  // a longer answer is cut at the maximum
  script.Answer(1, "12345678");
  // The maximum of 4 does not count the terminating null: "12345678" becomes "1234" and takes five
  // of the eight bytes.
  char small[8];
  PromptPopup("", "", small, 4);
  EXPECT_STREQ(small, "1234");
}

TEST(Popups, FileAndFolderSelectionAndTheirHistory) {
  // The history outlives a single popup, so it is emptied first; folders left by another test
  // would change the counts and positions checked below.
  ClearFileSelectDirHistory();
  UiPopupScript script;
  script.Answer(VAL_NEW_FILE_SELECTED, "/tmp/отчёт").Answer(VAL_EXISTING_FILE_SELECTED, "/data/a.ok")
      .Answer(VAL_NO_FILE_SELECTED).Answer(VAL_DIRECTORY_SELECTED, "/tmp/папка");
  char path[512];
  EXPECT_EQ(FileSelectPopup("", "*.txt", "*.txt;*.rtf", "Сохранить как", VAL_SAVE_BUTTON, 0, 1, 1, 1, path),
            VAL_NEW_FILE_SELECTED);
  EXPECT_STREQ(path, "/tmp/отчёт.txt");  // the extension is enforced
  EXPECT_EQ(FileSelectPopup("/data", "*.ok", "", "Открыть", VAL_LOAD_BUTTON, 0, 0, 1, 0, path),
            VAL_EXISTING_FILE_SELECTED);
  EXPECT_STREQ(path, "/data/a.ok");
  EXPECT_EQ(FileSelectPopup("", "*.*", "", "Открыть", VAL_LOAD_BUTTON, 0, 0, 1, 0, path), VAL_NO_FILE_SELECTED);
  // A cancelled popup empties path, so the "/data/a.ok" of the call before cannot be mistaken for
  // a new choice.
  EXPECT_STREQ(path, "");
  EXPECT_EQ(DirSelectPopup("/tmp", "Папка отчётов", 1, 1, path), VAL_DIRECTORY_SELECTED);
  EXPECT_STREQ(path, "/tmp/папка");
  auto &r = script.Shown()[0];
  EXPECT_EQ(r.title, "Сохранить как");
  EXPECT_EQ(r.defaultName, "*.txt");
  EXPECT_EQ(r.typeList, "*.txt;*.rtf");
  EXPECT_EQ(r.buttonLabel, VAL_SAVE_BUTTON);
  EXPECT_EQ(r.allowMakeDirectory, 1);
  EXPECT_EQ(script.Shown()[3].kind, UI_POPUP_DIR_SELECT);
  // folders chosen through, newest first, each once
  ASSERT_EQ(GetFileSelectDirHistoryCount(), 3);
  // The three are /tmp from the saved file, /data from the opened one and /tmp/папка from the
  // folder popup. The cancelled popup added none.
  char dir[256];
  GetFileSelectDirHistory(0, dir, sizeof dir);
  EXPECT_STREQ(dir, "/tmp/папка");
  GetFileSelectDirHistory(1, dir, sizeof dir);
  EXPECT_STREQ(dir, "/data");
  // /tmp is already there as the oldest entry. Adding it again moves it to the front, so the count
  // stays at 3.
  AddFileSelectDirHistory("/tmp");
  EXPECT_EQ(GetFileSelectDirHistoryCount(), 3);
  GetFileSelectDirHistory(0, dir, sizeof dir);
  EXPECT_STREQ(dir, "/tmp");
  ClearFileSelectDirHistory();
  EXPECT_EQ(GetFileSelectDirHistoryCount(), 0);
  EXPECT_EQ(GetFileSelectDirHistory(0, dir, sizeof dir), UIE_INDEX_OUT_OF_RANGE);
}

TEST(Popups, MultiFileSelection) {
  UiPopupScript script;
  script.AnswerFiles({"/d/1.xls", "/d/2.xls"});
  char list[256];
  int n = 0;
  EXPECT_EQ(MultiFileSelectPopup("/d", "*.xls", "", "Импорт", 0, 0, 1, 0, &n, list, sizeof list),
            VAL_EXISTING_FILE_SELECTED);
  EXPECT_EQ(n, 2);
  EXPECT_STREQ(list, "/d/1.xls");
  // The names stand one after another, each ended by a null: "/d/1.xls" is 8 characters plus its
  // null, so the second name starts at offset 9.
  EXPECT_STREQ(list + 9, "/d/2.xls");
}

TEST(Clipboard, TextLocaleRichTextAndTables) {
  const char *text = "Цепь X1:1 - X1:2\r\nвторая строка ё№";
  ASSERT_EQ(ClipboardPutText(text), 0);
  int loc = -1;
  ClipboardGetLocale(&loc);
  EXPECT_EQ(loc, 0);
  ClipboardSetLocale(0x19);
  const char rtf[] = "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}";
  // The size leaves out the literal's null, and the exact comparison below relies on that. The
  // plain text put earlier must survive this call, as both formats are read back.
  ClipboardPutData("Rich Text Format", rtf, sizeof rtf - 1);
  char *got = nullptr;
  int avail = 0;
  ClipboardGetText(&got, &avail);
  ASSERT_EQ(avail, 1);
  EXPECT_STREQ(got, text);  // the same Windows-1251 bytes
  // The text handed back belongs to the caller and is released with free, as is the data of a
  // named format below.
  std::free(got);
  ClipboardGetLocale(&loc);
  EXPECT_EQ(loc, 0x19);
  void *data = nullptr;
  size_t size = 0;
  ASSERT_EQ(ClipboardGetData("Rich Text Format", &data, &size), 0);
  EXPECT_EQ(std::string(static_cast<char *>(data), size), std::string(rtf));
  std::free(data);
  EXPECT_EQ(ClipboardGetData("Some Other Format", &data, &size), UIE_CLIPBOARD);
  // new text starts new contents: no locale mark, no RTF
  ClipboardPutText("abc");
  ClipboardGetLocale(&loc);
  EXPECT_EQ(loc, 0);
  EXPECT_EQ(ClipboardGetData("Rich Text Format", &data, &size), UIE_CLIPBOARD);
}

TEST_F(PanelTest, TableValuesGoToTheClipboardAsRows) {
  // MakePoint takes the column first and then the row, so these calls fill X1:1 and 1.5 in row 1
  // and X1:2 in row 2.
  SetTableCellVal(main, MAIN_TABLE, MakePoint(1, 1), "X1:1");
  SetTableCellVal(main, MAIN_TABLE, MakePoint(2, 1), 1.5);
  SetTableCellVal(main, MAIN_TABLE, MakePoint(1, 2), "X1:2");
  ASSERT_EQ(ClipboardPutTableVals(main, MAIN_TABLE, MakeRect(1, 1, 2, 2)), 0);
  char *got = nullptr;
  int avail = 0;
  ClipboardGetText(&got, &avail);
  // Tabs part the columns and each row ends with CR LF, the last one too. Values come out as the
  // cell shows them: 1.5 as 1.50, and the number cell that was never set as 0.00.
  EXPECT_STREQ(got, "X1:1\t1.50\r\nX1:2\t0.00\r\n");
  std::free(got);
}

}  // namespace
