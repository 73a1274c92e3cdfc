#pragma once
// The controller's logging category, "com.pelm.mac.SessionController". No token, key, password or
// dictated text is ever logged; the dictation's text goes only to the private permission trace.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSessionController)
