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

// Tab enters each group of radio buttons (the buttons of one frame) on the selected one, as Qt
// does once a button of the group had the focus: only the selected button takes the Tab focus,
// the others are reached with the arrow keys. Follows the selection from then on. Call once the
// window's controls are built.
void TabToSelectedRadioButtons(QWidget *window);

// A lamp is a picture that is on or off: a screen reader says its name (its caption, "CTS")
// and whether it is lit, as an indicator that is checked or not, described "on" or "off".
void MakeLamp(QLabel *picture, const QString &name);
void SetLampLit(QLabel *picture, bool lit);

// Radio buttons and check boxes react to a screen reader's press or toggle as to a click, so
// that what a click does (the handlers listen to clicks) happens too; Qt's own toggles them
// without a click. Tool windows are presented as windows, lamps as indicators. Installed once for
// the whole program; calling it again does nothing.
void MakeAccessibleTogglesClick();

} // namespace velmaro
