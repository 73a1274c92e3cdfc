#pragma once
// The sign-in provider's log category, "com.pelm.app.FirebaseAuth".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcFirebaseAuth)
