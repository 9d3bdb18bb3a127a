#pragma once

#include <QString>

class QWidget;

// Replaces the window's texts from the language file "CLan_" + language + ".ini": the caption
// under [window name] key window name; labels, buttons, check and radio boxes, group boxes and
// tool buttons by their objectName; combo boxes as name_Text and name_Item<i>; a status bar as
// its simple text or name_Panel<i>; tree and table headers as name_Column<i>; tab pages as
// name_Page<i>; menu items and menus under [Menu_ + window name]. Every default is the text
// shown now, so keys missing from the file (or a missing file) change nothing. Only the
// window's own components are translated: windows it parents translate themselves.
void TranslateForm(QWidget* window, const QString& language);

// True when Lan is not "English" (ignoring case): windows translate themselves when shown.
bool NeedsTranslation();

// Qt's own texts (message-box buttons, file and folder pickers) and the layout direction follow
// the program's language: Qt's translation for it is installed when Qt ships one, and Arabic is
// laid out right to left.
void ApplyApplicationLanguage(const QString& language);
