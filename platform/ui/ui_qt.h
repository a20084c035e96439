// Qt side of the panel layer, for platform/ code only (platform/rtf).
// Program code includes ui.h, never this header.
#pragma once
#include <QString>
#include <QWidget>
#include <string>

// The widget Qt draws a control with; nullptr for an unknown panel or control.
// For a rich-text control (CTRL_ACTIVEX, kind "richtext") it is a QTextEdit.
QWidget *UiCtrlWidget(int panel, int control);

// The widget of a panel (a top-level window or a child), nullptr when invalid.
QWidget *UiPanelWidget(int panel);

// Exact Windows-1251 <-> UTF-16 conversions at the Qt edge.
QString UiToQString(const char *text);
QString UiToQString(const std::string &text);
std::string UiFromQString(const QString &text);

// Makes sure the QApplication exists (created on first use of the layer).
void UiEnsureApplication();
