#pragma once
// What the presses that reached an application after it took the desktop's selection (X's PRIMARY) say
// of that selection: still the one shown, ended, or not known. Judged by what each press did, as far as
// its kind tells (LastPress): applications that hold PRIMARY take it again for each selection they make,
// and some keep the moment of its first key while it grows.

#include "platform/LastPress.h"

namespace pelm {

enum class PrimaryState {
    current,  // nothing came after it but what extends it: the selection shown
    ended,    // a caret move or typing ended it, and no selection was made since without taking it anew
    unknown,  // a click or another key came after it (a toolbar button, a scroll bar and a drag keep one),
              // a selection was made since that the application did not take, or the moment is not known
};

PrimaryState judgeSelection(const PressesSince& since);

}  // namespace pelm
