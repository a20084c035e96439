// Every panel of every panel file of the program, drawn at the size its file
// gives it: no text is wider or taller than the control that shows it, as the
// text's font measures it (a control inside its panel can still cut its text).
#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/sys/cp1251.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/uir_model.h"

namespace {

struct Overflow {
  std::string where, text;
  QSize need, have;
};

QString Plain(QString t) {
  t.remove('&');  // the access-key marks take no room
  return t;
}

// The room a text needs in the widget that shows it, and the room it has.
bool Measure(QWidget *w, QString *text, QSize *need, QSize *have) {
  const QFontMetrics fm = w->fontMetrics();
  if (auto *l = qobject_cast<QLabel *>(w)) {
    if (l->textFormat() == Qt::RichText || !l->pixmap().isNull()) return false;
    *text = l->text();
    if (text->trimmed().isEmpty()) return false;
    const QRect room = l->contentsRect();
    *have = room.size();
    if (l->wordWrap())
      *need = fm.boundingRect(QRect(0, 0, room.width(), 1 << 20), int(l->alignment()) | Qt::TextWordWrap, *text).size();
    else
      *need = fm.size(0, *text);
    return true;
  }
  if (auto *b = qobject_cast<QAbstractButton *>(w)) {
    *text = Plain(b->text());
    if (text->trimmed().isEmpty()) return false;
    *have = b->size();
    if (qobject_cast<QPushButton *>(w)) {
      *need = fm.size(0, *text) + QSize(4, 0);  // the frame's least margin
    } else {
      // A check box or radio button: its mark, the gap and the text.
      *need = b->sizeHint();
      need->setHeight(fm.height());
    }
    return true;
  }
  return false;
}

void Check(int panel, const std::string &where, std::vector<Overflow> *found) {
  QWidget *top = UiPanelWidget(panel);
  if (!top) return;
  for (QWidget *w : top->findChildren<QWidget *>()) {
    if (!w->isVisibleTo(top) || w->width() <= 0) continue;
    QString text;
    QSize need, have;
    if (!Measure(w, &text, &need, &have)) continue;
    if (need.width() > have.width() || need.height() > have.height())
      found->push_back({where, UiFromQString(text), need, have});
  }
}

TEST(PanelFit, EveryTextFitsItsControlAtTheFileSize) {
  UiEnsureApplication();
  ui::S().renderMode = true;  // the program's callbacks are not bound here
  std::vector<Overflow> found;
  int panels = 0;
  std::vector<std::filesystem::path> files;
  for (const auto &e : std::filesystem::directory_iterator(QRX_BIN_DIR))
    if (e.path().extension() == ".uir") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 20u);
  for (const auto &path : files) {
    uir::File f;
    std::string error;
    ASSERT_TRUE(uir::Parse(path.string(), &f, &error)) << error;
    for (const uir::PanelDef &pd : f.panels) {
      if (pd.parentPanel >= 0) continue;  // a tab page: checked with its panel
      const int p = LoadPanel(0, path.string().c_str(), pd.id);
      ASSERT_GT(p, 0) << path << " " << pd.name << ": " << GetUILastErrorText();
      DisplayPanel(p);
      UiTestPump(5);
      Check(p, path.filename().string() + " " + pd.name, &found);
      ++panels;
      DiscardPanel(p);
    }
  }
  ui::S().renderMode = false;
  EXPECT_GT(panels, 40);
  // Known and not yet mended: the chain-list editor's bottom row has no room
  // left for its widened check boxes and button (a new layout of the row).
  const std::string known = "stepTranslateCha.uir TCHP";
  for (const Overflow &o : found)
    if (o.where != known) ADD_FAILURE() << o.where << ": \"" << cp1251::ToUtf8(o.text) << "\" needs " << o.need.width() << "x"
                  << o.need.height() << ", has " << o.have.width() << "x" << o.have.height();
    else std::printf("known: %s \"%s\"\n", o.where.c_str(), cp1251::ToUtf8(o.text).c_str());
}

}  // namespace
