/*
 * Awaits the accessibility switch-on, then returns key access as prompt()'s answer.
 */
#include "hotkey/AccessibilityPermission.h"

namespace pelm {

QCoro::Task<bool> AccessibilityPermission::prompt() {
    co_await access_.switchOnAccessibility();
    co_return co_await access_.canWatchAndSynthesizeKeys();
}

}  // namespace pelm
