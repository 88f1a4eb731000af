// SPDX-License-Identifier: MIT
#pragma once

// What a screen reader says for a control: a caption beside a box is the box's buddy (its
// words name the box, and Alt plus its marked letter moves there), and every frame is named by
// its own title, not by the frame around it.

#include <QString>

class QLabel;
class QWidget;

namespace velmaro {

// The label becomes the box's buddy; `name`, when given, is what the box is called instead of
// the label's words (for a label that says more than a name, or one that changes).
void LabelFor(QLabel *label, QWidget *box, const QString &name = {});

// Names every frame (group box) and tab page of the window by its own title where it has no
// name yet. Call once the window's controls are built.
void NameFrames(QWidget *window);

// Radio buttons and check boxes react to a screen reader's press or toggle as to a click, so
// that what a click does (the handlers listen to clicks) happens too; Qt's own toggles them
// without a click. Tool windows are presented as windows. Installed once for the whole program;
// calling it again does nothing.
void MakeAccessibleTogglesClick();

} // namespace velmaro
