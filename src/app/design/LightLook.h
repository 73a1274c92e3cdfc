#pragma once
// The forced light look of the dashboard, the onboarding and their dialogs: a fixed palette built from
// the theme's tokens, so that a dark desktop theme (GTK or KDE platform theme) never leaks into Pelm's
// pages, and the Fusion style, which draws controls from that palette alone.

#include <QPalette>

class QApplication;
class QWidget;

namespace pelm {

// Every role of every colour group set from the tokens; the accent (selection, focus, links) is cyan.
QPalette lightPalette();

// Gives `window` and every widget inside it the light palette. Call it on each window of the light screens
// (the dashboard, each dialog and sheet): a window does not take its palette from the window that parents
// it unless it is told to, which this also does, for the windows that a control makes by itself.
void applyLightLook(QWidget* window);

// Makes Fusion the application's style (once, at start-up: a widget's own style would not reach its
// children).
void useFusionStyle(QApplication& application);

}  // namespace pelm
